/* A growable byte array that carries a table of its own operations. Vectors embedded in other
 * records are set up with vector_char__init; vector_char__new allocates one.
 *
 * kvo_bool_t results are false only when memory runs out; the vector is then unchanged. Growing
 * by insertion enlarges the capacity geometrically, so appending one byte at a time costs linear
 * time; reserve, resize and assign allocate exactly what they are asked for. */
#ifndef VECTOR_CHAR_H
#define VECTOR_CHAR_H

#include <stddef.h>

#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vector_char vector_char_t;
typedef struct vector_char_functions vector_char_functions_t;

struct vector_char {
    char *data_;     /* NULL while the capacity is 0 */
    size_t limit_;   /* capacity */
    size_t current_; /* size */
    const vector_char_functions_t *functions_;
};

struct vector_char_functions {
    void (*_delete)(vector_char_t **pv);
    kvo_bool_t (*is_empty)(const vector_char_t *v);
    size_t (*size)(const vector_char_t *v);
    size_t (*capacity)(const vector_char_t *v);
    char *(*at)(vector_char_t *v, size_t pos);
    kvo_bool_t (*insert)(vector_char_t *v, size_t pos, char c);
    void (*erase)(vector_char_t *v, size_t pos);
    kvo_bool_t (*reserve)(vector_char_t *v, size_t cap);
    kvo_bool_t (*resize)(vector_char_t *v, size_t n);
    kvo_bool_t (*shrink_to_fit)(vector_char_t *v);
    kvo_bool_t (*insert_bulk)(vector_char_t *v, size_t pos, const void *ptr, size_t len);
    void (*erase_bulk)(vector_char_t *v, size_t pos, size_t count);
    void (*clear)(vector_char_t *v);
    kvo_bool_t (*assign)(vector_char_t *v, const void *ptr, size_t len);
};

/* Allocates and initialises a vector into *out and returns it; NULL (out untouched) when out of
 * memory. */
vector_char_t *vector_char__new(vector_char_t **out);
void vector_char__init(vector_char_t *v);
/* Frees the data and the vector and sets *pv to NULL; a NULL handle does nothing. */
void vector_char__delete(vector_char_t **pv);

kvo_bool_t vector_char__is_empty(const vector_char_t *v);
/* Size, capacity and the one-byte insert are inline: appending byte by byte is their common use,
 * and an out-of-line call per byte cost several times the append itself. */
static inline size_t vector_char__size(const vector_char_t *v)
{
    return v->current_;
}

static inline size_t vector_char__capacity(const vector_char_t *v)
{
    return v->limit_;
}
/* Pointer to element pos, NULL when pos is not below the size. */
char *vector_char__at(vector_char_t *v, size_t pos);

/* Grows the capacity to exactly cap when it is smaller; never shrinks. */
kvo_bool_t vector_char__reserve(vector_char_t *v, size_t cap);
/* Inserts len bytes at pos (beyond the size: appends). ptr may point into the vector itself. */
kvo_bool_t vector_char__insert_bulk(vector_char_t *v, size_t pos, const void *ptr, size_t len);
/* The one-byte insert when it moves bytes or grows the vector. */
kvo_bool_t vector_char__insert_moving(vector_char_t *v, size_t pos, char c);
static inline kvo_bool_t vector_char__insert(vector_char_t *v, size_t pos, char c)
{
    /* Appending with room to spare: no moves, no growth. The byte goes in before the size is
     * stored: a byte store may alias any field, so storing the size last lets a caller's next
     * size read use the value just stored instead of waiting for it from memory. */
    const size_t size = v->current_;
    if (pos >= size && size < v->limit_) {
        v->data_[size] = c;
        v->current_ = size + 1;
        return 1;
    }
    return vector_char__insert_moving(v, pos, c);
}
/* Removes count bytes (or one) at pos; the part beyond the size is ignored. */
void vector_char__erase_bulk(vector_char_t *v, size_t pos, size_t count);
void vector_char__erase(vector_char_t *v, size_t pos);
/* Frees the data: size and capacity 0. */
void vector_char__clear(vector_char_t *v);
/* Replaces the content with len bytes (ptr may point into the vector itself). The buffer is kept
 * when its capacity is exactly len, else replaced by one of exactly len bytes. */
kvo_bool_t vector_char__assign(vector_char_t *v, const void *ptr, size_t len);
/* Shrinking erases the tail; growing reserves exactly n and zero-fills the new bytes. */
kvo_bool_t vector_char__resize(vector_char_t *v, size_t n);
/* Capacity down to the size (size 0 frees the data). */
kvo_bool_t vector_char__shrink_to_fit(vector_char_t *v);

#ifdef __cplusplus
}
#endif

#endif
