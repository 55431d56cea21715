/* Result codes of the library and the conversion of operating-system errors. */
#ifndef KVO_ERROR_H
#define KVO_ERROR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t kvo_error_t;
typedef uint32_t kvo_system_error_t;
typedef uint32_t kvo_bool_t;

enum {
    KVO_SUCCESS = 0,
    KVO_ERR_DONE = 1,
    KVO_ERR_SYSTEM = 2,
    KVO_ERR_INVALIDPARAMETER = 3,
    KVO_ERR_INVALIDDATA = 4,
    KVO_ERR_INVALIDSTATE = 5,
    KVO_ERR_NOMEMORY = 6,
    KVO_ERR_INTERRUPTED = 7,
    KVO_ERR_TRUNCATED = 8,
    KVO_ERR_NOTSUPPORTED = 9,
    KVO_ERR_TIMEDOUT = 10,
    KVO_ERR_NOTFOUND = 11,
    KVO_ERR_DNSSDFAIL = 12,
    KVO_ERR_RANGE = 13,
    KVO_ERR_POLICY = 14,
    KVO_ERR_VERSION = 15,
    KVO_ERR_CANCELLED = 16,
    KVO_ERR_CLOSING = 17,
    KVO_ERR_ACCES = 18,
    KVO_ERR_ADDRINUSE = 19,
    KVO_ERR_ADDRNOTAVAIL = 20,
    KVO_ERR_AFNOSUPPORT = 21,
    KVO_ERR_ALREADY = 22,
    KVO_ERR_BADF = 23,
    KVO_ERR_CONNABORTED = 24,
    KVO_ERR_CONNREFUSED = 25,
    KVO_ERR_CONNRESET = 26,
    KVO_ERR_DESTADDRREQ = 27,
    KVO_ERR_FAULT = 28,
    KVO_ERR_HOSTUNREACH = 29,
    KVO_ERR_INPROGRESS = 30,
    KVO_ERR_ISCONN = 31,
    KVO_ERR_MFILE = 32,
    KVO_ERR_MSGSIZE = 33,
    KVO_ERR_NETDOWN = 34,
    KVO_ERR_NETRESET = 35,
    KVO_ERR_NETUNREACH = 36,
    KVO_ERR_NOBUFS = 37,
    KVO_ERR_NODATA = 38,
    KVO_ERR_NODEV = 39,
    KVO_ERR_NOPROTOOPT = 40,
    KVO_ERR_NORECOVERY = 41,
    KVO_ERR_NOTCONN = 42,
    KVO_ERR_NOTINITIALISED = 43,
    KVO_ERR_NOTSOCK = 44,
    KVO_ERR_PROTONOSUPPORT = 45,
    KVO_ERR_PROTOTYPE = 46,
    KVO_ERR_SHUTDOWN = 47,
    KVO_ERR_SOCKTNOSUPPORT = 48,
    KVO_ERR_TRYAGAIN = 49,
    KVO_ERR_NOTRUNNING = 50,
    KVO_ERR_BANDWIDTH_EXCEEDED = 51,
    KVO_ERR_NOT_READY = 52,
    KVO_ERR_DATATOOLONG = 53,
    KVO_NUM_ERRORS = 54
};

#define KVO_ENV_ERROR_STRLEN 512
typedef char kvo_errbuf_t[KVO_ENV_ERROR_STRLEN + 1];

typedef struct kvo_error_map {
    kvo_error_t err;
    const char *name;
    const char *desc;
} kvo_error_map_t;

typedef struct kvo_system_error_map {
    kvo_error_t kvo;
    kvo_system_error_t sys;
} kvo_system_error_map_t;

typedef struct kvo_string_table_entry {
    uint32_t value;
    const char *string;
    const char *comment;
} kvo_string_table_entry_t;

const char *kvo_error_get_name(kvo_error_t error);
const char *kvo_error_get_description(kvo_error_t error);

/* Renders a code into errbuf and returns errbuf. For KVO_ERR_SYSTEM the text is that of the
 * operating-system error captured when the failure was converted on this thread (see
 * kvo_error_from_system_error), so a log call in between cannot change it. */
char *kvo_error_message(kvo_error_t error, kvo_errbuf_t errbuf);

/* Converts an errno value; a value without a row gives KVO_ERR_SYSTEM and is remembered for
 * rendering. */
kvo_error_t kvo_error_from_system_error(kvo_system_error_t error);

/* The operating-system error behind the last KVO_ERR_SYSTEM produced on this thread (0 if none). */
kvo_system_error_t kvo_error_get_last_system_error(void);

kvo_system_error_t kvo_system_error_get_last(void);
const char *kvo_system_error_get_description(kvo_system_error_t error);

uint32_t kvo_string_table_get_value_for_string_ci(const kvo_string_table_entry_t *table, const char *string);
uint32_t kvo_string_table_get_value_for_string_cs(const kvo_string_table_entry_t *table, const char *string);
const char *kvo_string_table_get_string_for_value(const kvo_string_table_entry_t *table, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
