// Channel formats and the available-encodings form with its audio footer.
#include "zrcp_channel_format.h"
#include "zrcp_internal.h"

using namespace zrcp;

namespace {

// Byte position of encoding 0. Entry i starts at 6 + 2 * i, so entry 3 lies at byte 12.
constexpr size_t kEncodings = 6;

// Does no range check itself: callers compare i first. An i equal to _max is allowed and gives the
// first byte behind the reserved entries.
const uint8_t *encoding_slot(const zrcp_channel_format_t *fmt, unsigned i)
{
    return bytes(fmt) + kEncodings + 2 * size_t{i};
}

// The footer lies behind the _max reserved entries, not behind the _count used ones, so it stays
// put while encodings are added. With _max 4 it starts at byte 14. A _max of 0 means the form
// carries no footer.
const uint8_t *footer(const zrcp_channel_format_t *fmt)
{
    return fmt->_max ? encoding_slot(fmt, fmt->_max) : nullptr;
}

// Reads 0 for a null format or one without a footer, so callers cannot tell that from a stored 0.
uint16_t footer_field(const zrcp_channel_format_t *fmt, size_t at)
{
    const uint8_t *f = fmt ? footer(fmt) : nullptr;
    return f ? kvo_load_be16(f + at) : 0;
}

} // namespace

// Positions are computed by hand from these sizes, so padding in either struct would shift every
// footer field.
static_assert(sizeof(zrcp_channel_format_t) == ZRCP_CHANNEL_FORMAT_SIZE);
static_assert(sizeof(zrcp_channel_format_audio_footer_t) == ZRCP_CHANNEL_FORMAT_FOOTER_SIZE);

extern "C" {

void zrcp_channel_format_init(zrcp_channel_format_t *fmt)
{
    if (fmt)
        std::memset(fmt, 0, ZRCP_CHANNEL_FORMAT_SIZE);
}

void zrcp_channel_format_set_rate(zrcp_channel_format_t *fmt, tarvo_samplerate_t rate)
{
    if (fmt)
        kvo_store_be32(fmt->_rate, rate);
}

void zrcp_channel_format_set_encoding(zrcp_channel_format_t *fmt, tarvo_encoding_t encoding)
{
    // Writes entry 0 and leaves _count alone: after init the count still reads 0.
    if (fmt)
        kvo_store_be16(fmt->_encoding[0], encoding);
}

unsigned zrcp_channel_format_encoding_count(const zrcp_channel_format_t *fmt)
{
    return fmt ? fmt->_count : 0;
}

tarvo_encoding_t zrcp_channel_format_encoding_at_index(const zrcp_channel_format_t *fmt, unsigned i)
{
    // The bound is _count, so entries reserved but not yet filled are not reported.
    if (!fmt || i >= fmt->_count)
        return 0;
    return kvo_load_be16(encoding_slot(fmt, i));
}

tarvo_encoding_t zrcp_channel_format_native_encoding(const zrcp_channel_format_t *fmt)
{
    return footer_field(fmt, offsetof(zrcp_channel_format_audio_footer_t, _native));
}

tarvo_encoding_t zrcp_channel_format_pcm_native(const zrcp_channel_format_t *fmt)
{
    return footer_field(fmt, offsetof(zrcp_channel_format_audio_footer_t, _pcm_native));
}

tarvo_encoding_pcm_map_t zrcp_channel_format_pcm_map(const zrcp_channel_format_t *fmt)
{
    return footer_field(fmt, offsetof(zrcp_channel_format_audio_footer_t, _pcm_map));
}

zgcp_raw_offset_t zrcp_channel_format_avail_alloc(zgcp_packet_buf_t *buf,
                                                  zrcp_channel_format_avail_t **format_p, unsigned max_enc)
{
    // _max is a single byte, which caps a form at 255 entries, and 0 is refused because it would
    // mark a form without a footer.
    if (!buf || max_enc == 0 || max_enc > 0xff)
        return 0;
    void *p = nullptr;
    const zgcp_raw_offset_t off = zgcp_offset_allocate(
        buf, kEncodings + 2 * size_t{max_enc} + ZRCP_CHANNEL_FORMAT_FOOTER_SIZE, ZGCP_OFFSET_ALIGN_DWORD, &p);
    if (!off)
        return 0;
    auto *fmt = static_cast<zrcp_channel_format_avail_t *>(p);
    fmt->_max = static_cast<uint8_t>(max_enc);
    auto *head = reinterpret_cast<zgcp_extensible_data_t *>(bytes(p) + kEncodings + 2 * size_t{max_enc});
    // _size counts 2-byte words, hence the division.
    head->_size = ZRCP_CHANNEL_FORMAT_FOOTER_SIZE / 2;
    head->_block = 0;
    if (format_p)
        *format_p = fmt;
    return off;
}

unsigned zrcp_channel_format_avail_add_encoding(zrcp_channel_format_avail_t *fmt, tarvo_encoding_t encoding)
{
    // Also refuses a form with _max 0. Success returns the new count, at least 1, so 0 can only
    // mean refusal.
    if (!fmt || fmt->_count >= fmt->_max)
        return 0;
    kvo_store_be16(bytes(fmt) + kEncodings + 2 * size_t{fmt->_count}, encoding);
    return ++fmt->_count;
}

void zrcp_channel_format_avail_set_native_encoding(zrcp_channel_format_avail_t *fmt,
                                                   tarvo_encoding_t encoding)
{
    if (fmt && fmt->_max)
        kvo_store_be16(bytes(fmt) + kEncodings + 2 * size_t{fmt->_max} +
                           offsetof(zrcp_channel_format_audio_footer_t, _native),
                       encoding);
}

void zrcp_channel_format_avail_set_pcm(zrcp_channel_format_avail_t *fmt, tarvo_encoding_t native_pcm,
                                       tarvo_encoding_pcm_map_t pcm_map)
{
    if (!fmt || !fmt->_max)
        return;
    // Same position as footer() finds, but writable.
    uint8_t *f = bytes(fmt) + kEncodings + 2 * size_t{fmt->_max};
    kvo_store_be16(f + offsetof(zrcp_channel_format_audio_footer_t, _pcm_native), native_pcm);
    kvo_store_be16(f + offsetof(zrcp_channel_format_audio_footer_t, _pcm_map), pcm_map);
}

} // extern "C"
