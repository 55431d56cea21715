/* fd_set helpers with a highest-descriptor-plus-one counter, exchanged between the event loop
 * and an application's own select. Sets hold descriptors 0 to 1023 (FD_SETSIZE); every helper
 * ignores descriptors outside that range. */
#ifndef KVO_FDSET_H
#define KVO_FDSET_H

#include <sys/select.h>

#include "kvo_error.h"
#include "kvo_socket.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kvo_fdset {
    kvo_socket_t limit; /* highest descriptor in the set plus 1 */
    fd_set fdset;
} kvo_fdset_t;

/* A set owned elsewhere (for example one of the three sets of a tarvo_sockets_t, whose n is the
 * shared counter). */
typedef struct kvo_fdset_ref {
    kvo_socket_t *limit;
    fd_set *fdset;
} kvo_fdset_ref_t;

typedef struct kvo_fdset_const_ref {
    kvo_socket_t limit;
    const fd_set *fdset;
} kvo_fdset_const_ref_t;

kvo_bool_t kvo_fdset_isset(const kvo_fdset_t *set, kvo_socket_t s);
kvo_bool_t kvo_fdset_ref_isset(const kvo_fdset_ref_t *ref, kvo_socket_t s);
kvo_bool_t kvo_fdset_const_ref_isset(const kvo_fdset_const_ref_t *ref, kvo_socket_t s);
void kvo_fdset_set(kvo_fdset_t *set, kvo_socket_t s);
void kvo_fdset_ref_set(kvo_fdset_ref_t *ref, kvo_socket_t s);
/* The limit is not lowered. */
void kvo_fdset_clr(kvo_fdset_t *set, kvo_socket_t s);
void kvo_fdset_ref_clr(kvo_fdset_ref_t *ref, kvo_socket_t s);
void kvo_fdset_ref_merge(kvo_fdset_ref_t *dst, const kvo_fdset_ref_t *src);
void kvo_fdset_merge(kvo_fdset_t *dst, const kvo_fdset_t *src);

#ifdef __cplusplus
}
#endif

#endif
