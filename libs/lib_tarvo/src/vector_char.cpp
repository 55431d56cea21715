// The growable byte array with its own operation table.
#include "vector_char.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps a byte array in one heap buffer and offers its operations through a table of function
// pointers, which vector_char__init stores in the vector. data_ is the buffer, limit_ its
// allocated size and current_ the bytes in use; current_ stays at or below limit_, and data_ is
// null while limit_ is 0. Inserting, reserving and resizing grow the buffer through set_capacity,
// and a failed growth leaves the content as it was. Pointers into the content go stale when the
// buffer is reallocated. The table is filled by position, so its order must follow the fields of
// vector_char_functions_t.
const vector_char_functions_t functions = {
    vector_char__delete, vector_char__is_empty,      vector_char__size,        vector_char__capacity,
    vector_char__at,     vector_char__insert,        vector_char__erase,       vector_char__reserve,
    vector_char__resize, vector_char__shrink_to_fit, vector_char__insert_bulk, vector_char__erase_bulk,
    vector_char__clear,  vector_char__assign,
};

// cap must be nonzero and at least current_, which the callers ensure. The fields change after
// realloc succeeds, because a failed realloc leaves the old block valid and still owned by v.
bool set_capacity(vector_char_t *v, size_t cap)
{
    void *p = std::realloc(v->data_, cap);
    if (p == nullptr) {
        return false;
    }
    v->data_ = static_cast<char *>(p);
    v->limit_ = cap;
    return true;
}

constexpr size_t kOutside = SIZE_MAX;

// Offset of ptr inside the vector's content, or kOutside when it points elsewhere.
size_t offset_inside(const vector_char_t *v, const void *ptr)
{
    // Compared as integers, since ordering pointers into unrelated objects has no specified
    // result.
    auto p = reinterpret_cast<uintptr_t>(ptr);
    auto d = reinterpret_cast<uintptr_t>(v->data_);
    if (v->data_ == nullptr || p < d || p >= d + v->current_) {
        return kOutside;
    }
    return static_cast<size_t>(p - d);
}

} // namespace

extern "C" {

void vector_char__init(vector_char_t *v)
{
    v->data_ = nullptr;
    v->limit_ = 0;
    v->current_ = 0;
    v->functions_ = &functions;
}

vector_char_t *vector_char__new(vector_char_t **out)
{
    auto *v = static_cast<vector_char_t *>(std::malloc(sizeof(vector_char_t)));
    if (v == nullptr) {
        return nullptr;
    }
    vector_char__init(v);
    if (out != nullptr) {
        *out = v;
    }
    return v;
}

// Frees the struct as well as the buffer, so it suits vectors from vector_char__new and not ones
// set up in place by vector_char__init.
void vector_char__delete(vector_char_t **pv)
{
    if (pv == nullptr || *pv == nullptr) {
        return;
    }
    std::free((*pv)->data_);
    std::free(*pv);
    *pv = nullptr;
}

kvo_bool_t vector_char__is_empty(const vector_char_t *v)
{
    return v->current_ == 0;
}

char *vector_char__at(vector_char_t *v, size_t pos)
{
    return pos < v->current_ ? v->data_ + pos : nullptr;
}

// Grows to exactly cap, without the doubling done in vector_char__insert_bulk, and does nothing
// for a smaller cap.
kvo_bool_t vector_char__reserve(vector_char_t *v, size_t cap)
{
    if (cap <= v->limit_) {
        return true;
    }
    return set_capacity(v, cap);
}

kvo_bool_t vector_char__insert_bulk(vector_char_t *v, size_t pos, const void *ptr, size_t len)
{
    if (len == 0) {
        return true;
    }
    if (ptr == nullptr || len > SIZE_MAX - v->current_) {
        return false;
    }
    if (pos > v->current_) {
        pos = v->current_;
    }
    // Kept as an offset because set_capacity may move the buffer, after which ptr would dangle.
    const size_t src_off = offset_inside(v, ptr);
    if (src_off != kOutside && len > v->current_ - src_off) {
        return false; // a source running past the vector's own content
    }
    const size_t needed = v->current_ + len;
    if (needed > v->limit_) {
        // Geometric growth keeps a run of small appends linear overall.
        size_t cap = v->limit_ > SIZE_MAX / 2 ? SIZE_MAX : v->limit_ * 2;
        if (cap < needed) {
            cap = needed;
        }
        // If the doubled size cannot be had, the exact need is tried before giving up.
        if (!set_capacity(v, cap) && !set_capacity(v, needed)) {
            return false;
        }
    }
    char *d = v->data_;
    std::memmove(d + pos + len, d + pos, v->current_ - pos);
    if (src_off == kOutside) {
        std::memcpy(d + pos, ptr, len);
    } else if (src_off + len <= pos) {
        std::memmove(d + pos, d + src_off, len);
    } else if (src_off >= pos) {
        // The whole source lay at or behind pos, so opening the gap has moved it up by len.
        std::memmove(d + pos, d + src_off + len, len);
    } else {
        // The source straddles pos: its head stayed in place, its tail moved up by len.
        const size_t head = pos - src_off;
        // With "abcdef", pos 3 and the source "bcde" at offset 1, head is 2: "bc" is copied from
        // offset 1 and "de" from offset 7, giving "abcbcdedef".
        std::memmove(d + pos, d + src_off, head);
        std::memmove(d + pos + head, d + pos + len, len - head);
    }
    v->current_ = needed;
    return true;
}

kvo_bool_t vector_char__insert_moving(vector_char_t *v, size_t pos, char c)
{
    return vector_char__insert_bulk(v, pos, &c, 1);
}

void vector_char__erase_bulk(vector_char_t *v, size_t pos, size_t count)
{
    if (pos >= v->current_) {
        return;
    }
    // Subtracting avoids an overflow in pos + count; a count of SIZE_MAX simply removes the tail.
    if (count > v->current_ - pos) {
        count = v->current_ - pos;
    }
    std::memmove(v->data_ + pos, v->data_ + pos + count, v->current_ - pos - count);
    v->current_ -= count;
}

void vector_char__erase(vector_char_t *v, size_t pos)
{
    vector_char__erase_bulk(v, pos, 1);
}

// Gives the memory back, unlike vector_char__resize with 0, which keeps the capacity.
void vector_char__clear(vector_char_t *v)
{
    std::free(v->data_);
    v->data_ = nullptr;
    v->limit_ = 0;
    v->current_ = 0;
}

kvo_bool_t vector_char__assign(vector_char_t *v, const void *ptr, size_t len)
{
    if (len != 0 && ptr == nullptr) {
        return false;
    }
    // The buffer already has the exact size, so it is reused; memmove is needed because ptr may
    // point into it.
    if (len == v->limit_) {
        if (len != 0) {
            std::memmove(v->data_, ptr, len);
        }
        v->current_ = len;
        return true;
    }
    char *fresh = nullptr;
    if (len != 0) {
        // Copy before freeing: ptr may point into the old buffer.
        fresh = static_cast<char *>(std::malloc(len));
        if (fresh == nullptr) {
            return false;
        }
        std::memcpy(fresh, ptr, len);
    }
    std::free(v->data_);
    v->data_ = fresh;
    v->limit_ = len;
    v->current_ = len;
    return true;
}

kvo_bool_t vector_char__resize(vector_char_t *v, size_t n)
{
    if (n <= v->current_) {
        v->current_ = n;
        return true;
    }
    if (!vector_char__reserve(v, n)) {
        return false;
    }
    // Growing from 4 to 10 bytes zeroes offsets 4 to 9, so stale bytes from an earlier shrink do
    // not reappear.
    std::memset(v->data_ + v->current_, 0, n - v->current_);
    v->current_ = n;
    return true;
}

kvo_bool_t vector_char__shrink_to_fit(vector_char_t *v)
{
    if (v->current_ == 0) {
        vector_char__clear(v);
        return true;
    }
    if (v->limit_ == v->current_) {
        return true;
    }
    return set_capacity(v, v->current_);
}

} // extern "C"
