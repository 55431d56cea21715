/* Descriptor sets exchanged with an application's select. */
#ifndef TARVO_SOCKETS_H
#define TARVO_SOCKETS_H

#include <stddef.h>
#include <sys/select.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tarvo_sockets {
    int n; /* highest descriptor + 1 */
    fd_set read_fds;
    fd_set write_fds;
    fd_set except_fds;
} tarvo_sockets_t;

enum {
    TARVO_SOCKETS_TYPE_READ = 0,
    TARVO_SOCKETS_TYPE_WRITE = 1,
    TARVO_SOCKETS_TYPE_ERROR = 2,
    TARVO_SOCKETS_TYPE_COUNT = 3
};

/* Lists the descriptors below n set in the set of the given type into arr (at most *len; arr may
 * be NULL to count) and stores the total in *len; an unknown type stores 0. */
void tarvo_sockets_list_sockets(const tarvo_sockets_t *sockets, int type, unsigned int *len, int *arr);
/* "[ 3 7]" for the read set, cut to len. Returns buf. */
char *tarvo_sockets_to_string(const tarvo_sockets_t *sockets, char *buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif
