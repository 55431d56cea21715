// Format and label writers that store each equal item once per packet.
//
// A table entry is reused only when the bytes written at its offset still hold an equal item
// of the same kind. Comparing with what was written, rather than with the caller's original
// object, keeps a caller that reuses one variable for several formats from being handed the
// first one's offset, keeps a table shared by single formats and format sets from comparing one
// kind as the other, and never follows an offset of a packet that was rolled back.
#include <algorithm>

#include "zrcp_channel_format.h"
#include "zrcp_media_format.h"
#include "zrcp_media_format_decode.h"
#include "zrcp_internal.h"

using namespace zrcp;

namespace {

// The size of a record with a single encoding and no list.
constexpr size_t kSingleFormatSize = ZRCP_CHANNEL_FORMAT_SIZE;
constexpr size_t kEncodings = 6; // where the encoding list starts
// The encoding written in place of all PCM widths in a format set.
constexpr tarvo_encoding_t kLegacyPcm = TARVO_ENCODING_PCM24;
// Longer option lists are refused before anything is allocated.
constexpr unsigned kMaxOptions = 255;

// Number of entries that may be read. A missing table counts as empty, so writers without one skip
// the search and store a new item; n is held to max to stay inside the node array.
unsigned used(const zgcp_util_offset_table_t *table)
{
    return table && table->node ? std::min(table->n, table->max) : 0;
}

// The offset of the first entry whose written item matches; 0 when there is none.
template <class Match>
zgcp_raw_offset_t find_written(const zgcp_util_offset_table_t *table, Match match)
{
    // A linear search in which the first match wins. Offset 0 means that nothing was stored, so
    // such entries are passed over.
    for (unsigned i = 0, n = used(table); i < n; ++i) {
        const zgcp_raw_offset_t off = table->node[i].offset;
        if (off && match(off))
            return off;
    }
    return 0;
}

// The checks of zrcp_channel_format_resolve for a record without an encoding list, inline: a
// response writes the format of every channel through the table.
bool single_written_at(const zgcp_packet_t *packet, zgcp_raw_offset_t raw, const tarvo_format_t *f)
{
    // Bytes 2 and 3 hold the packet size in big-endian order. Both it and the offset are widened
    // to 32 bits so that the sums below cannot wrap.
    const uint32_t size = kvo_load_be16(bytes(packet) + 2);
    const uint32_t off = kvo_load_be16(&raw);
    // off >= size must be tested before size - off is formed. With size 40 and offset 44 the
    // unsigned difference would be huge and pass the length test.
    if (off < ZGCP_HEAD_SIZE || (off & 3) != 0 || off >= size || size - off < kSingleFormatSize)
        return false;
    const uint8_t *cf = bytes(packet) + off;
    // Byte 5 gives the number of encoding slots, with 0 counted as one. A value of 3 needs 6 + 2 *
    // 3 = 12 bytes up to the packet's end.
    const unsigned slots = std::max(1u, unsigned{cf[5]});
    // Byte 4 must be 0, which marks a record without an encoding list, so a format set in the same
    // table does not match. The rate is at byte 0 and the encoding at byte 6.
    return cf[4] == 0 && kEncodings + 2 * slots <= size - off && kvo_load_be32(cf) == f->samplerate &&
           kvo_load_be16(cf + kEncodings) == f->encoding;
}

bool set_written_at(const zgcp_packet_t *packet, zgcp_raw_offset_t off, const tarvo_formats_t *set)
{
    const zrcp_channel_format_t *cf = zrcp_channel_format_resolve(packet, off, 0);
    // A record with _max 0 is a single format from the shared audio table, not a set.
    if (!cf || cf->_max == 0)
        return false;
    tarvo_formats_t written;
    // Decoding drops PCM encodings from the list, so the legacy entry added by the writer does not
    // disturb the comparison. A set with PCM and two other encodings is written with three and
    // read back with two.
    decode_format_set(cf, &written);
    return tarvo_formats_equals(&written, set);
}

bool video_written_at(const zgcp_packet_t *packet, zgcp_raw_offset_t off, const tarvo_video_format_t *f)
{
    tarvo_video_format_t written;
    // The read also succeeds for a codec segment that is too short, leaving the format invalid;
    // the comparison then decides.
    return zrcp_get_video_format(packet, off, &written) == KVO_SUCCESS &&
           tarvo_video_format_equals(&written, f);
}

bool ancil_written_at(const zgcp_packet_t *packet, zgcp_raw_offset_t off, const tarvo_ancillary_format_t *f)
{
    tarvo_ancillary_format_t written;
    return zrcp_get_ancil_format(packet, off, &written) == KVO_SUCCESS &&
           tarvo_ancillary_format_equals(&written, f);
}

// Callers may pass no out_offset. The writers first store 0 through this, so a failed write leaves
// 0 and not an old offset.
void set_out(zgcp_raw_offset_t *out_offset, zgcp_raw_offset_t off)
{
    if (out_offset)
        *out_offset = off;
}

// Records a written item; a full table only costs the de-duplication.
bool written(zgcp_util_offset_table_t *table, const void *orig, zgcp_raw_offset_t off,
             zgcp_raw_offset_t *out_offset)
{
    // The caller's object is handed over with the offset, but the searches in find_written go by
    // the offset alone. The outcome of adding is ignored because the item is already in the
    // packet.
    if (table)
        zgcp_util_offset_table_add(table, orig, off);
    set_out(out_offset, off);
    return true;
}

// Types other than audio and video get the ancillary table, so a new media type needs its own
// case. Without tables the result is null, which turns the de-duplication off.
zgcp_util_offset_table_t *table_for(const zrcp_util_media_offset_tables_t *offsets, tarvo_media_type_t type)
{
    if (!offsets)
        return nullptr;
    switch (type) {
    case TARVO_MEDIA__AUDIO:
        return offsets->fmt.audio;
    case TARVO_MEDIA__VIDEO:
        return offsets->fmt.video;
    default:
        return offsets->fmt.ancil;
    }
}

// A format not written before: most writes of a message find theirs, so this stays out of line.
__attribute__((noinline)) bool write_single(zgcp_packet_buf_t *buf, zgcp_util_offset_table_t *table,
                                            const tarvo_format_t *chan_fmt, zgcp_raw_offset_t *out_offset)
{
    void *p = nullptr;
    // The 4-byte alignment is also a condition in single_written_at; with a weaker one, some
    // written formats would not be found again.
    const zgcp_raw_offset_t off = zgcp_offset_allocate(buf, kSingleFormatSize, ZGCP_OFFSET_ALIGN_DWORD, &p);
    if (!off)
        return false;
    auto *cf = static_cast<zrcp_channel_format_t *>(p);
    // Initialise first, then set the fields. The rate and encoding have to end up at the byte
    // positions that single_written_at compares.
    zrcp_channel_format_init(cf);
    zrcp_channel_format_set_rate(cf, chan_fmt->samplerate);
    zrcp_channel_format_set_encoding(cf, chan_fmt->encoding);
    return written(table, chan_fmt, off, out_offset);
}

} // namespace

extern "C" {

bool tarvo_format_equals(const tarvo_format_t *f1, const tarvo_format_t *f2)
{
    // Two null pointers do not count as equal, since this test comes before the pointer
    // comparison.
    if (!f1 || !f2)
        return false;
    return f1 == f2 || (f1->samplerate == f2->samplerate && f1->encoding == f2->encoding);
}

// Stores a single format or reuses an equal one. A null chan_fmt is a success with offset 0,
// meaning no format, so callers tell it from a stored one by the offset and not by the result. The
// other writers below follow the same rule.
bool zrcp_util_write_audio_format(zgcp_packet_buf_t *buf, zgcp_util_offset_table_t *table,
                                  const tarvo_format_t *chan_fmt, zgcp_raw_offset_t *out_offset)
{
    set_out(out_offset, 0);
    if (!chan_fmt)
        return true;
    if (!buf)
        return false;
    // The packet starts right behind the buffer's capacity prefix.
    const auto *packet = reinterpret_cast<const zgcp_packet_t *>(reinterpret_cast<const uint8_t *>(buf) +
                                                                 ZGCP_PACKET_BUF_PREFIX_SIZE);
    // The common path: an equal format is already in the packet and just its offset is returned.
    if (const zgcp_raw_offset_t off = find_written(
            table, [&](zgcp_raw_offset_t o) { return single_written_at(packet, o, chan_fmt); })) {
        set_out(out_offset, off);
        return true;
    }
    return write_single(buf, table, chan_fmt, out_offset);
}

bool zrcp_util_write_audio_format_set(zgcp_packet_buf_t *buf, zgcp_util_offset_table_t *table,
                                      const tarvo_formats_t *format_set, zgcp_raw_offset_t *out_offset)
{
    set_out(out_offset, 0);
    if (!format_set)
        return true;
    if (!buf)
        return false;
    const zgcp_packet_t *packet = packet_of(buf);
    // Each candidate is decoded in full, which costs more than the byte comparison used for single
    // formats.
    if (const zgcp_raw_offset_t off =
            find_written(table, [&](zgcp_raw_offset_t o) { return set_written_at(packet, o, format_set); })) {
        set_out(out_offset, off);
        return true;
    }
    // The count comes from the caller, so it is held to the array's length before it is used as a
    // loop bound.
    const unsigned n =
        std::min<unsigned>(format_set->num_non_pcm_encodings, TARVO_FORMATS_MAX_NON_PCM_ENCODINGS);
    // pcm_native alone decides whether PCM is written; with it at 0, pcm_map is not stored.
    const bool has_pcm = format_set->pcm_native != 0;
    zrcp_channel_format_avail_t *cf = nullptr;
    // Older peers read PCM as the one legacy encoding 24; the footer carries the PCM details.
    const zgcp_raw_offset_t off = zrcp_channel_format_avail_alloc(buf, &cf, has_pcm ? n + 1 : n);
    // The list is sized exactly for what is added below: two other encodings plus PCM ask for
    // three entries. Adding another encoding later means raising this count too.
    if (!off)
        return false;
    zrcp_channel_format_set_rate(cf, format_set->samplerate);
    zrcp_channel_format_avail_set_native_encoding(cf, format_set->native);
    if (has_pcm) {
        // The legacy entry goes in ahead of the other encodings.
        zrcp_channel_format_avail_add_encoding(cf, kLegacyPcm);
        zrcp_channel_format_avail_set_pcm(cf, format_set->pcm_native, format_set->pcm_map);
    }
    for (unsigned i = 0; i < n; ++i)
        zrcp_channel_format_avail_add_encoding(cf, format_set->non_pcm_encodings[i]);
    return written(table, format_set, off, out_offset);
}

bool zrcp_util_media_write_audio_format(zgcp_packet_buf_t *buf,
                                        const zrcp_util_media_offset_tables_t *offsets,
                                        const tarvo_format_t *chan_fmt, zgcp_raw_offset_t *out_offset)
{
    return zrcp_util_write_audio_format(buf, table_for(offsets, TARVO_MEDIA__AUDIO), chan_fmt, out_offset);
}

// Uses the same table as the single formats, so entries of both kinds are mixed there. The _max
// tests in the match functions keep them apart.
bool zrcp_util_media_write_audio_format_set(zgcp_packet_buf_t *buf,
                                            const zrcp_util_media_offset_tables_t *offsets,
                                            const tarvo_formats_t *format_set, zgcp_raw_offset_t *out_offset)
{
    return zrcp_util_write_audio_format_set(buf, table_for(offsets, TARVO_MEDIA__AUDIO), format_set,
                                            out_offset);
}

bool zrcp_util_media_write_video_format(zgcp_packet_buf_t *buf,
                                        const zrcp_util_media_offset_tables_t *offsets,
                                        const tarvo_video_format_t *video_format,
                                        zgcp_raw_offset_t *out_offset)
{
    set_out(out_offset, 0);
    if (!video_format)
        return true;
    if (!buf)
        return false;
    zgcp_util_offset_table_t *table = table_for(offsets, TARVO_MEDIA__VIDEO);
    const zgcp_packet_t *packet = packet_of(buf);
    if (const zgcp_raw_offset_t off = find_written(
            table, [&](zgcp_raw_offset_t o) { return video_written_at(packet, o, video_format); })) {
        set_out(out_offset, off);
        return true;
    }
    const zgcp_raw_offset_t off = zrcp_alloc_video_format(buf, video_format, nullptr);
    // A failed allocation gives offset 0, which skips the table entry and returns false with
    // *out_offset still 0.
    return off && written(table, video_format, off, out_offset);
}

bool zrcp_util_media_write_ancil_format(zgcp_packet_buf_t *buf,
                                        const zrcp_util_media_offset_tables_t *offsets,
                                        const tarvo_ancillary_format_t *ancil_format,
                                        zgcp_raw_offset_t *out_offset)
{
    set_out(out_offset, 0);
    if (!ancil_format)
        return true;
    if (!buf)
        return false;
    // From here the steps are those of the video writer, with the ancillary table and its own
    // comparison.
    zgcp_util_offset_table_t *table = table_for(offsets, TARVO_MEDIA__ANCIL);
    const zgcp_packet_t *packet = packet_of(buf);
    if (const zgcp_raw_offset_t off = find_written(
            table, [&](zgcp_raw_offset_t o) { return ancil_written_at(packet, o, ancil_format); })) {
        set_out(out_offset, off);
        return true;
    }
    const zgcp_raw_offset_t off = zrcp_alloc_ancil_format(buf, ancil_format);
    return off && written(table, ancil_format, off, out_offset);
}

// Picks the writer by media type and, for audio, by is_set, which also says which union member is
// read. An unknown type fails with offset 0. A null buf is left to the chosen writer, which
// returns false for it.
bool zrcp_util_media_write_media_format(zgcp_packet_buf_t *buf,
                                        const zrcp_util_media_offset_tables_t *offsets,
                                        const tarvo_media_format_t *format, zgcp_raw_offset_t *out_offset)
{
    set_out(out_offset, 0);
    if (!format)
        return true;
    switch (format->head.media_type) {
    case TARVO_MEDIA__AUDIO:
        return format->head.is_set
                   ? zrcp_util_media_write_audio_format_set(buf, offsets, &format->formats.audio_set,
                                                            out_offset)
                   : zrcp_util_media_write_audio_format(buf, offsets, &format->formats.audio, out_offset);
    case TARVO_MEDIA__VIDEO:
        return zrcp_util_media_write_video_format(buf, offsets, &format->formats.video, out_offset);
    case TARVO_MEDIA__ANCIL:
        return zrcp_util_media_write_ancil_format(buf, offsets, &format->formats.ancil, out_offset);
    default:
        return false;
    }
}

bool zrcp_util_media_write_label(zgcp_packet_buf_t *buf, const zrcp_util_media_offset_tables_t *offsets,
                                 const char *label, zgcp_raw_offset_t *out_offset)
{
    set_out(out_offset, 0);
    if (!label)
        return true;
    // Labels do not go through find_written; their table does both the search and the storing.
    // Without a label table the string is stored afresh at each call.
    const zgcp_raw_offset_t off = offsets && offsets->labels
                                      ? zgcp_util_offset_table_write_label(buf, offsets->labels, label)
                                      : zgcp_store_string(buf, label);
    if (!off)
        return false;
    set_out(out_offset, off);
    return true;
}

// Returns the offset of the format added, or 0 if nothing was added. If the last step fails, the
// format stays in the packet and no list element refers to it.
zgcp_raw_offset_t zrcp_util_media_add_format_to_list(zgcp_packet_buf_t *buf,
                                                     const zrcp_util_media_offset_tables_t *offsets,
                                                     zgcp_offset_array_t *array,
                                                     const tarvo_media_format_t *format)
{
    // A full list is found before anything is written for it.
    if (!array || !format || array->_count >= array->_max)
        return 0;
    zgcp_raw_offset_t off = 0;
    // A writer may succeed with offset 0, so both the result and the offset are tested.
    if (!zrcp_util_media_write_media_format(buf, offsets, format, &off) || !off)
        return 0;
    return zgcp_offset_array_add_element(array, off) ? off : 0;
}

bool zrcp_util_media_write_format_options(zgcp_packet_buf_t *buf,
                                          const zrcp_util_media_offset_tables_t *offsets,
                                          const tarvo_media_format_list_t *format_options,
                                          zgcp_raw_offset_t *out_offset)
{
    set_out(out_offset, 0);
    if (!format_options)
        return true;
    const unsigned n = tarvo_media_format_list__length(format_options);
    // An empty list is an error, whereas a null list above is a success with offset 0. The upper
    // limit also keeps the index within the uint16_t cast below.
    if (n == 0 || n > kMaxOptions)
        return false;
    zgcp_raw_offset_t off = 0;
    // The array is allocated before the formats it refers to, with exactly n slots, so the
    // full-list check does not stop the loop below.
    zgcp_array_t *array =
        zgcp_array_allocate(buf, n, sizeof(zgcp_raw_offset_t), ZGCP_OFFSET_ALIGN_WORD, &off);
    if (!array)
        return false;
    for (unsigned i = 0; i < n; ++i) {
        const tarvo_media_format_t *f =
            tarvo_media_format_list__at_index(format_options, static_cast<uint16_t>(i));
        // One failed entry ends the whole write. The array and the formats stored so far are not
        // taken back here, so a caller that goes on with this buffer has to deal with them.
        if (!zrcp_util_media_add_format_to_list(buf, offsets, array, f))
            return false;
    }
    // The offset is passed out only after the last entry is in, so a caller does not receive a
    // half-filled list.
    set_out(out_offset, off);
    return true;
}

} // extern "C"
