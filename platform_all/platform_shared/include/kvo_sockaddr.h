/* Socket addresses: IPv4 with a port, or a local (Unix-domain) path. Ports are passed and returned
 * in host byte order and stored in network byte order. */
#ifndef KVO_SOCKADDR_H
#define KVO_SOCKADDR_H

#include <stddef.h>
#include <stdint.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum kvo_af {
    KVO_AF_UNSPEC = 0,
    KVO_AF_UNIX = 1,
    KVO_AF_INET = 2,
    KVO_AF_INET6 = 129 /* refused everywhere */
} kvo_af_t;

/* An IPv4 address in network byte order. */
typedef union kvo_inaddr {
    uint32_t addr;
    uint32_t addr32[1];
    uint8_t addr8[4];
} kvo_inaddr_t;

#define KVO_INET_ADDRSTRLEN 16
#define KVO_INET_LEN8 4
#define KVO_INET_LEN32 1

typedef struct kvo_sockaddr {
    /* Length of the address in use: 16 for IPv4 and the unspecified any-address, 2 + path
     * length + 1 for a local path, 0 when never set. */
    uint8_t len;
    union {
        struct sockaddr sa;
        struct sockaddr_in sin;
        struct sockaddr_un sun;
    } _;
} kvo_sockaddr_t;

void kvo_sockaddr_init_null(kvo_sockaddr_t *asa);
kvo_error_t kvo_sockaddr_init_unspec(kvo_sockaddr_t *asa, kvo_af_t family, uint16_t port);
kvo_error_t kvo_sockaddr_init(kvo_sockaddr_t *asa, kvo_af_t family, const char *host, uint16_t port);
kvo_error_t kvo_sockaddr_init_inet(kvo_sockaddr_t *asa, uint32_t ipaddr, uint16_t port);
kvo_error_t kvo_sockaddr_init_inaddr(kvo_sockaddr_t *asa, kvo_inaddr_t inaddr, uint16_t port);
kvo_error_t kvo_sockaddr_init_loopback(kvo_sockaddr_t *asa, kvo_af_t family, uint16_t port);
/* Copies a system address. For a local address only the path up to its NUL (at most the
 * 108-byte path field) is read. */
kvo_error_t kvo_sockaddr_init_struct_sockaddr(kvo_sockaddr_t *asa, const struct sockaddr *ssa);
kvo_error_t kvo_sockaddr_init_unix(kvo_sockaddr_t *asa, const char *path);
/* NULL or empty path: a fresh unique path under "/tmp"; a relative path is made absolute with
 * the working directory. More than 107 characters gives KVO_ERR_TRUNCATED. */
kvo_error_t kvo_sockaddr_set_unix_path(kvo_sockaddr_t *asa, const char *path);
kvo_error_t kvo_sockaddr_set_port(kvo_sockaddr_t *asa, uint16_t port);

/* A unique path "<prefix>/sXXXXXX": an empty placeholder file is left in place to reserve the
 * name (binding a local socket to it replaces it). */
kvo_error_t kvo_get_prefixed_unique_unix_path(const char *prefix, char *buf, size_t len);
kvo_error_t kvo_get_unique_unix_path(char *buf, size_t len);

const char *kvo_sockaddr_unix_path(const kvo_sockaddr_t *asa);
kvo_bool_t kvo_inaddr_is_multicast(uint32_t addr);
kvo_bool_t kvo_sockaddr_is_multicast(const kvo_sockaddr_t *asa);
kvo_bool_t kvo_sockaddr_is_zero_addr(const kvo_sockaddr_t *asa);
kvo_bool_t kvo_sockaddr_is_loopback(const kvo_sockaddr_t *asa);
kvo_bool_t kvo_sockaddr_is_local(const kvo_sockaddr_t *asa);
uint16_t kvo_sockaddr_port(const kvo_sockaddr_t *asa);
uint16_t kvo_sockaddr_port_netorder(const kvo_sockaddr_t *asa);
/* Same family and, for IPv4, same port and address; for local addresses the same path. */
kvo_bool_t kvo_sockaddr_equal(const kvo_sockaddr_t *sa1, const kvo_sockaddr_t *sa2);
/* Both IPv4 with the same address; ports are ignored. */
kvo_bool_t kvo_sockaddr_addr_equal(const kvo_sockaddr_t *sa1, const kvo_sockaddr_t *sa2);

char *kvo_sockaddr_host_str(const kvo_sockaddr_t *asa, char *buf, size_t len);
/* "192.168.1.5:4440 (len=16)" for IPv4, the path for a local address. */
char *kvo_sockaddr_to_string(const kvo_sockaddr_t *asa, char *buf, size_t len);
kvo_error_t kvo_inet_aton(const char *text, uint32_t *addr);
/* NULL when len is below KVO_INET_ADDRSTRLEN. */
char *kvo_inet_ntoa(uint32_t addr, char *buf, size_t len);

kvo_error_t kvo_inet_get_host_name(char *name, size_t len);
kvo_error_t kvo_inet_get_host_name_2(char *name, size_t *len);
kvo_error_t kvo_inet_get_default_device_name(char *name, size_t *len);

#ifdef __cplusplus
}
#endif

#endif
