// Offsets into a packet: checked resolution, appending at the end, pointer checks.
#include <algorithm>

#include "zgcp_internal.h"

using namespace zgcp;

namespace {

// Turns packet offsets into pointers and back, and appends blocks at the packet's end. Resolution
// is bounded by the size field in the packet's own head, so that field must have been checked
// against the real memory beforehand. Offset 0 stands for "nothing there" as an input and for
// failure as a result; no block can start there because the head does. Appending goes through the
// shared `append` helper, which keeps the size field in step, so a new block can be resolved at
// once.
uintptr_t addr(const void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

} // namespace

extern "C" {

uint16_t zgcp_offset_align_as_mask(zgcp_offset_align_t alignment)
{
    return static_cast<uint16_t>(align_mask(alignment));
}

// An `upper_bound` of 0 leaves the packet's size as the limit. On success `max_size_p` receives
// the bytes from the offset to that limit, not the length of the object found there. In a packet
// of 40 bytes, offset 36 with a `min_size` of 8 is refused because 4 bytes remain.
const void *zgcp_offset_resolve_sized(const zgcp_packet_t *packet, zgcp_raw_offset_t offset,
                                      uint32_t lower_bound, uint32_t upper_bound,
                                      zgcp_offset_align_t alignment, size_t min_size, size_t *max_size_p)
{
    static const char fn[] = "zgcp_offset_resolve_sized";
    size_t remaining = 0;
    const uint8_t *at =
        zgcp_offset_check(packet, host(offset), lower_bound, upper_bound, alignment, min_size, &remaining);
    if (at) {
        if (max_size_p)
            *max_size_p = remaining;
        return at;
    }
    // An absent offset is an ordinary case, so it returns without a log entry.
    if (!packet || offset == 0)
        return nullptr;
    // Refused: name the first check it fails.
    const uint32_t lower = std::max<uint32_t>(lower_bound, ZGCP_HEAD_SIZE);
    uint32_t limit = packet_size(packet);
    if (upper_bound != 0) {
        if (lower >= upper_bound) {
            log_notice("%s: upper bound %u < lower bound %u", fn, upper_bound, lower);
            return nullptr;
        }
        limit = std::min(limit, upper_bound);
    }
    const uint32_t off = host(offset);
    if (off < lower || off >= limit) {
        log_notice("%s: offset %u not in range %u .. %u", fn, off, lower, limit);
        return nullptr;
    }
    // The range check above ensures that `off` is below `limit`, so this can't underflow.
    remaining = limit - off;
    if (remaining < min_size) {
        log_notice("%s: max size %zu < min size %zu", fn, remaining, min_size);
        return nullptr;
    }
    // Range and length have passed by now, which leaves alignment as the reason for the refusal.
    log_notice("%s: offset %u mismatched alignment %u (%x)", fn, off, static_cast<unsigned>(alignment),
               align_mask(alignment));
    return nullptr;
}

const void *zgcp_offset_resolve(const zgcp_packet_t *packet, zgcp_raw_offset_t offset, uint32_t lower_bound,
                                zgcp_offset_align_t alignment, size_t min_size)
{
    return zgcp_offset_resolve_sized(packet, offset, lower_bound, 0, alignment, min_size, nullptr);
}

void *zgcp_offset_resolve_writeable(zgcp_packet_buf_t *buf, zgcp_raw_offset_t offset)
{
    // The bound is the buffer's capacity, not the packet's current size, so the result may lie
    // beyond the bytes in use. Only the start is checked; the caller must know how much it may
    // write.
    if (!buf || offset == 0 || host(offset) >= capacity(buf))
        return nullptr;
    return pkt(buf) + host(offset);
}

const char *zgcp_offset_resolve_str_len(const zgcp_packet_t *packet, zgcp_raw_offset_t offset,
                                        uint32_t lower_bound, uint32_t *string_len)
{
    static const char fn[] = "zgcp_offset_resolve_str_len";
    if (!packet || offset == 0)
        return nullptr;
    const uint32_t lower = std::max<uint32_t>(lower_bound, ZGCP_HEAD_SIZE);
    const uint32_t size = packet_size(packet);
    const uint32_t off = host(offset);
    if (off < lower || off >= size) {
        log_notice("%s: offset %u not in range %u .. %u", fn, off, lower, size);
        return nullptr;
    }
    const auto *text = reinterpret_cast<const char *>(bytes(packet) + off);
    // The search stops at the packet's end, so an unterminated string is refused instead of being
    // read past it. The length handed back excludes the terminator.
    const void *nul = std::memchr(text, 0, size - off);
    if (!nul) {
        log_notice("%s: string offset %u does not terminate within packet len %u", fn, off, size);
        return nullptr;
    }
    if (string_len)
        *string_len = static_cast<uint32_t>(static_cast<const char *>(nul) - text);
    return text;
}

zgcp_raw_offset_t zgcp_offset_calculate(const zgcp_packet_t *packet, const void *location)
{
    // Addresses are compared as integers because ordering pointers to unrelated objects isn't
    // defined by the language.
    if (!packet || !location || addr(location) < addr(packet))
        return 0;
    const uintptr_t off = addr(location) - addr(packet);
    // The bound is the largest possible packet, not the current size, so a location behind the
    // used bytes still gets an offset.
    return off <= ZGCP_PACKET_MAX_SIZE ? raw(static_cast<uint32_t>(off)) : 0;
}

zgcp_raw_offset_t zgcp_offset_allocate(zgcp_packet_buf_t *buf, size_t bytes, zgcp_offset_align_t alignment,
                                       void **ptr)
{
    // The block is handed out zeroed, and segment writers rely on that for the fields they leave
    // unset.
    const uint32_t at = append(buf, bytes, alignment, true);
    if (!at)
        return 0;
    if (ptr)
        *ptr = pkt(buf) + at;
    return raw(at);
}

zgcp_raw_offset_t zgcp_offset_allocate_data(zgcp_packet_buf_t *buf, size_t bytes,
                                            zgcp_offset_align_t alignment, const void *data)
{
    if (!data)
        return 0;
    // Clearing is skipped because the copy below fills the whole block.
    const uint32_t at = append(buf, bytes, alignment, false);
    if (!at)
        return 0;
    std::memcpy(pkt(buf) + at, data, bytes);
    return raw(at);
}

zgcp_raw_offset_t zgcp_offset_allocate_string(zgcp_packet_buf_t *buf, const char *text)
{
    if (!text || !*text)
        return 0;
    // The terminator is stored too, since the string resolver needs it: "abc" takes 4 bytes. An
    // empty string stores nothing and gives 0, just as a full buffer does.
    return zgcp_offset_allocate_data(buf, std::strlen(text) + 1, ZGCP_OFFSET_ALIGN_BYTE, text);
}

int zgcp_packet_validate_ptr(const zgcp_packet_t *packet, const void *ptr)
{
    if (!packet || addr(ptr) < addr(packet))
        return -1;
    // A pointer exactly at the packet's end still gives 0, so that result doesn't promise a
    // readable byte there.
    if (addr(ptr) - addr(packet) > packet_size(packet))
        return 1;
    return 0;
}

} // extern "C"
