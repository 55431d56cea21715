/* The result codes as a C program sees them: the header compiles as C, and every enumerator is
 * listed here by its name in code order, for the C++ test to check each value. */
#include <stddef.h>

#include "kvo_error.h"

_Static_assert(KVO_NUM_ERRORS == 54, "54 codes, 0 to 53");

const kvo_error_t kvo_error_c_enumerators[] = {
    KVO_SUCCESS,
    KVO_ERR_DONE,
    KVO_ERR_SYSTEM,
    KVO_ERR_INVALIDPARAMETER,
    KVO_ERR_INVALIDDATA,
    KVO_ERR_INVALIDSTATE,
    KVO_ERR_NOMEMORY,
    KVO_ERR_INTERRUPTED,
    KVO_ERR_TRUNCATED,
    KVO_ERR_NOTSUPPORTED,
    KVO_ERR_TIMEDOUT,
    KVO_ERR_NOTFOUND,
    KVO_ERR_DNSSDFAIL,
    KVO_ERR_RANGE,
    KVO_ERR_POLICY,
    KVO_ERR_VERSION,
    KVO_ERR_CANCELLED,
    KVO_ERR_CLOSING,
    KVO_ERR_ACCES,
    KVO_ERR_ADDRINUSE,
    KVO_ERR_ADDRNOTAVAIL,
    KVO_ERR_AFNOSUPPORT,
    KVO_ERR_ALREADY,
    KVO_ERR_BADF,
    KVO_ERR_CONNABORTED,
    KVO_ERR_CONNREFUSED,
    KVO_ERR_CONNRESET,
    KVO_ERR_DESTADDRREQ,
    KVO_ERR_FAULT,
    KVO_ERR_HOSTUNREACH,
    KVO_ERR_INPROGRESS,
    KVO_ERR_ISCONN,
    KVO_ERR_MFILE,
    KVO_ERR_MSGSIZE,
    KVO_ERR_NETDOWN,
    KVO_ERR_NETRESET,
    KVO_ERR_NETUNREACH,
    KVO_ERR_NOBUFS,
    KVO_ERR_NODATA,
    KVO_ERR_NODEV,
    KVO_ERR_NOPROTOOPT,
    KVO_ERR_NORECOVERY,
    KVO_ERR_NOTCONN,
    KVO_ERR_NOTINITIALISED,
    KVO_ERR_NOTSOCK,
    KVO_ERR_PROTONOSUPPORT,
    KVO_ERR_PROTOTYPE,
    KVO_ERR_SHUTDOWN,
    KVO_ERR_SOCKTNOSUPPORT,
    KVO_ERR_TRYAGAIN,
    KVO_ERR_NOTRUNNING,
    KVO_ERR_BANDWIDTH_EXCEEDED,
    KVO_ERR_NOT_READY,
    KVO_ERR_DATATOOLONG,
};

const size_t kvo_error_c_enumerator_count =
    sizeof kvo_error_c_enumerators / sizeof kvo_error_c_enumerators[0];
