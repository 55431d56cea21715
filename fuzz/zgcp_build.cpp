// The control-packet writers driven by arbitrary sequences of calls. Two buffers, one filled
// with 0x00 and one with 0xFF beforehand, receive the same calls: their packets must come out
// byte for byte the same (every appended byte is written), every size must stay within the
// capacity (the buffers are exactly that large), and what the writers return must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zgcp.h"

namespace {

// Traps rather than using assert, so the check also holds in builds that define NDEBUG.
void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

struct Input {
    const uint8_t *p;
    size_t n;
    // Once the input is drained this yields 0 and leaves p alone, so it cannot read past the end.
    uint8_t byte() { return n ? (--n, *p++) : 0; }
};

// One buffer plus the state that outlives a single call: slot carries an offset from one case 9 to
// the next, and cache carries the size saved by case 10 to case 11. Each target owns its copy, so
// neither run can influence the other.
struct Target {
    zgcp_packet_buf_t *buf;
    zgcp_raw_offset_t slot = 0;
    zgcp_packet_buf_size_cache_t cache{};

    uint8_t *bytes() { return reinterpret_cast<uint8_t *>(zgcp_packet_from_buf(buf)); }
    size_t size() { return zgcp_pkt_buf_pkt_size(buf); }
};

// One writer call, made the same way on both targets.
void step(Target &t, uint8_t op, const uint8_t arg[4], const char *text)
{
    const auto align = static_cast<zgcp_offset_align_t>(arg[1] & 3);
    zgcp_raw_offset_t off = 0;
    // The remainder gives every op byte a case; 27, for example, selects case 3.
    switch (op % 12) {
    case 0:
        zgcp_offset_allocate(t.buf, arg[0], align, nullptr);
        break;
    case 1:
        off = zgcp_store_string(t.buf, text);
        // An offset of 0 means nothing was stored, for instance for lack of room, so only a
        // nonzero one has to read back.
        if (off)
            check(zgcp_get_string(zgcp_packet_from_buf(t.buf), off, 0, 0, nullptr) != nullptr);
        break;
    case 2:
        zgcp_array_msg_buffer_init(t.buf, arg[0] & 31, arg[2] & 15);
        break;
    case 3:
        zgcp_array_msg_buffer_alloc_entry(t.buf, arg[2] & 15);
        zgcp_array_msg_alloc_entry(t.buf, arg[2] & 15);
        break;
    case 4:
        zgcp_offset_array_msg_init(t.buf, arg[0] & 15);
        break;
    case 5:
        // The shift binds tighter than the OR, giving a nine-bit value from 0 to 511: arg[0] 0x10
        // with arg[2] 3 gives 0x110, which is 272.
        zgcp_offset_array_msg_alloc_entry_ed(t.buf, arg[0] | (arg[2] & 1) << 8, align);
        zgcp_offset_array_msg_reserve_entry(t.buf);
        break;
    case 6:
        zgcp_static_array_msg_init(t.buf, arg[0] & 31, arg[2] & 15);
        zgcp_static_array_msg_alloc_entry(t.buf);
        break;
    case 7: {
        zgcp_extensible_data_segments_alloc_t link{};
        // Each argument byte describes one segment: the low five bits are its size, the top two
        // its alignment, and bit 5 decides whether the third field is the whole byte or 0. 0x65
        // gives size 5, alignment 1 and 0x65.
        for (unsigned i = 0; i < 4; ++i)
            link.seg[i] = {static_cast<size_t>(arg[i] & 0x1f), static_cast<zgcp_offset_align_t>(arg[i] >> 6),
                           static_cast<uint16_t>(arg[i] & 0x20 ? arg[i] : 0)};
        zgcp_extensible_data_t *heads[ZGCP_EXTENSIBLE_DATA_MAX_SEGMENTS_PER_CHAIN];
        if (zgcp_extensible_data_allocate_chain(t.buf, &link, heads, &off) == KVO_SUCCESS) {
            const zgcp_extensible_data_t *d =
                zgcp_extensible_data_resolve(zgcp_packet_from_buf(t.buf), off, 0, ZGCP_OFFSET_ALIGN_BYTE, 0);
            // The offset handed out and the first head pointer must name the same block.
            check(d == heads[0]);
        }
        break;
    }
    case 8:
        if (zgcp_extensible_data_allocate_array(t.buf, arg[0], arg[2] & 7, align, &off)) {
            const zgcp_extensible_data_t *d =
                zgcp_extensible_data_resolve(zgcp_packet_from_buf(t.buf), off, 0, align, 0);
            check(d != nullptr);
            const zgcp_extensible_data_t *segs[256];
            // At most seven segments are asked for, so 256 slots cannot cut the count short.
            check(zgcp_extensible_data_get_segments(d, segs, 256) == (arg[2] & 7u));
        }
        break;
    case 9:
        zgcp_extensible_data_allocate_get(t.buf, arg[0], 0, align, &t.slot);
        break;
    case 10:
        t.cache = {static_cast<zgcp_size_t>(t.size()), static_cast<uint8_t>(arg[0] & 3)};
        break;
    case 11:
        // Without an earlier case 10 the cache is still all zeros, and the size checks after the
        // step must hold even then.
        zgcp_offset_array_msg__restore_size(t.buf, &t.cache);
        zgcp_packet_buf_size__restore(t.buf, &t.cache);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // Gives 16 to 255 bytes; a first byte of 250 leaves 10 and so a capacity of 26.
    const size_t capacity = 16 + data[0] % 240u;
    Target a{zgcp_packet_buf_alloc(capacity)};
    Target b{zgcp_packet_buf_alloc(capacity)};
    check(a.buf && b.buf);
    // The fill has to come before zgcp_init, or it would wipe the head.
    std::memset(a.bytes(), 0x00, capacity);
    std::memset(b.bytes(), 0xFF, capacity);
    zgcp_init(zgcp_head_from_buf(a.buf), 0x280d, 1, 0x1000);
    zgcp_init(zgcp_head_from_buf(b.buf), 0x280d, 1, 0x1000);

    Input in{data + 1, size - 1};
    char text[16];
    // A record is one op and four arguments; up to four bytes left over at the end are ignored.
    while (in.n >= 5) {
        const uint8_t op = in.byte();
        // A braced list is evaluated left to right, so the arguments keep the order of the input.
        const uint8_t arg[4] = {in.byte(), in.byte(), in.byte(), in.byte()};
        const size_t len = arg[3] % sizeof text;
        // Only lowercase letters are produced, so no NUL can shorten the text below len. Arguments
        // starting 1, 2 give "bd".
        for (size_t i = 0; i < len; ++i)
            text[i] = static_cast<char>('a' + (arg[i % 4] + i) % 26);
        text[len] = '\0';
        step(a, op, arg, text);
        step(b, op, arg, text);
        // The sizes are compared first because the memcmp below uses a's size for both buffers.
        check(a.size() == b.size() && a.size() >= ZGCP_HEAD_SIZE && a.size() <= capacity);
        check(std::memcmp(a.bytes(), b.bytes(), a.size()) == 0);
    }
    std::free(a.buf);
    std::free(b.buf);
    return 0;
}
