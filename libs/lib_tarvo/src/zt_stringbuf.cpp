// The segmented growable string with insertion and printf-style appends.
#include "zt_stringbuf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Segment size used when zt_stringbuf_new is given a default_alloc of 0.
constexpr size_t kDefaultAlloc = 64;

// The list stores a pointer back to the owning segment in data, so no offset arithmetic is needed.
// A null link, at the end of the list or in an empty one, gives a null segment and ends the walks.
buf_node_t *node_of(kvo_list_node_t *n)
{
    return n != nullptr ? static_cast<buf_node_t *>(n->data) : nullptr;
}

buf_node_t *first(const zt_stringbuf_t *sb)
{
    return node_of(sb->_list.head);
}

buf_node_t *next(const buf_node_t *node)
{
    return node_of(node->_list.next);
}

// Takes ownership of mem (capacity cap, len bytes in use) as a segment; frees nothing on failure.
buf_node_t *adopt(char *mem, size_t len, size_t cap)
{
    auto *node = static_cast<buf_node_t *>(std::calloc(1, sizeof(buf_node_t)));
    if (node == nullptr) {
        return nullptr;
    }
    // node_of depends on this back pointer, so it must be set before the segment is linked.
    node->_list.data = node;
    node->_buf = mem;
    // _truebuf is the pointer that free_segment releases, while _buf is the one text is read and
    // written through. Both must change together when the memory is replaced, as
    // zt_stringbuf_rawbuf does.
    node->_truebuf = mem;
    node->_sz = cap;
    node->_len = len;
    return node;
}

buf_node_t *new_segment(size_t cap)
{
    auto *mem = static_cast<char *>(std::calloc(cap, 1));
    if (mem == nullptr) {
        return nullptr;
    }
    buf_node_t *node = adopt(mem, 0, cap);
    // adopt leaves mem with its caller on failure, so it has to be released here.
    if (node == nullptr) {
        std::free(mem);
    }
    return node;
}

// Unlinks the segment and releases its text, but leaves the buffer's _len alone. The caller must
// correct that total itself, as zt_stringbuf_clear does.
void free_segment(buf_node_t *node)
{
    kvo_list_remove(&node->_list);
    std::free(node->_truebuf);
    std::free(node);
}

size_t spare(const buf_node_t *node)
{
    return node->_sz - node->_len;
}

// Where an insertion at index goes: the segment and the offset in it, or no segment (append a
// new one at the end).
struct Place {
    buf_node_t *node;
    size_t off;
};

Place find_place(const zt_stringbuf_t *sb, size_t index)
{
    // An index past the end is treated as an append, not as an error. The tail segment is offered
    // only if it has at least one spare byte; whether the new text fits is left to the caller.
    if (index >= sb->_len) {
        buf_node_t *last = node_of(sb->_list.tail);
        if (last != nullptr && spare(last) != 0) {
            return {last, last->_len};
        }
        return {nullptr, 0};
    }
    size_t pos = 0;
    for (buf_node_t *n = first(sb); n != nullptr; n = next(n)) {
        if (index < pos + n->_len) {
            return {n, index - pos};
        }
        // On a boundary between two segments the end of the earlier one is preferred while it has
        // room; otherwise the next round returns offset 0 of the later one. With segments of 3 and
        // 4 bytes, index 3 gives offset 3 in the first if it has spare room, else offset 0 in the
        // second, and index 5 gives offset 2 in the second.
        if (index == pos + n->_len && spare(n) != 0) {
            return {n, n->_len};
        }
        pos += n->_len;
    }
    return {nullptr, 0};
}

// Moves the bytes of node behind off into a new segment after it.
bool split(zt_stringbuf_t *sb, buf_node_t *node, size_t off)
{
    const size_t rest = node->_len - off;
    // The new segment gets at least the default size. Splitting 10 bytes at offset 4 with a
    // default of 64 moves 6 bytes into a segment with 58 bytes spare. Allocating before anything
    // is changed leaves the text intact on failure.
    buf_node_t *tail = new_segment(rest > sb->_default ? rest : sb->_default);
    if (tail == nullptr) {
        return false;
    }
    std::memcpy(tail->_buf, node->_buf + off, rest);
    tail->_len = rest;
    // Only the length shrinks; the capacity stays, so the moved bytes become spare room in the
    // front segment. The buffer's total is unchanged by a split.
    node->_len = off;
    kvo_list_insert_after(&node->_list, &tail->_list);
    return true;
}

// Links a ready segment in at index, splitting the segment the index falls inside.
bool place_segment(zt_stringbuf_t *sb, size_t index, buf_node_t *seg)
{
    Place at = find_place(sb, index);
    if (at.node == nullptr) {
        kvo_list_insert_tail(&sb->_list, &seg->_list);
    } else if (at.off == 0) {
        kvo_list_insert_before(&at.node->_list, &seg->_list);
    } else if (at.off == at.node->_len) {
        kvo_list_insert_after(&at.node->_list, &seg->_list);
    } else {
        if (!split(sb, at.node, at.off)) {
            return false;
        }
        // After the split at.node holds just the front part, so seg lands between the two halves.
        kvo_list_insert_after(&at.node->_list, &seg->_list);
    }
    sb->_len += seg->_len;
    return true;
}

// Tries the cheapest way first: shift bytes within the segment found, then split it and use the
// room freed in its front part, and last link in a new segment. The total length is raised only
// once the text is stored.
kvo_error_t insert_copy(zt_stringbuf_t *sb, size_t index, const char *text, size_t len)
{
    if (len == 0) {
        return KVO_SUCCESS;
    }
    Place at = find_place(sb, index);
    if (at.node != nullptr && spare(at.node) >= len) {
        char *b = at.node->_buf;
        // The bytes behind the insertion point move up by len. Source and destination can overlap,
        // hence memmove; for an append the count is 0 and nothing moves.
        std::memmove(b + at.off + len, b + at.off, at.node->_len - at.off);
        std::memcpy(b + at.off, text, len);
        at.node->_len += len;
        sb->_len += len;
        return KVO_SUCCESS;
    }
    if (at.node != nullptr && at.off > 0 && at.off < at.node->_len) {
        if (!split(sb, at.node, at.off)) {
            return KVO_ERR_NOMEMORY;
        }
        // The split turned the moved bytes into spare room. A full 10-byte segment split at 4 has
        // 6 bytes free, so an insertion of up to 6 bytes needs no further segment.
        if (spare(at.node) >= len) {
            std::memcpy(at.node->_buf + at.off, text, len);
            at.node->_len += len;
            sb->_len += len;
            return KVO_SUCCESS;
        }
    }
    // Text longer than the default size gets a segment of exactly its own length, which is then
    // full; shorter text leaves room for later appends.
    buf_node_t *seg = new_segment(len > sb->_default ? len : sb->_default);
    if (seg == nullptr) {
        return KVO_ERR_NOMEMORY;
    }
    std::memcpy(seg->_buf, text, len);
    seg->_len = len;
    // at still holds after a split, because its offset is now the end of the front part, which
    // selects the insertion after that node.
    if (at.node == nullptr) {
        kvo_list_insert_tail(&sb->_list, &seg->_list);
    } else if (at.off == 0) {
        kvo_list_insert_before(&at.node->_list, &seg->_list);
    } else {
        kvo_list_insert_after(&at.node->_list, &seg->_list);
    }
    sb->_len += len;
    return KVO_SUCCESS;
}

// A fresh copy of the whole text with room for a terminator (capacity len + 1).
char *copy_text(const zt_stringbuf_t *sb)
{
    auto *out = static_cast<char *>(std::malloc(sb->_len + 1));
    if (out == nullptr) {
        return nullptr;
    }
    size_t pos = 0;
    for (buf_node_t *n = first(sb); n != nullptr; n = next(n)) {
        std::memcpy(out + pos, n->_buf, n->_len);
        pos += n->_len;
    }
    out[pos] = '\0';
    return out;
}

// Takes ownership of mem in every case, also on failure, so callers must not touch it afterwards.
// mem must have len + 1 bytes: the extra one counts as spare capacity, which zt_stringbuf_rawbuf
// can use for a terminator.
kvo_error_t adopt_at(zt_stringbuf_t *sb, size_t index, char *mem, size_t len)
{
    buf_node_t *seg = adopt(mem, len, len + 1);
    if (seg == nullptr) {
        std::free(mem);
        return KVO_ERR_NOMEMORY;
    }
    if (!place_segment(sb, index, seg)) {
        free_segment(seg);
        return KVO_ERR_NOMEMORY;
    }
    return KVO_SUCCESS;
}

} // namespace

extern "C" {

kvo_error_t zt_stringbuf_new(zt_stringbuf_t **out, size_t default_alloc)
{
    if (out == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    auto *sb = static_cast<zt_stringbuf_t *>(std::calloc(1, sizeof(zt_stringbuf_t)));
    *out = sb;
    if (sb == nullptr) {
        return KVO_ERR_NOMEMORY;
    }
    sb->_default = default_alloc != 0 ? default_alloc : kDefaultAlloc;
    return KVO_SUCCESS;
}

// Drops all text but keeps the default segment size, so the buffer can be filled again.
void zt_stringbuf_clear(zt_stringbuf_t *buf)
{
    if (buf == nullptr) {
        return;
    }
    // free_segment unlinks the head, which is what moves this loop on.
    while (buf->_list.head != nullptr) {
        free_segment(node_of(buf->_list.head));
    }
    buf->_len = 0;
}

void zt_stringbuf_free(zt_stringbuf_t *buf)
{
    zt_stringbuf_clear(buf);
    std::free(buf);
}

// The copy takes over the default segment size and holds the text in one segment, however many src
// has. On failure *out is set to null.
kvo_error_t zt_stringbuf_dup(zt_stringbuf_t **out, const zt_stringbuf_t *src)
{
    if (out == nullptr || src == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    zt_stringbuf_t *copy = nullptr;
    kvo_error_t err = zt_stringbuf_new(&copy, src->_default);
    if (err == KVO_SUCCESS && src->_len != 0) {
        err = zt_stringbuf_append_strbuf(copy, src);
        if (err != KVO_SUCCESS) {
            zt_stringbuf_free(copy);
            copy = nullptr;
        }
    }
    *out = copy;
    return err;
}

size_t zt_stringbuf_len(const zt_stringbuf_t *buf)
{
    return buf->_len;
}

// An index at or past the end gives '\0', which a caller can't tell from a stored zero byte
// without checking the length.
char zt_stringbuf_char(const zt_stringbuf_t *buf, size_t index)
{
    for (buf_node_t *n = first(buf); n != nullptr; n = next(n)) {
        if (index < n->_len) {
            return n->_buf[index];
        }
        index -= n->_len;
    }
    return '\0';
}

// Copies at most n bytes from start, so out needs room for n + 1. With segments "abc" and "defg",
// start 2 and n 3 take "c" from the first and "de" from the second. A start past the end gives an
// empty string.
char *zt_stringbuf_substr(const zt_stringbuf_t *buf, char *out, size_t start, size_t n)
{
    size_t done = 0;
    for (buf_node_t *seg = first(buf); seg != nullptr && done < n; seg = next(seg)) {
        if (start >= seg->_len) {
            start -= seg->_len;
            continue;
        }
        size_t take = seg->_len - start;
        if (take > n - done) {
            take = n - done;
        }
        std::memcpy(out + done, seg->_buf + start, take);
        done += take;
        // Segments after the first one copied from are read from their beginning.
        start = 0;
    }
    out[done] = '\0';
    return out;
}

char *zt_stringbuf_strdup(const zt_stringbuf_t *buf)
{
    return copy_text(buf);
}

kvo_error_t zt_stringbuf_insert_char(zt_stringbuf_t *buf, size_t index, char c)
{
    return insert_copy(buf, index, &c, 1);
}

kvo_error_t zt_stringbuf_append_char(zt_stringbuf_t *buf, char c)
{
    return insert_copy(buf, buf->_len, &c, 1);
}

kvo_error_t zt_stringbuf_insert_str(zt_stringbuf_t *buf, size_t index, const char *str)
{
    return insert_copy(buf, index, str, std::strlen(str));
}

kvo_error_t zt_stringbuf_append_str(zt_stringbuf_t *buf, const char *str)
{
    return insert_copy(buf, buf->_len, str, std::strlen(str));
}

kvo_error_t zt_stringbuf_insert_strbuf(zt_stringbuf_t *buf, size_t index, const zt_stringbuf_t *src)
{
    if (src->_len == 0) {
        return KVO_SUCCESS;
    }
    // Copied out before buf changes, so src may be buf itself.
    const size_t len = src->_len;
    char *mem = copy_text(src);
    if (mem == nullptr) {
        return KVO_ERR_NOMEMORY;
    }
    return adopt_at(buf, index, mem, len);
}

kvo_error_t zt_stringbuf_append_strbuf(zt_stringbuf_t *buf, const zt_stringbuf_t *src)
{
    return zt_stringbuf_insert_strbuf(buf, buf->_len, src);
}

// Returns the number of bytes appended, 0 for empty output, which adds no segment, or a negative
// value on failure. The string that vasprintf allocated becomes a segment itself, without another
// copy.
int zt_stringbuf_append_vprintf(zt_stringbuf_t *buf, const char *format, va_list ap)
{
    char *mem = nullptr;
    int n = vasprintf(&mem, format, ap);
    if (n <= 0) {
        // An empty result is still allocated and must be freed; after a negative result there is
        // nothing to free.
        if (n == 0) {
            std::free(mem);
        }
        return n;
    }
    if (adopt_at(buf, buf->_len, mem, static_cast<size_t>(n)) != KVO_SUCCESS) {
        return -1;
    }
    return n;
}

int zt_stringbuf_append_printf(zt_stringbuf_t *buf, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = zt_stringbuf_append_vprintf(buf, format, ap);
    va_end(ap);
    return n;
}

kvo_error_t zt_stringbuf_compact(zt_stringbuf_t *buf)
{
    if (buf->_list.count <= 1) {
        return KVO_SUCCESS;
    }
    // Both allocations come first, so running out of memory leaves the text as it was.
    const size_t len = buf->_len;
    char *mem = copy_text(buf);
    if (mem == nullptr) {
        return KVO_ERR_NOMEMORY;
    }
    buf_node_t *seg = adopt(mem, len, len + 1);
    if (seg == nullptr) {
        std::free(mem);
        return KVO_ERR_NOMEMORY;
    }
    // Clearing sets _len to 0, so the length saved above is put back once the joined segment is
    // linked.
    zt_stringbuf_clear(buf);
    kvo_list_insert_tail(&buf->_list, &seg->_list);
    buf->_len = len;
    return KVO_SUCCESS;
}

// Returns the text as one terminated string that the buffer still owns. Changing or freeing the
// buffer can invalidate the pointer. Null means out of memory, while an empty buffer gives a
// static empty string.
const char *zt_stringbuf_rawbuf(zt_stringbuf_t *buf)
{
    if (buf->_len == 0) {
        return "";
    }
    if (zt_stringbuf_compact(buf) != KVO_SUCCESS) {
        return nullptr;
    }
    buf_node_t *seg = first(buf);
    if (spare(seg) == 0) {
        // A single full segment has no room for the terminator: grow it by one byte.
        auto *mem = static_cast<char *>(std::malloc(seg->_len + 1));
        if (mem == nullptr) {
            return nullptr;
        }
        std::memcpy(mem, seg->_buf, seg->_len);
        std::free(seg->_truebuf);
        seg->_truebuf = mem;
        seg->_buf = mem;
        seg->_sz = seg->_len + 1;
    }
    // The terminator sits in spare room and is not counted in _len, so a later append overwrites
    // it.
    seg->_buf[seg->_len] = '\0';
    return seg->_buf;
}

} // extern "C"
