// Media formats behind a resource record: audio channel formats, the two-segment video chain and
// the ancillary type.
#include <algorithm>

#include "zrcp_channel_format.h"
#include "zrcp_media_format.h"
#include "zrcp_media_format_decode.h"
#include "zrcp_internal.h"
#include "zrcp_media_resource.h"

using namespace zrcp;

namespace {

// The writers allocate by these constants and then access the bytes through the structures, so a
// mismatch must stop the build.
static_assert(sizeof(zrcp_raw_media_format_t) == ZRCP_MEDIA_FORMAT_SEGMENT_SIZE);
static_assert(sizeof(zrcp_raw_video_format_codec_t) == ZRCP_VIDEO_FORMAT_CODEC_SIZE);
static_assert(sizeof(zrcp_raw_ancil_format_t) == ZRCP_ANCIL_FORMAT_SIZE);

constexpr unsigned kVideoSegments = 2;
// The codec size in 16-bit words, the unit of _size.
constexpr unsigned kCodecWords = ZRCP_VIDEO_FORMAT_CODEC_SIZE / 2;

// Encoding 0 is not a PCM width, so the range starts at 1.
bool is_pcm_width(tarvo_encoding_t e)
{
    return e >= 1 && e <= TARVO_ENCODING_PCM_MAX;
}

} // namespace

namespace zrcp {

// Rebuilds a set from its written form. The de-duplicating writer compares this result with the
// caller's set, so a change to what is kept here also changes which sets are stored once.
void decode_format_set(const zrcp_channel_format_t *cf, tarvo_formats_t *out)
{
    *out = tarvo_formats_t{};
    out->samplerate = zrcp_channel_format_rate(cf);
    out->native = zrcp_channel_format_native_encoding(cf);
    out->pcm_native = zrcp_channel_format_pcm_native(cf);
    out->pcm_map = zrcp_channel_format_pcm_map(cf);
    // PCM widths travel in the map; the list holds the others, kept ascending and unique.
    for (unsigned i = 0, n = zrcp_channel_format_encoding_count(cf); i < n; ++i) {
        const tarvo_encoding_t e = zrcp_channel_format_encoding_at_index(cf, i);
        // A reference into the output, so the increment below updates the set itself.
        uint16_t &count = out->num_non_pcm_encodings;
        // Once the list is full, further encodings are dropped without an error.
        if (is_pcm_width(e) || count >= TARVO_FORMATS_MAX_NON_PCM_ENCODINGS)
            continue;
        tarvo_encoding_t *list = out->non_pcm_encodings;
        // Finds the insertion point. With 100 and 300 in the list, 200 lands before 300: the tail
        // moves up one place and the list becomes 100, 200, 300.
        tarvo_encoding_t *at = std::lower_bound(list, list + count, e);
        if (at != list + count && *at == e)
            continue;
        // Source and target overlap, so the copy runs from the end. The capacity test above
        // ensures there is room for one more.
        std::copy_backward(at, list + count, list + count + 1);
        *at = e;
        ++count;
    }
}

bool read_video_codec(const zgcp_extensible_data_t *codec, tarvo_video_format_t *out)
{
    if (!codec || codec->_size < kCodecWords)
        return false;
    out->format.codec.subtype = field32(codec, offsetof(zrcp_raw_video_format_codec_t, subtype));
    out->format.codec.codec_id = field32(codec, offsetof(zrcp_raw_video_format_codec_t, codec_id));
    return true;
}

} // namespace zrcp

extern "C" {

// Returns how many segments were stored, 0 on any failure. Only the first two bytes are asked for
// when resolving, so a caller must check a segment's own size before reading its fields, as
// read_video_codec does.
unsigned zrcp_get_media_format(const zgcp_packet_t *packet, zgcp_raw_offset_t offset,
                               const zgcp_extensible_data_t **segments_out, unsigned max_segments)
{
    if (!segments_out || max_segments == 0)
        return 0;
    const zgcp_extensible_data_t *d =
        zgcp_extensible_data_resolve(packet, offset, 0, ZGCP_OFFSET_ALIGN_WORD, 2);
    return d ? zgcp_extensible_data_get_segments(d, segments_out, max_segments) : 0;
}

// Returns the chain's offset, or 0 on failure. If segments is given, it must have room for two
// pointers, and these point at the newly allocated segments.
zgcp_raw_offset_t zrcp_alloc_video_format(zgcp_packet_buf_t *buf, const tarvo_video_format_t *format_in,
                                          zgcp_extensible_data_t **segments)
{
    if (!buf || !format_in)
        return 0;
    zgcp_extensible_data_segments_alloc_t chain{};
    chain.seg[0].size = ZRCP_MEDIA_FORMAT_SEGMENT_SIZE;
    chain.seg[0].align = ZGCP_OFFSET_ALIGN_WORD;
    chain.seg[1].size = ZRCP_VIDEO_FORMAT_CODEC_SIZE;
    // The codec segment holds 32-bit fields and gets the stricter alignment; the first segment
    // needs word alignment only.
    chain.seg[1].align = ZGCP_OFFSET_ALIGN_DWORD;
    zgcp_extensible_data_t *heads[kVideoSegments] = {};
    zgcp_raw_offset_t off = 0;
    if (zgcp_extensible_data_allocate_chain(buf, &chain, heads, &off) != KVO_SUCCESS)
        return 0;
    auto *codec = reinterpret_cast<zrcp_raw_video_format_codec_t *>(heads[1]);
    kvo_store_be32(codec->subtype, tarvo_video_format__subtype(format_in));
    kvo_store_be32(codec->codec_id, tarvo_video_format__codec_id(format_in));
    if (segments)
        std::copy(heads, heads + kVideoSegments, segments);
    return off;
}

kvo_error_t zrcp_extract_video_format(const zgcp_extensible_data_t *const *segments, unsigned n,
                                      tarvo_video_format_t *format_out)
{
    // The count is tested before the pointers, so a short chain is reported as invalid data
    // whatever else was passed.
    if (n < kVideoSegments)
        return KVO_ERR_INVALIDDATA;
    if (!segments || !format_out)
        return KVO_ERR_INVALIDPARAMETER;
    // The result of the codec read is not passed on. If that segment is under 6 words, the call
    // succeeds with the format still marked invalid, so callers must look at the format as well as
    // the return code.
    tarvo_video_format_init_invalid(format_out);
    read_video_codec(segments[1], format_out);
    return KVO_SUCCESS;
}

kvo_error_t zrcp_get_video_format(const zgcp_packet_t *packet, zgcp_raw_offset_t offset,
                                  tarvo_video_format_t *format_out)
{
    const zgcp_extensible_data_t *segs[kVideoSegments] = {};
    // An offset that does not resolve gives n = 0, which the extraction turns into
    // KVO_ERR_INVALIDDATA.
    const unsigned n = zrcp_get_media_format(packet, offset, segs, kVideoSegments);
    return zrcp_extract_video_format(segs, n, format_out);
}

zgcp_raw_offset_t zrcp_alloc_ancil_format(zgcp_packet_buf_t *buf, const tarvo_ancillary_format_t *format_in)
{
    if (!buf || !format_in)
        return 0;
    void *p = nullptr;
    const zgcp_raw_offset_t off =
        zgcp_offset_allocate(buf, ZRCP_ANCIL_FORMAT_SIZE, ZGCP_OFFSET_ALIGN_DWORD, &p);
    // p is set only when the allocation worked; offset 0 means that it failed and is returned as
    // it is.
    if (off)
        kvo_store_be32(static_cast<zrcp_raw_ancil_format_t *>(p)->type, format_in->type);
    return off;
}

kvo_error_t zrcp_get_ancil_format(const zgcp_packet_t *packet, zgcp_raw_offset_t offset,
                                  tarvo_ancillary_format_t *format_out)
{
    if (!format_out)
        return KVO_ERR_INVALIDPARAMETER;
    // The alignment asked for must match the one used in zrcp_alloc_ancil_format.
    const void *p = zgcp_offset_resolve(packet, offset, 0, ZGCP_OFFSET_ALIGN_DWORD, ZRCP_ANCIL_FORMAT_SIZE);
    if (!p)
        return KVO_ERR_NOTFOUND;
    format_out->type = kvo_load_be32(static_cast<const zrcp_raw_ancil_format_t *>(p)->type);
    return KVO_SUCCESS;
}

kvo_error_t zrcp_get_media_format_record(const zgcp_packet_t *packet, zgcp_raw_offset_t offset,
                                         uint16_t media_type, tarvo_media_format_t *format_out)
{
    if (!packet || !format_out)
        return KVO_ERR_INVALIDPARAMETER;
    // Everything is decoded into a local that starts as zeros. The caller's object is therefore
    // unchanged on an error, and is_set stays 0 unless the audio branch finds a set.
    tarvo_media_format_t f{};
    switch (media_type) {
    case ZRCP_MEDIA_TYPE__AUDIO: {
        const zrcp_channel_format_t *cf = zrcp_channel_format_resolve(packet, offset, 0);
        if (!cf)
            return KVO_ERR_NOTFOUND;
        f.head.media_type = TARVO_MEDIA__AUDIO;
        // A single format has no encoding list of its own (_max 0); a set always has one.
        if (cf->_max == 0) {
            f.formats.audio.samplerate = zrcp_channel_format_rate(cf);
            f.formats.audio.encoding = zrcp_channel_format_encoding(cf);
        } else {
            f.head.is_set = 1;
            decode_format_set(cf, &f.formats.audio_set);
        }
        break;
    }
    case ZRCP_MEDIA_TYPE__VIDEO:
        f.head.media_type = TARVO_MEDIA__VIDEO;
        // Any failure to read the chain is reported as not found, including the invalid data code
        // of a chain with fewer than two segments.
        if (zrcp_get_video_format(packet, offset, &f.formats.video) != KVO_SUCCESS)
            return KVO_ERR_NOTFOUND;
        break;
    case ZRCP_MEDIA_TYPE__ANCIL:
        f.head.media_type = TARVO_MEDIA__ANCIL;
        if (zrcp_get_ancil_format(packet, offset, &f.formats.ancil) != KVO_SUCCESS)
            return KVO_ERR_NOTFOUND;
        break;
    default:
        // An unknown media type is refused without touching the offset.
        return KVO_ERR_INVALIDPARAMETER;
    }
    *format_out = f;
    return KVO_SUCCESS;
}

} // extern "C"
