// Result codes: names, descriptions, rendering and the errno table.
#include "kvo_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Translates between result codes, their texts and errno values. One list macro is expanded into a
// table indexed by code and checked at compile time, so the getters need no more than a bounds
// check, and the message renderer builds on those getters. Errno values go through a separate
// table that is searched row by row. The string-table lookups at the end are independent of both
// and walk an array of the caller's up to an entry with a null string.
#define ERROR_ROW(prefix, suffix, value, description) {prefix##suffix, #suffix, description},
// Indexed by code: the getters read row `error` directly. The end row closes the table.
constexpr kvo_error_map_t error_table[] = {KVO_ERROR_CODES(ERROR_ROW){KVO_NUM_ERRORS, nullptr, nullptr}};
#undef ERROR_ROW

// Evaluated by the compiler. The loop includes KVO_NUM_ERRORS itself, so the end row is checked as
// well.
constexpr bool rows_in_code_order()
{
    for (kvo_error_t code = 0; code <= KVO_NUM_ERRORS; ++code) {
        if (error_table[code].err != code)
            return false;
    }
    return true;
}
static_assert(sizeof error_table / sizeof error_table[0] == KVO_NUM_ERRORS + 1);
static_assert(rows_in_code_order(), "codes run from 0 without gaps, in the list's order");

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

// The bound is strict: KVO_NUM_ERRORS has a row, but it is the end row with null texts and must
// not be handed out.
const kvo_error_map_t *find_error(kvo_error_t error)
{
    return error < KVO_NUM_ERRORS ? &error_table[error] : nullptr;
}

// Passing a null pointer to %s is undefined in C, so missing texts are replaced before formatting.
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

// Returns the buffer it was given, so the call can stand directly as a printf argument; a null
// buffer comes back as null. The buffer must hold KVO_ENV_ERROR_STRLEN + 1 bytes, and longer text
// is cut off with its terminator kept.
char *kvo_error_message(kvo_error_t error, kvo_errbuf_t errbuf)
{
    if (!errbuf)
        return errbuf;
    if (error == KVO_SUCCESS) {
        snprintf(errbuf, KVO_ENV_ERROR_STRLEN + 1, "%s", "success");
    } else if (error == KVO_ERR_SYSTEM) {
        // The code carries no errno: the failure being reported is the one errno still holds,
        // so callers render right after it.
        const kvo_system_error_t sys = kvo_system_error_get_last();
        // On Linux, ENOENT is 2 and ends in "(0x0002)" after its description.
        snprintf(errbuf, KVO_ENV_ERROR_STRLEN + 1, "System error: %s: (0x%04x)",
                 or_null(kvo_system_error_get_description(sys)), (unsigned)sys);
    } else {
        // A code outside the table still renders, with "(null)" for both texts and its number in
        // hex.
        snprintf(errbuf, KVO_ENV_ERROR_STRLEN + 1, "%s: (0x%04x=%s)",
                 or_null(kvo_error_get_description(error)), (unsigned)error,
                 or_null(kvo_error_get_name(error)));
    }
    return errbuf;
}

// The number of an unlisted errno is lost in KVO_ERR_SYSTEM, so a caller who needs it must keep
// it. Several values may share a code: EPERM and EACCES both give KVO_ERR_ACCES.
kvo_error_t kvo_error_from_system_error(kvo_system_error_t error)
{
    if (error == 0)
        return KVO_SUCCESS;
    for (const auto &row : system_error_table) {
        if (row.sys == error)
            return row.kvo;
    }
    return KVO_ERR_SYSTEM;
}

// errno belongs to the calling thread and later library calls may overwrite it, so read it
// straight after the failure.
kvo_system_error_t kvo_system_error_get_last(void)
{
    return static_cast<kvo_system_error_t>(errno);
}

const char *kvo_system_error_get_description(kvo_system_error_t error)
{
    // glibc's strerror is thread-safe: an unknown number is rendered in a buffer of the thread.
    return strerror(static_cast<int>(error));
}

// A result of 0 means no match, so an entry whose own value is 0 cannot be told from a missing
// one.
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

// With duplicate values the first entry wins. The string returned is the table's own pointer, not
// a copy.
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
