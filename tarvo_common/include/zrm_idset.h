/* Id sets: bitmaps of 1-based 16-bit ids with a member count. */
#ifndef ZRM_IDSET_H
#define ZRM_IDSET_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Largest bitmap whose ids (8 per byte) still fit a 16-bit id. */
#define ZRM_IDSET_MAX_BYTES 8191u

typedef struct zrm_idset {
    uint16_t num_ids;
    uint16_t max_id;
    /* Each byte holds 8 ids, so 2 bytes reach ids 1 to 16. ZRM_IDSET_MAX_BYTES gives 8191 * 8 =
       65528; one byte more would give 65536, which wraps to 0 in a uint16_t. */
    uint16_t num_bytes;
    /* Plain struct assignment would leave two sets on one bitmap, each with its own num_ids, so a
       change through one makes the other's count wrong. */
    uint8_t *bytes;
} zrm_idset_t;

/* With bytes == NULL the set allocates (and then owns) its bitmap. num_bytes above
 * ZRM_IDSET_MAX_BYTES is refused with KVO_ERR_INVALIDPARAMETER. */
kvo_error_t zrm_idset_initialise(zrm_idset_t *idset, uint16_t num_bytes, uint8_t *bytes);
/* Takes an id, not a byte count: id 17 needs a third byte, and ids above 65528 would need more
   than ZRM_IDSET_MAX_BYTES. */
kvo_error_t zrm_idset_initialise_with_max(zrm_idset_t *idset, uint16_t max_id);
void zrm_idset_free(zrm_idset_t *idset);
void zrm_idset_clear(zrm_idset_t *idset);
bool zrm_idset_copy(zrm_idset_t *to, const zrm_idset_t *from);
bool zrm_idset_equals(const zrm_idset_t *a, const zrm_idset_t *b);

bool zrm_idset_add(zrm_idset_t *idset, uint16_t id);
bool zrm_idset_remove(zrm_idset_t *idset, uint16_t id);
bool zrm_idset_contains(const zrm_idset_t *idset, uint16_t id);

uint16_t zrm_idset_add_range(zrm_idset_t *idset, uint16_t from, uint16_t to);
uint16_t zrm_idset_remove_range(zrm_idset_t *idset, uint16_t from, uint16_t to);

uint16_t zrm_idset_add_idset(zrm_idset_t *dst, const zrm_idset_t *src);
uint16_t zrm_idset_mask_idset(zrm_idset_t *dst, const zrm_idset_t *src);
uint16_t zrm_idset_exclude_idset(zrm_idset_t *dst, const zrm_idset_t *src);

uint16_t zrm_idset_get_nth_element(const zrm_idset_t *idset, uint16_t n);
uint16_t zrm_idset_get_next_in_set(const zrm_idset_t *idset, uint16_t curr);
uint16_t zrm_idset_get_range_end(const zrm_idset_t *idset, uint16_t curr);
bool zrm_idset_get_next_range(const zrm_idset_t *idset, uint16_t *in_from, uint16_t *out_to);
uint16_t zrm_idset_min_bytes(const zrm_idset_t *idset);

size_t zrm_idset_from_array(zrm_idset_t *idset, const uint8_t *bitmaps, size_t n);
size_t zrm_idset_from_array_active(zrm_idset_t *idset, const uint8_t *bitmaps, size_t n);

/* Works on bare bytes and sees no zrm_idset_t, so it cannot adjust num_ids. A set whose bitmap is
   changed this way needs its count brought up to date separately. */
void zrm_bitcopy_idset(uint8_t *dst, const uint8_t *src, uint32_t first_bit, uint32_t num_bits);
void zrm_bitzero_idset(uint8_t *buf, uint32_t first_bit, uint32_t num_bits);

#ifdef __cplusplus
}
#endif

#endif
