// Result codes: names, descriptions, rendering and the errno table.
#include "kvo_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

const kvo_error_map_t error_table[] = {
    {KVO_SUCCESS, "SUCCESS", "success"},
    {KVO_ERR_DONE, "DONE", "operation done"},
    {KVO_ERR_SYSTEM, "SYSTEM", "system-specific error"},
    {KVO_ERR_INVALIDPARAMETER, "INVALIDPARAMETER", "invalid parameter"},
    {KVO_ERR_INVALIDDATA, "INVALIDDATA", "invalid data"},
    {KVO_ERR_INVALIDSTATE, "INVALIDSTATE", "invalid state"},
    {KVO_ERR_NOMEMORY, "NOMEMORY", "out of memory"},
    {KVO_ERR_INTERRUPTED, "INTERRUPTED", "interrupted"},
    {KVO_ERR_TRUNCATED, "TRUNCATED", "message truncated"},
    {KVO_ERR_NOTSUPPORTED, "NOTSUPPORTED", "operation not supported"},
    {KVO_ERR_TIMEDOUT, "TIMEDOUT", "operation timed out"},
    {KVO_ERR_NOTFOUND, "NOTFOUND", "object or item not found"},
    {KVO_ERR_DNSSDFAIL, "DNSSDFAIL", "DNS-SD system failed"},
    {KVO_ERR_RANGE, "RANGE", "data out of range"},
    {KVO_ERR_POLICY, "POLICY", "administrative policy violation"},
    {KVO_ERR_VERSION, "VERSION", "unsupported version"},
    {KVO_ERR_CANCELLED, "CANCELLED", "operation was cancelled"},
    {KVO_ERR_CLOSING, "CLOSING", "resource is closing"},
    {KVO_ERR_ACCES, "ACCES", "access"},
    {KVO_ERR_ADDRINUSE, "ADDRINUSE", "address in use"},
    {KVO_ERR_ADDRNOTAVAIL, "ADDRNOTAVAIL", "address not available"},
    {KVO_ERR_AFNOSUPPORT, "AFNOSUPPORT", "address family not supported"},
    {KVO_ERR_ALREADY, "ALREADY", "operation already in progress"},
    {KVO_ERR_BADF, "BADF", "bad file"},
    {KVO_ERR_CONNABORTED, "CONNABORTED", "connection aborted"},
    {KVO_ERR_CONNREFUSED, "CONNREFUSED", "connection refused"},
    {KVO_ERR_CONNRESET, "CONNRESET", "connection reset"},
    {KVO_ERR_DESTADDRREQ, "DESTADDRREQ", "destination address required"},
    {KVO_ERR_FAULT, "FAULT", "fault"},
    {KVO_ERR_HOSTUNREACH, "HOSTUNREACH", "host unreachable"},
    {KVO_ERR_INPROGRESS, "INPROGRESS", "operation in progress"},
    {KVO_ERR_ISCONN, "ISCONN", "socket already connected"},
    {KVO_ERR_MFILE, "MFILE", "too many open files"},
    {KVO_ERR_MSGSIZE, "MSGSIZE", "message too long"},
    {KVO_ERR_NETDOWN, "NETDOWN", "network down"},
    {KVO_ERR_NETRESET, "NETRESET", "network reset"},
    {KVO_ERR_NETUNREACH, "NETUNREACH", "network unreachable"},
    {KVO_ERR_NOBUFS, "NOBUFS", "no buffers"},
    {KVO_ERR_NODATA, "NODATA", "no data"},
    {KVO_ERR_NODEV, "NODEV", "no such device"},
    {KVO_ERR_NOPROTOOPT, "NOPROTOOPT", "protocol not available"},
    {KVO_ERR_NORECOVERY, "NORECOVERY", "non-recoverable error"},
    {KVO_ERR_NOTCONN, "NOTCONN", "not connected"},
    {KVO_ERR_NOTINITIALISED, "NOTINITIALISED", "not initialised"},
    {KVO_ERR_NOTSOCK, "NOTSOCK", "not a socket"},
    {KVO_ERR_PROTONOSUPPORT, "PROTONOSUPPORT", "unsupported protocol"},
    {KVO_ERR_PROTOTYPE, "PROTOTYPE", "wrong protocol type for socket"},
    {KVO_ERR_SHUTDOWN, "SHUTDOWN", "socket has shut down"},
    {KVO_ERR_SOCKTNOSUPPORT, "SOCKTNOSUPPORT", "socket type not supported"},
    {KVO_ERR_TRYAGAIN, "TRYAGAIN", "try again"},
    {KVO_ERR_NOTRUNNING, "NOTRUNNING", "not running"},
    {KVO_ERR_BANDWIDTH_EXCEEDED, "BANDWIDTH_EXCEEDED", "bandwidth exceeded"},
    {KVO_ERR_NOT_READY, "NOT_READY", "not ready"},
    {KVO_ERR_DATATOOLONG, "DATATOOLONG", "data too long"},
    {KVO_NUM_ERRORS, nullptr, nullptr},
};
static_assert(sizeof error_table / sizeof error_table[0] == KVO_NUM_ERRORS + 1);

// Searched in order; the first matching row wins.
const kvo_system_error_map_t system_error_table[] = {
    {KVO_ERR_INVALIDPARAMETER, EINVAL},
    {KVO_ERR_NOMEMORY, ENOMEM},
    {KVO_ERR_INTERRUPTED, EINTR},
    {KVO_ERR_NOTSUPPORTED, ENOTSUP},
    {KVO_ERR_TIMEDOUT, ETIMEDOUT},
    {KVO_ERR_TIMEDOUT, EAGAIN},
    {KVO_ERR_NOTFOUND, ENOENT},
    {KVO_ERR_RANGE, ERANGE},
    {KVO_ERR_ACCES, EPERM},
    {KVO_ERR_ACCES, EACCES},
    {KVO_ERR_ADDRINUSE, EADDRINUSE},
    {KVO_ERR_ADDRNOTAVAIL, EADDRNOTAVAIL},
    {KVO_ERR_AFNOSUPPORT, EAFNOSUPPORT},
    {KVO_ERR_ALREADY, EALREADY},
    {KVO_ERR_ALREADY, EEXIST},
    {KVO_ERR_BADF, EBADF},
    {KVO_ERR_CONNABORTED, ECONNABORTED},
    {KVO_ERR_CONNREFUSED, ECONNREFUSED},
    {KVO_ERR_CONNRESET, ECONNRESET},
    {KVO_ERR_DESTADDRREQ, EDESTADDRREQ},
    {KVO_ERR_FAULT, EFAULT},
    {KVO_ERR_HOSTUNREACH, EHOSTUNREACH},
    {KVO_ERR_INPROGRESS, EINPROGRESS},
    {KVO_ERR_ISCONN, EISCONN},
    {KVO_ERR_MFILE, EMFILE},
    {KVO_ERR_MSGSIZE, EMSGSIZE},
    {KVO_ERR_NETDOWN, ENETDOWN},
    {KVO_ERR_NETRESET, ENETRESET},
    {KVO_ERR_NETUNREACH, ENETUNREACH},
    {KVO_ERR_NOBUFS, ENOBUFS},
    {KVO_ERR_NODATA, ENODATA},
    {KVO_ERR_NODEV, ENODEV},
    {KVO_ERR_NOPROTOOPT, ENOPROTOOPT},
    {KVO_ERR_NOTCONN, ENOTCONN},
    {KVO_ERR_NOTSOCK, ENOTSOCK},
    {KVO_ERR_PROTONOSUPPORT, EPROTONOSUPPORT},
    {KVO_ERR_PROTOTYPE, EPROTOTYPE},
    {KVO_ERR_SHUTDOWN, ESHUTDOWN},
    {KVO_ERR_SOCKTNOSUPPORT, ESOCKTNOSUPPORT},
    {KVO_ERR_DATATOOLONG, ENAMETOOLONG},
};

// The errno behind the last KVO_ERR_SYSTEM of this thread, so that rendering does not depend on
// errno surviving until then.
thread_local kvo_system_error_t last_system_error = 0;

const kvo_error_map_t *find_error(kvo_error_t error)
{
    return error < KVO_NUM_ERRORS ? &error_table[error] : nullptr;
}

const char *or_null(const char *s)
{
    return s ? s : "(null)";
}

} // namespace

extern "C" {

const char *kvo_error_get_name(kvo_error_t error)
{
    const kvo_error_map_t *row = find_error(error);
    return row ? row->name : nullptr;
}

const char *kvo_error_get_description(kvo_error_t error)
{
    const kvo_error_map_t *row = find_error(error);
    return row ? row->desc : nullptr;
}

char *kvo_error_message(kvo_error_t error, kvo_errbuf_t errbuf)
{
    if (!errbuf)
        return errbuf;
    if (error == KVO_SUCCESS) {
        snprintf(errbuf, KVO_ENV_ERROR_STRLEN + 1, "%s", "success");
    } else if (error == KVO_ERR_SYSTEM) {
        kvo_system_error_t sys = last_system_error ? last_system_error : kvo_system_error_get_last();
        snprintf(errbuf, KVO_ENV_ERROR_STRLEN + 1, "System error: %s: (0x%04x)",
                 or_null(kvo_system_error_get_description(sys)), (unsigned)sys);
    } else {
        snprintf(errbuf, KVO_ENV_ERROR_STRLEN + 1, "%s: (0x%04x=%s)",
                 or_null(kvo_error_get_description(error)), (unsigned)error,
                 or_null(kvo_error_get_name(error)));
    }
    return errbuf;
}

kvo_error_t kvo_error_from_system_error(kvo_system_error_t error)
{
    if (error == 0)
        return KVO_SUCCESS;
    for (const auto &row : system_error_table) {
        if (row.sys == error)
            return row.kvo;
    }
    last_system_error = error;
    return KVO_ERR_SYSTEM;
}

kvo_system_error_t kvo_error_get_last_system_error(void)
{
    return last_system_error;
}

kvo_system_error_t kvo_system_error_get_last(void)
{
    return static_cast<kvo_system_error_t>(errno);
}

const char *kvo_system_error_get_description(kvo_system_error_t error)
{
    // strerror's static buffer is not thread-safe; strerrordesc_np returns constant text.
    const char *desc = strerrordesc_np(static_cast<int>(error));
    return desc ? desc : "Unknown error";
}

uint32_t kvo_string_table_get_value_for_string_ci(const kvo_string_table_entry_t *table, const char *string)
{
    if (!table || !string)
        return 0;
    for (; table->string; ++table) {
        if (strcasecmp(table->string, string) == 0)
            return table->value;
    }
    return 0;
}

uint32_t kvo_string_table_get_value_for_string_cs(const kvo_string_table_entry_t *table, const char *string)
{
    if (!table || !string)
        return 0;
    for (; table->string; ++table) {
        if (strcmp(table->string, string) == 0)
            return table->value;
    }
    return 0;
}

const char *kvo_string_table_get_string_for_value(const kvo_string_table_entry_t *table, uint32_t value)
{
    if (!table)
        return nullptr;
    for (; table->string; ++table) {
        if (table->value == value)
            return table->string;
    }
    return nullptr;
}

} // extern "C"
