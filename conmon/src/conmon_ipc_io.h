/* Host-order field access for the IPC codec, over the platform's bounded cursor (module-private). */
#ifndef CONMON_IPC_IO_H
#define CONMON_IPC_IO_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "conmon_ipc.h"
#include "conmon_ipc_layout.h"
#include "kvo_cursor.h"

namespace conmon::ipc {

inline uint16_t raw_h16(const uint8_t *p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

/* Reads fields at absolute offsets of one datagram, bounded by its _size (at most the buffer). */
class Reader {
public:
    explicit Reader(const conmon_ipc_message_t *msg)
    {
        size_t size = std::min<size_t>(raw_h16(msg->data + layout::head::kSize), sizeof msg->data);
        kvo_cursor_init(&c_, msg->data, size);
    }

    size_t size() const { return c_.len; }
    uint16_t version() const { return raw_h16(c_.data + layout::head::kVersion); }
    bool has(size_t off, size_t n) const { return off <= c_.len && n <= c_.len - off; }

    bool bytes(size_t off, void *out, size_t n)
    {
        return kvo_cursor_seek(&c_, off) && kvo_cursor_fetch_bytes(&c_, out, n);
    }
    bool h16(size_t off, uint16_t *v) { return bytes(off, v, sizeof *v); }
    bool h32(size_t off, uint32_t *v) { return bytes(off, v, sizeof *v); }
    bool u8(size_t off, uint8_t *v) { return kvo_cursor_seek(&c_, off) && kvo_cursor_fetch_u8(&c_, v); }
    uint16_t h16_or0(size_t off)
    {
        uint16_t v = 0;
        return h16(off, &v) ? v : 0;
    }
    const uint8_t *view(size_t off, size_t n)
    {
        const uint8_t *run = nullptr;
        return kvo_cursor_seek(&c_, off) && kvo_cursor_fetch_view(&c_, &run, n) ? run : nullptr;
    }

    /* The text of a name field when it ends inside the field and the datagram, else null. */
    const char *name_in(size_t off, size_t width)
    {
        if (off > c_.len) {
            return nullptr;
        }
        size_t n = std::min(width, c_.len - off);
        const uint8_t *run = view(off, n);
        if (run == nullptr || std::memchr(run, 0, n) == nullptr) {
            return nullptr;
        }
        return reinterpret_cast<const char *>(run);
    }

    /* Copies a name field into out (cap bytes): at most cap - 1 characters, always terminated;
     * the field is read only as far as the datagram reaches. */
    void copy_name(size_t off, size_t width, char *out, size_t cap)
    {
        std::memset(out, 0, cap);
        if (off >= c_.len) {
            return;
        }
        size_t n = std::min({width, c_.len - off, cap - 1});
        const uint8_t *run = view(off, n);
        if (run == nullptr) {
            return;
        }
        const void *end = std::memchr(run, 0, n);
        size_t len = end != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(end) - run) : n;
        std::memcpy(out, run, len);
    }

private:
    kvo_cursor_t c_;
};

/* Fills one datagram, or one record of it: the bytes of the window [base, base + size) are zeroed
 * first and fields go in through a cursor at offsets relative to base. */
class Writer {
public:
    Writer(conmon_ipc_message_t *msg, size_t size, size_t base = 0)
    {
        kvo_cursor_init_write(&c_, msg->data, sizeof msg->data);
        base_ = std::min(base, sizeof msg->data);
        size_ = std::min(size, sizeof msg->data - base_);
        std::memset(msg->data + base_, 0, size_);
    }

    bool bytes(size_t off, const void *in, size_t n)
    {
        return off <= size_ && n <= size_ - off && kvo_cursor_seek(&c_, base_ + off) &&
               kvo_cursor_put_bytes(&c_, in, n);
    }
    bool h16(size_t off, uint16_t v) { return bytes(off, &v, sizeof v); }
    bool h32(size_t off, uint32_t v) { return bytes(off, &v, sizeof v); }
    bool u8(size_t off, uint8_t v) { return bytes(off, &v, 1); }
    bool be16(size_t off, uint16_t v)
    {
        return off <= size_ && 2 <= size_ - off && kvo_cursor_seek(&c_, base_ + off) &&
               kvo_cursor_put_be16(&c_, v);
    }
    /* A name of at most width - 1 characters; the rest of the field stays zero. */
    bool name(size_t off, size_t width, const char *text)
    {
        if (text == nullptr) {
            return true;
        }
        return bytes(off, text, strnlen(text, width - 1));
    }
    /* The datagram head; only for a writer over the whole datagram. */
    void head(uint16_t version, uint16_t seqnum, uint16_t opcode, uint16_t status)
    {
        h16(layout::head::kVersion, version);
        h16(layout::head::kSize, static_cast<uint16_t>(size_));
        h16(layout::head::kSeqnum, seqnum);
        h16(layout::head::kOpcode, opcode);
        h16(layout::head::kStatus, status);
    }

private:
    kvo_cursor_t c_;
    size_t base_;
    size_t size_;
};

} // namespace conmon::ipc

#endif
