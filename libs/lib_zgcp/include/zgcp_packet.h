/* Control packets: the 10-byte head, the buffer a packet is built in, offsets into the packet,
 * appending at its end, and the small arrays that live inside it.
 *
 * Discipline for every codec built on this header:
 *  - packet bytes are never viewed as structures with multi-byte fields: the structures below
 *    hold only bytes, and every 16- or 32-bit field goes through kvo_byteorder.h;
 *  - a reader covers the whole record it reads (offset, size and the packet end are checked
 *    before any byte is touched), counts are clamped to the storage they describe, and chains
 *    of offsets are walked with zgcp_offset_walk_next, which only moves one way;
 *  - writers zero every byte they append, so the same input always gives the same bytes, and
 *    report a full buffer (0 or NULL) instead of growing it;
 *  - errors: every reader reports failure as NULL, 0 or false, never as a code. The offset
 *    resolvers (and only they) log a refused offset, at notice level and formatted only when the
 *    log keeps it; everything else in the family is silent;
 *  - packets are addressed by offsets from their first byte, so the family keeps its own
 *    resolver (zgcp_offset_resolve*) and walker in place of the platform's byte cursor. */
#ifndef ZGCP_PACKET_H
#define ZGCP_PACKET_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "kvo_byteorder.h"
#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t zgcp_word_t;
typedef uint32_t zgcp_dword_t;
typedef uint16_t zgcp_version_t;
typedef uint16_t zgcp_size_t;
typedef uint16_t zgcp_seqnum_t;
typedef uint16_t zgcp_opcode_t;
typedef uint16_t zgcp_status_t;

/* A 16-bit offset from the packet's first byte, kept in wire (big-endian) byte order: copying
 * it into a packet with memcpy writes the right bytes on every host. 0 means absent. */
typedef uint16_t zgcp_raw_offset_t;

#define ZGCP_HEAD_SIZE 10u
#define ZGCP_LONG_HEAD_SIZE 16u
#define ZGCP_PACKET_DEFAULT_SIZE 1400u
#define ZGCP_PACKET_MAX_SIZE 65535u
#define ZGCP_PACKET_BUF_PREFIX_SIZE 4u

/* Status codes; the top four bits are flags, the low twelve the code. */
enum {
    ZGCP_Request = 0x00,
    ZGCP_Success = 0x01,
    ZGCP_Fail = 0x0f,
    ZGCP_ERR_Version = 0x10,
    ZGCP_ERR_Version_major_obsolete = 0x14,
    ZGCP_ERR_Version_major_too_new = 0x15,
    ZGCP_ERR_Version_minor_obsolete = 0x16,
    ZGCP_ERR_Version_minor_too_new = 0x17,
    ZGCP_ERR_Size = 0x20,
    ZGCP_ERR_Size_exceeds_max = 0x21,
    ZGCP_ERR_Size_packet_too_small = 0x22,
    ZGCP_ERR_Size_packet_too_large = 0x23,
    ZGCP_ERR_Size_opcode_mismatch = 0x24,
    ZGCP_ERR_Opcode = 0x30,
    ZGCP_ERR_Opcode_unrecognised = 0x30,
    ZGCP_ERR_Opcode_unsupported = 0x31,
    ZGCP_ERR_Opcode_invalid = 0x32,
    ZGCP_ERR_Status_not_request = 0x40,
    ZGCP_ERR_Status_not_response = 0x41,
    ZGCP_ERR_System = 0xf0,
    ZGCP_ERR_System_not_ready = 0xf1,
    ZGCP_ERR_System_read_only = 0xf2,
    ZGCP_ERR_System_config_locked = 0xf3,
    ZGCP_ERR_FLAG_Warn = 0x8000,
    ZGCP_ERR_FLAG_Mask = 0xf000
};

/* Opcodes every protocol on the control packet shares. */
enum {
    ZGCP_OP_Null = 0,
    ZGCP_OP_Reset = 0x0f
};

typedef enum zgcp_offset_align {
    ZGCP_OFFSET_ALIGN_BYTE = 0,
    ZGCP_OFFSET_ALIGN_WORD = 1,
    ZGCP_OFFSET_ALIGN_DWORD = 2,
    ZGCP_OFFSET_ALIGN_64 = 3,
    ZGCP_OFFSET_ALIGN_8 = 0,
    ZGCP_OFFSET_ALIGN_16 = 1,
    ZGCP_OFFSET_ALIGN_32 = 2,
    ZGCP_OFFSET_ALIGN_UNDEF = 0,
    ZGCP_OFFSET_ALIGN_STR = 0
} zgcp_offset_align_t;

/* The head: _vers, _size, _seqnum, _opcode, _status, each 16 bits big-endian, at byte offsets
 * 0, 2, 4, 6, 8. Read and written only through the accessors below. */
typedef struct zgcp_head {
    uint8_t _raw[ZGCP_HEAD_SIZE];
} zgcp_head_t;

/* The long head: the head, then context (raw offset, byte 10) and flags (32 bits, byte 12). */
typedef struct zgcp_long_head {
    zgcp_head_t head;
    uint8_t _context[2];
    uint8_t _flags[4];
} zgcp_long_head_t;

/* A packet: the head, followed by _size - 10 body bytes. A packet in memory starts on a 4-byte
 * boundary. */
typedef struct zgcp_packet {
    zgcp_head_t head;
} zgcp_packet_t;

/* The buffer a packet is built in: a 4-byte host-order capacity (the same layout on every
 * host; 0 means not yet set, taken as 1400), then the packet, 4 bytes after the buffer start,
 * with room for that many bytes. The type is opaque so that no buffer without packet room can be
 * declared: use zgcp_packet_buf_default_t (or caller memory of the same layout, set up with
 * zgcp_packet_buf_init) or zgcp_packet_buf_alloc. */
typedef struct zgcp_packet_buf_prefix {
    uint32_t bufsize;
} zgcp_packet_buf_prefix_t;

typedef struct zgcp_packet_buf zgcp_packet_buf_t;

/* A buffer with room for the default packet (1404 bytes in all). */
typedef struct zgcp_packet_buf_default {
    zgcp_packet_buf_prefix_t prefix;
    uint8_t packet[ZGCP_PACKET_DEFAULT_SIZE];
} zgcp_packet_buf_default_t;

static inline zgcp_packet_buf_t *zgcp_packet_buf_default_buf(zgcp_packet_buf_default_t *d)
{
    return (zgcp_packet_buf_t *)(void *)d;
}

/* A remembered packet size, with the entry count that offset-array messages restore with it. */
typedef struct zgcp_packet_buf_size_cache {
    zgcp_size_t size;
    uint8_t count;
} zgcp_packet_buf_size_cache_t;

/* An array inside a packet: capacity and count (one byte each), then the elements. */
typedef struct zgcp_array {
    uint8_t _max;
    uint8_t _count;
} zgcp_array_t;
typedef zgcp_array_t zgcp_offset_array_t;

/* Raw offsets <-> host order. */
zgcp_raw_offset_t zgcp_raw_offset_from_host(uint16_t offset);
uint16_t zgcp_raw_offset_to_host(zgcp_raw_offset_t offset);
/* A raw offset stored at any (unaligned) place, e.g. a field of a record in a packet. */
static inline zgcp_raw_offset_t zgcp_raw_offset_load(const void *where)
{
    zgcp_raw_offset_t r;
    memcpy(&r, where, sizeof r);
    return r;
}
void zgcp_raw_offset_store(void *where, zgcp_raw_offset_t offset);

/* Version: generation (bits 12-15), major (8-11), minor (0-7). */
zgcp_version_t zgcp_version_assemble(unsigned gen, unsigned major, unsigned minor);
unsigned zgcp_version_generation(zgcp_version_t v);
unsigned zgcp_version_major(zgcp_version_t v);
unsigned zgcp_version_minor(zgcp_version_t v);
/* "0x..." hexadecimal, else "%u.%u.%u" with missing parts 0; 0 when no number can be read. */
zgcp_version_t zgcp_version_from_string(const char *text);

/* Head accessors: getters give host order, setters store big-endian. */
void zgcp_init(zgcp_head_t *head, zgcp_version_t vers, zgcp_seqnum_t seqnum, zgcp_opcode_t opcode);
zgcp_version_t zgcp_version(const zgcp_head_t *head);
zgcp_size_t zgcp_size(const zgcp_head_t *head);
zgcp_seqnum_t zgcp_seqnum(const zgcp_head_t *head);
zgcp_opcode_t zgcp_opcode(const zgcp_head_t *head);
zgcp_status_t zgcp_status(const zgcp_head_t *head);
void zgcp_set_version(zgcp_head_t *head, zgcp_version_t v);
void zgcp_set_size(zgcp_head_t *head, zgcp_size_t v);
void zgcp_set_seqnum(zgcp_head_t *head, zgcp_seqnum_t v);
void zgcp_set_opcode(zgcp_head_t *head, zgcp_opcode_t v);
void zgcp_set_status(zgcp_head_t *head, zgcp_status_t v);
int zgcp_status_is_warning(const zgcp_head_t *head);
bool zgcp_status_is_not_error(const zgcp_head_t *head);
void zgcp_set_warning(zgcp_head_t *head, zgcp_status_t status);
/* The head's _size when it lies between 10 and buf_len; otherwise 0. */
zgcp_size_t zgcp_verify_size(const zgcp_head_t *head, size_t buf_len);
zgcp_version_t zgcp_pkt_version(const zgcp_packet_t *packet);
bool zgcp_is_response_to_msg(const zgcp_head_t *rh, const zgcp_head_t *mh);
bool zgcp_init_response_to_msg(zgcp_head_t *rh, const zgcp_head_t *mh);

/* Long-head fields. */
zgcp_raw_offset_t zgcp_long_head_context(const zgcp_long_head_t *head);
uint32_t zgcp_long_head_flags(const zgcp_long_head_t *head);
void zgcp_long_head_set_context(zgcp_long_head_t *head, zgcp_raw_offset_t context);
void zgcp_long_head_set_flags(zgcp_long_head_t *head, uint32_t flags);

/* Packet buffer. zgcp_packet_buf_alloc gives NULL when memory runs out or size is above 65535
 * or below 10; free the buffer with free(). */
zgcp_packet_buf_t *zgcp_packet_buf_alloc(size_t size);
void zgcp_packet_buf_init(zgcp_packet_buf_t *buf, size_t size);
size_t zgcp_packet_buf_infer_size(zgcp_packet_buf_t *buf);
zgcp_head_t *zgcp_head_from_buf(zgcp_packet_buf_t *buf);
zgcp_packet_t *zgcp_packet_from_buf(zgcp_packet_buf_t *buf);
zgcp_size_t zgcp_pkt_buf_pkt_size(const zgcp_packet_buf_t *buf);
/* _size - 10, or 0 when _size is below 10. */
zgcp_size_t zgcp_pkt_data_size(const zgcp_packet_t *packet);

/* Size operations give the new size, or 0 (nothing changed) when it would exceed the capacity or
 * 65535, or when the packet's current size is not a valid one for this buffer. */
zgcp_size_t zgcp_set_msg_size(zgcp_packet_buf_t *buf, size_t size);
zgcp_size_t zgcp_set_data_size(zgcp_packet_buf_t *buf, size_t size);
zgcp_size_t zgcp_increment_size(zgcp_packet_buf_t *buf, size_t size);
zgcp_size_t zgcp_packet_buf_size_cache_is_valid(const zgcp_packet_buf_t *buf,
                                                const zgcp_packet_buf_size_cache_t *cache,
                                                size_t minimum_size);
zgcp_size_t zgcp_packet_buf_size__restore(zgcp_packet_buf_t *buf, const zgcp_packet_buf_size_cache_t *cache);

/* Offsets. Resolvers give NULL for offset 0, and log and give NULL for an offset outside
 * lower_bound (at least 10) .. limit (the packet size, or upper_bound when smaller), with fewer
 * than min_size bytes to the limit, or off the alignment. */
uint16_t zgcp_offset_align_as_mask(zgcp_offset_align_t alignment);

/* The rule every resolver applies, inline and silent, so that hot readers pay no call for an
 * offset that resolves: the position of `offset` (host order) and, in *room, the bytes from it
 * to the limit; NULL when it does not resolve (the logging resolvers then say why). */
static inline const uint8_t *zgcp_offset_check(const zgcp_packet_t *packet, uint32_t offset,
                                               uint32_t lower_bound, uint32_t upper_bound,
                                               zgcp_offset_align_t alignment, size_t min_size, size_t *room)
{
    const uint8_t *p = (const uint8_t *)packet;
    const uint32_t lower = lower_bound > ZGCP_HEAD_SIZE ? lower_bound : ZGCP_HEAD_SIZE;
    const uint32_t mask = (uint32_t)alignment < 16 ? (1u << (uint32_t)alignment) - 1 : 0xffffu;
    uint32_t limit;
    if (!p)
        return NULL;
    limit = kvo_load_be16(p + 2);
    if (upper_bound != 0) {
        if (lower >= upper_bound)
            return NULL;
        if (upper_bound < limit)
            limit = upper_bound;
    }
    /* lower is at least 10, so this refuses the absent offset 0 too. */
    if (offset < lower || offset >= limit || limit - offset < min_size || (offset & mask) != 0)
        return NULL;
    *room = limit - offset;
    return p + offset;
}

const void *zgcp_offset_resolve_sized(const zgcp_packet_t *packet, zgcp_raw_offset_t offset,
                                      uint32_t lower_bound, uint32_t upper_bound,
                                      zgcp_offset_align_t alignment, size_t min_size, size_t *max_size_p);
const void *zgcp_offset_resolve(const zgcp_packet_t *packet, zgcp_raw_offset_t offset, uint32_t lower_bound,
                                zgcp_offset_align_t alignment, size_t min_size);
/* Unchecked: only for offsets this buffer's builder produced itself. */
void *zgcp_offset_resolve_writeable(zgcp_packet_buf_t *buf, zgcp_raw_offset_t offset);
const char *zgcp_offset_resolve_str_len(const zgcp_packet_t *packet, zgcp_raw_offset_t offset,
                                        uint32_t lower_bound, uint32_t *string_len);
zgcp_raw_offset_t zgcp_offset_calculate(const zgcp_packet_t *packet, const void *location);

/* Appending at the end of the packet; the block and any alignment padding are zeroed. */
zgcp_raw_offset_t zgcp_offset_allocate(zgcp_packet_buf_t *buf, size_t bytes, zgcp_offset_align_t alignment,
                                       void **ptr);
zgcp_raw_offset_t zgcp_offset_allocate_data(zgcp_packet_buf_t *buf, size_t bytes,
                                            zgcp_offset_align_t alignment, const void *data);
/* An absent or empty text gives 0 and appends nothing. */
zgcp_raw_offset_t zgcp_offset_allocate_string(zgcp_packet_buf_t *buf, const char *text);

/* Arrays inside the packet. */
zgcp_raw_offset_t zgcp_offset_array_get_element(const zgcp_offset_array_t *array, unsigned n);
void *zgcp_array_buf(zgcp_array_t *array);
zgcp_array_t *zgcp_array_allocate(zgcp_packet_buf_t *buf, unsigned n, size_t size,
                                  zgcp_offset_align_t alignment, zgcp_raw_offset_t *offset_p);
unsigned zgcp_offset_array_add_element(zgcp_offset_array_t *array, zgcp_raw_offset_t offset);
zgcp_raw_offset_t zgcp_offset_array_allocate_element(zgcp_packet_buf_t *buf, zgcp_offset_array_t *array,
                                                     size_t bytes, zgcp_offset_align_t alignment,
                                                     void **data_p);
void zgcp_offset_array_remove_last_element(zgcp_packet_buf_t *buf, zgcp_offset_array_t *array);
const zgcp_offset_array_t *zgcp_offset_array_resolve(const zgcp_packet_t *packet, zgcp_raw_offset_t offset,
                                                     uint32_t lower_bound);
kvo_error_t zgcp_array_set_count(zgcp_array_t *array, unsigned count);

/* Pointer checks: -1 before the packet, 1 beyond its end, 0 inside (the end counts as inside). */
int zgcp_packet_validate_ptr(const zgcp_packet_t *packet, const void *ptr);
/* The len bytes at ptr lie within the packet's body (from byte 10 to its end). */
static inline bool zgcp_packet_object_is_valid(const zgcp_packet_t *packet, const void *ptr, size_t len)
{
    const uintptr_t start = (uintptr_t)packet, at = (uintptr_t)ptr;
    uint32_t size;
    if (!packet || !ptr || at < start + ZGCP_HEAD_SIZE)
        return false;
    size = kvo_load_be16((const uint8_t *)packet + 2);
    return at - start <= size && len <= size - (at - start);
}

/* Walking a chain of offsets (each item holding the offset of the next). Every item must lie
 * strictly further on (FORWARD: items appended in chain order) or strictly further back
 * (BACKWARD: lists whose builder pushes each new item to the front) than the previous one, so a
 * hostile chain can neither loop nor take more steps than the packet has bytes. */
typedef enum zgcp_walk_direction {
    ZGCP_WALK_FORWARD = 0,
    ZGCP_WALK_BACKWARD = 1
} zgcp_walk_direction_t;

/* The window the next item must lie in narrows with every step; items never overlap. */
typedef struct zgcp_offset_walk {
    const zgcp_packet_t *packet;
    uint32_t lower_bound;
    uint32_t upper_bound; /* 0: the packet end */
    uint32_t steps;
    zgcp_walk_direction_t direction;
} zgcp_offset_walk_t;

void zgcp_offset_walk_init(zgcp_offset_walk_t *walk, const zgcp_packet_t *packet, uint32_t lower_bound,
                           zgcp_walk_direction_t direction);
/* The item at `next`, resolved like zgcp_offset_resolve; NULL at the end of the chain (0) and
 * for an item that does not resolve or does not move the walk on. */
const void *zgcp_offset_walk_next(zgcp_offset_walk_t *walk, zgcp_raw_offset_t next,
                                  zgcp_offset_align_t alignment, size_t min_size);

#ifdef __cplusplus
}
#endif

#endif
