/* Result codes of the library and the conversion of operating-system errors. */
#ifndef KVO_ERROR_H
#define KVO_ERROR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fixes one set of numeric result codes for the whole library and declares the calls that turn
   them into text. A single list of codes is expanded through a macro into enumerators, so a code's
   number and its name come from one row. A failing system call takes a second path: its errno
   value is fetched, then converted to a library code or described directly. Both kinds of number
   are plain 32-bit integers that convert silently into each other, so callers must keep track of
   which kind they hold. General string tables, searchable in both directions, complete the set. */
typedef uint32_t kvo_error_t;
/* Holds errno numbers, a separate numbering from kvo_error_t: 11 is KVO_ERR_NOTFOUND as a library
   code, but EAGAIN as an errno on Linux. Convert before comparing or returning one as the other. */
typedef uint32_t kvo_system_error_t;
/* An integer, not a C bool: any non-zero value counts as true, so test it for zero rather than
   comparing it with 1. Assigning a wider integer keeps the low 32 bits only, so 0x100000000 would
   become false. */
typedef uint32_t kvo_bool_t;

/* Every result code once: X(prefix, suffix, value, description) makes the enumerator prefix##suffix
 * with its value, and the suffix is the code's name ("NOTFOUND" for KVO_ERR_NOTFOUND). Values run
 * from 0 without gaps, in this order; KVO_NUM_ERRORS follows the last. */
#define KVO_ERROR_CODES(X)                                                                                   \
    X(KVO_, SUCCESS, 0, "success")                                                                           \
    X(KVO_ERR_, DONE, 1, "operation done")                                                                   \
    X(KVO_ERR_, SYSTEM, 2, "system-specific error")                                                          \
    X(KVO_ERR_, INVALIDPARAMETER, 3, "invalid parameter")                                                    \
    X(KVO_ERR_, INVALIDDATA, 4, "invalid data")                                                              \
    X(KVO_ERR_, INVALIDSTATE, 5, "invalid state")                                                            \
    X(KVO_ERR_, NOMEMORY, 6, "out of memory")                                                                \
    X(KVO_ERR_, INTERRUPTED, 7, "interrupted")                                                               \
    X(KVO_ERR_, TRUNCATED, 8, "message truncated")                                                           \
    X(KVO_ERR_, NOTSUPPORTED, 9, "operation not supported")                                                  \
    X(KVO_ERR_, TIMEDOUT, 10, "operation timed out")                                                         \
    X(KVO_ERR_, NOTFOUND, 11, "object or item not found")                                                    \
    X(KVO_ERR_, DNSSDFAIL, 12, "DNS-SD system failed")                                                       \
    X(KVO_ERR_, RANGE, 13, "data out of range")                                                              \
    X(KVO_ERR_, POLICY, 14, "administrative policy violation")                                               \
    X(KVO_ERR_, VERSION, 15, "unsupported version")                                                          \
    X(KVO_ERR_, CANCELLED, 16, "operation was cancelled")                                                    \
    X(KVO_ERR_, CLOSING, 17, "resource is closing")                                                          \
    X(KVO_ERR_, ACCES, 18, "access")                                                                         \
    X(KVO_ERR_, ADDRINUSE, 19, "address in use")                                                             \
    X(KVO_ERR_, ADDRNOTAVAIL, 20, "address not available")                                                   \
    X(KVO_ERR_, AFNOSUPPORT, 21, "address family not supported")                                             \
    X(KVO_ERR_, ALREADY, 22, "operation already in progress")                                                \
    X(KVO_ERR_, BADF, 23, "bad file")                                                                        \
    X(KVO_ERR_, CONNABORTED, 24, "connection aborted")                                                       \
    X(KVO_ERR_, CONNREFUSED, 25, "connection refused")                                                       \
    X(KVO_ERR_, CONNRESET, 26, "connection reset")                                                           \
    X(KVO_ERR_, DESTADDRREQ, 27, "destination address required")                                             \
    X(KVO_ERR_, FAULT, 28, "fault")                                                                          \
    X(KVO_ERR_, HOSTUNREACH, 29, "host unreachable")                                                         \
    X(KVO_ERR_, INPROGRESS, 30, "operation in progress")                                                     \
    X(KVO_ERR_, ISCONN, 31, "socket already connected")                                                      \
    X(KVO_ERR_, MFILE, 32, "too many open files")                                                            \
    X(KVO_ERR_, MSGSIZE, 33, "message too long")                                                             \
    X(KVO_ERR_, NETDOWN, 34, "network down")                                                                 \
    X(KVO_ERR_, NETRESET, 35, "network reset")                                                               \
    X(KVO_ERR_, NETUNREACH, 36, "network unreachable")                                                       \
    X(KVO_ERR_, NOBUFS, 37, "no buffers")                                                                    \
    X(KVO_ERR_, NODATA, 38, "no data")                                                                       \
    X(KVO_ERR_, NODEV, 39, "no such device")                                                                 \
    X(KVO_ERR_, NOPROTOOPT, 40, "protocol not available")                                                    \
    X(KVO_ERR_, NORECOVERY, 41, "non-recoverable error")                                                     \
    X(KVO_ERR_, NOTCONN, 42, "not connected")                                                                \
    X(KVO_ERR_, NOTINITIALISED, 43, "not initialised")                                                       \
    X(KVO_ERR_, NOTSOCK, 44, "not a socket")                                                                 \
    X(KVO_ERR_, PROTONOSUPPORT, 45, "unsupported protocol")                                                  \
    X(KVO_ERR_, PROTOTYPE, 46, "wrong protocol type for socket")                                             \
    X(KVO_ERR_, SHUTDOWN, 47, "socket has shut down")                                                        \
    X(KVO_ERR_, SOCKTNOSUPPORT, 48, "socket type not supported")                                             \
    X(KVO_ERR_, TRYAGAIN, 49, "try again")                                                                   \
    X(KVO_ERR_, NOTRUNNING, 50, "not running")                                                               \
    X(KVO_ERR_, BANDWIDTH_EXCEEDED, 51, "bandwidth exceeded")                                                \
    X(KVO_ERR_, NOT_READY, 52, "not ready")                                                                  \
    X(KVO_ERR_, DATATOOLONG, 53, "data too long")

/* Turns a row such as X(KVO_ERR_, NOTFOUND, 11, ...) into "KVO_ERR_NOTFOUND = 11," and drops the
   description. The comma belongs to the expansion, since the list itself puts nothing between its
   rows. */
#define KVO_ERROR__ENUMERATOR(prefix, suffix, value, description) prefix##suffix = value,
/* The enum has no tag because codes travel as kvo_error_t; a switch over such a value therefore
   gets no compiler warning for a code it leaves out. */
enum {
    /* KVO_NUM_ERRORS has no value of its own and becomes the last row's plus one: 53 gives 54. A
       code is thus in range when it is below KVO_NUM_ERRORS, which holds only while new rows are
       appended with the next number. */
    KVO_ERROR_CODES(KVO_ERROR__ENUMERATOR) KVO_NUM_ERRORS
};
#undef KVO_ERROR__ENUMERATOR

/* Counts characters without the terminating zero, for which the buffer type adds one byte: 513 in
   all. */
#define KVO_ENV_ERROR_STRLEN 512
/* As a function parameter this array type becomes a plain char pointer, so sizeof there yields the
   pointer's size and a shorter buffer is accepted without an error. Declare buffers with this type
   and take bounds from KVO_ENV_ERROR_STRLEN. */
typedef char kvo_errbuf_t[KVO_ENV_ERROR_STRLEN + 1];

/* Ties a code to its two texts, the same three items a row of KVO_ERROR_CODES supplies: 11,
   "NOTFOUND", "object or item not found". */
typedef struct kvo_error_map {
    kvo_error_t err;
    const char *name;
    const char *desc;
} kvo_error_map_t;

/* The library code comes first and the errno value second; both are 32-bit integers, so a swapped
   initializer compiles unnoticed. */
typedef struct kvo_system_error_map {
    kvo_error_t kvo;
    kvo_system_error_t sys;
} kvo_system_error_map_t;

/* The lookups receive a bare pointer to the first entry and no length, so a table has to mark its
   own end. */
typedef struct kvo_string_table_entry {
    uint32_t value;
    const char *string;
    const char *comment;
} kvo_string_table_entry_t;

const char *kvo_error_get_name(kvo_error_t error);
/* The listed text for KVO_ERR_SYSTEM is only the generic "system-specific error";
   kvo_error_message gives the actual cause. */
const char *kvo_error_get_description(kvo_error_t error);

/* Renders a code into errbuf and returns errbuf. For KVO_ERR_SYSTEM the text is that of errno as
 * it stands now: render right after the failure, before anything else can change errno. */
char *kvo_error_message(kvo_error_t error, kvo_errbuf_t errbuf);

/* Converts an errno value; a value without a row gives KVO_ERR_SYSTEM. */
kvo_error_t kvo_error_from_system_error(kvo_system_error_t error);

/* Call it directly after the failing operation, because a later library call may overwrite errno. */
kvo_system_error_t kvo_system_error_get_last(void);
/* Expects an errno value; a kvo_error_t passed by mistake compiles and is taken as an unrelated
   error. */
const char *kvo_system_error_get_description(kvo_system_error_t error);

/* The result has no separate failure signal, and every uint32_t could be an entry's value. */
uint32_t kvo_string_table_get_value_for_string_ci(const kvo_string_table_entry_t *table, const char *string);
uint32_t kvo_string_table_get_value_for_string_cs(const kvo_string_table_entry_t *table, const char *string);
/* When two entries share a value only one string can come back, so string to value and back need
   not return the original. */
const char *kvo_string_table_get_string_for_value(const kvo_string_table_entry_t *table, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
