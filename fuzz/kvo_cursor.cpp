// Drives a read and a write cursor with operations taken from the input and checks each against a
// plain position model: a fetch or put either succeeds inside the buffer or leaves the cursor alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvo_cursor.h"

namespace {

void expect(bool cond)
{
    if (!cond)
        abort();
}

// One operation on c, checked against where the cursor was and how much room it had.
void step(kvo_cursor_t &c, uint8_t op, uint8_t arg, kvo_cursor_mark_t &mark)
{
    const bool writable = c.out != nullptr; // a write cursor over no buffer takes nothing
    const size_t before = kvo_cursor_position(&c);
    const size_t room = kvo_cursor_remaining(&c);
    static const size_t widths[] = {1, 2, 4, 8};
    const size_t w = widths[arg & 3];
    size_t want = 0; // bytes the operation takes on success
    bool ok = false;
    uint64_t v = 0;
    switch (op % 16) {
    case 0: {
        uint8_t x;
        ok = kvo_cursor_fetch_u8(&c, &x);
        want = 1;
        break;
    }
    case 1: {
        uint16_t x;
        ok = kvo_cursor_fetch_be16(&c, &x);
        want = 2;
        break;
    }
    case 2: {
        uint32_t x;
        ok = kvo_cursor_fetch_be32(&c, &x);
        want = 4;
        break;
    }
    case 3: {
        uint64_t x;
        ok = kvo_cursor_fetch_be64(&c, &x);
        want = 8;
        break;
    }
    case 4: {
        ok = w == 1   ? kvo_cursor_peek_u8(&c, reinterpret_cast<uint8_t *>(&v))
             : w == 2 ? kvo_cursor_peek_be16(&c, reinterpret_cast<uint16_t *>(&v))
             : w == 4 ? kvo_cursor_peek_be32(&c, reinterpret_cast<uint32_t *>(&v))
                      : kvo_cursor_peek_be64(&c, &v);
        expect(ok == (room >= w));
        expect(kvo_cursor_position(&c) == before);
        return;
    }
    case 5: {
        uint8_t buf[256];
        ok = kvo_cursor_fetch_bytes(&c, buf, arg);
        want = arg;
        break;
    }
    case 6: {
        const uint8_t *run = nullptr;
        ok = kvo_cursor_fetch_view(&c, &run, arg);
        want = arg;
        if (ok && arg)
            expect(run == c.data + before);
        break;
    }
    case 7: {
        const uint8_t *run = nullptr;
        size_t n = 0;
        ok = kvo_cursor_fetch_lp8(&c, &run, &n);
        if (ok) {
            expect(n == c.data[before]);
            want = 1 + n;
        }
        expect(ok == (room >= 1 && room - 1 >= c.data[before]));
        break;
    }
    case 8: {
        const uint8_t *run = nullptr;
        size_t n = 0;
        ok = kvo_cursor_fetch_lp16(&c, &run, &n);
        if (ok)
            want = 2 + n;
        expect(ok == (room >= 2 && room - 2 >= kvo_load_be16(c.data + before)));
        break;
    }
    case 9:
        ok = kvo_cursor_skip(&c, arg);
        want = arg;
        break;
    case 10: {
        kvo_cursor_t sub;
        ok = kvo_cursor_split(&c, arg, &sub);
        want = arg;
        if (ok) {
            expect(sub.len == arg && sub.pos == 0 && sub.data == c.data + before);
            kvo_cursor_mark_t sub_mark = 0;
            step(sub, arg, static_cast<uint8_t>(arg >> 1), sub_mark);
        }
        break;
    }
    case 11:
        mark = kvo_cursor_mark(&c);
        return;
    case 12:
        kvo_cursor_rewind(&c, mark);
        expect(kvo_cursor_position(&c) == (mark <= c.len ? mark : before));
        return;
    case 13: {
        const size_t to = arg;
        ok = kvo_cursor_seek(&c, to);
        expect(ok == (to <= c.len));
        expect(kvo_cursor_position(&c) == (ok ? to : before));
        return;
    }
    case 14:
        ok = w == 1   ? kvo_cursor_put_u8(&c, arg)
             : w == 2 ? kvo_cursor_put_be16(&c, arg)
             : w == 4 ? kvo_cursor_put_be32(&c, arg)
                      : kvo_cursor_put_be64(&c, arg);
        want = w;
        expect(ok == (writable && room >= w));
        break;
    case 15: {
        static const uint8_t src[256] = {};
        ok = (arg & 1) ? kvo_cursor_put_bytes(&c, src, arg) : kvo_cursor_put_zeros(&c, arg);
        want = arg;
        expect(ok == (writable && room >= arg));
        break;
    }
    }
    if (op % 16 < 4 || op % 16 == 5 || op % 16 == 6 || op % 16 == 9 || op % 16 == 10)
        expect(ok == (room >= want));
    expect(kvo_cursor_position(&c) == (ok ? before + want : before));
    expect(kvo_cursor_position(&c) <= c.len);
}

} // namespace

// Input: two bytes of buffer length, then pairs of (operation, argument) bytes; the rest of the
// input after the operations is the buffer the cursors walk.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    size_t ops = data[0] % 64;
    if (2 + 2 * ops > size)
        ops = (size - 2) / 2;
    const uint8_t *prog = data + 2;
    const uint8_t *body = prog + 2 * ops;
    const size_t body_len = size - 2 - 2 * ops;
    std::vector<uint8_t> in(body, body + body_len); // exact size, so ASan sees any over-read
    std::vector<uint8_t> out(data[1]);

    kvo_cursor_t r;
    kvo_cursor_init(&r, in.empty() ? nullptr : in.data(), in.size());
    kvo_cursor_t w;
    kvo_cursor_init_write(&w, out.empty() ? nullptr : out.data(), out.size());
    kvo_cursor_mark_t rm = 0, wm = 0;
    for (size_t i = 0; i < ops; ++i) {
        const uint8_t op = prog[2 * i], arg = prog[2 * i + 1];
        if (op & 0x80)
            step(w, op, arg, wm);
        else
            step(r, op, arg, rm);
    }
    return 0;
}
