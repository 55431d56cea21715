// Unit tests of result codes and their rendering.
#include "kvo_error.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

extern "C" {
// Compares the result codes with tables written out by hand: names, descriptions, full messages
// and the mapping from errno. The enumerators come from an array built by a C source, so their
// values are checked as C sees them, while the rows here use plain numbers. Messages for ordinary
// codes follow one pattern; success and system errors have forms of their own and get separate
// tests. The last test covers the string table lookups.
extern const kvo_error_t kvo_error_c_enumerators[];
// Needed because the array is declared without a bound here, so sizeof cannot give its length.
extern const size_t kvo_error_c_enumerator_count;
}

namespace {

// One expected result: the number, the name without its prefix, and the description.
struct ErrorRow {
    kvo_error_t code;
    const char *name;
    const char *desc;
};

// Codes are literals, not enumerators, so renumbering the header makes a row fail instead of
// moving along with it.
const ErrorRow kRows[] = {
    {0, "SUCCESS", "success"},
    {1, "DONE", "operation done"},
    {2, "SYSTEM", "system-specific error"},
    {3, "INVALIDPARAMETER", "invalid parameter"},
    {4, "INVALIDDATA", "invalid data"},
    {5, "INVALIDSTATE", "invalid state"},
    {6, "NOMEMORY", "out of memory"},
    {7, "INTERRUPTED", "interrupted"},
    {8, "TRUNCATED", "message truncated"},
    {9, "NOTSUPPORTED", "operation not supported"},
    {10, "TIMEDOUT", "operation timed out"},
    {11, "NOTFOUND", "object or item not found"},
    {12, "DNSSDFAIL", "DNS-SD system failed"},
    {13, "RANGE", "data out of range"},
    {14, "POLICY", "administrative policy violation"},
    {15, "VERSION", "unsupported version"},
    {16, "CANCELLED", "operation was cancelled"},
    {17, "CLOSING", "resource is closing"},
    {18, "ACCES", "access"},
    {19, "ADDRINUSE", "address in use"},
    {20, "ADDRNOTAVAIL", "address not available"},
    {21, "AFNOSUPPORT", "address family not supported"},
    {22, "ALREADY", "operation already in progress"},
    {23, "BADF", "bad file"},
    {24, "CONNABORTED", "connection aborted"},
    {25, "CONNREFUSED", "connection refused"},
    {26, "CONNRESET", "connection reset"},
    {27, "DESTADDRREQ", "destination address required"},
    {28, "FAULT", "fault"},
    {29, "HOSTUNREACH", "host unreachable"},
    {30, "INPROGRESS", "operation in progress"},
    {31, "ISCONN", "socket already connected"},
    {32, "MFILE", "too many open files"},
    {33, "MSGSIZE", "message too long"},
    {34, "NETDOWN", "network down"},
    {35, "NETRESET", "network reset"},
    {36, "NETUNREACH", "network unreachable"},
    {37, "NOBUFS", "no buffers"},
    {38, "NODATA", "no data"},
    {39, "NODEV", "no such device"},
    {40, "NOPROTOOPT", "protocol not available"},
    {41, "NORECOVERY", "non-recoverable error"},
    {42, "NOTCONN", "not connected"},
    {43, "NOTINITIALISED", "not initialised"},
    {44, "NOTSOCK", "not a socket"},
    {45, "PROTONOSUPPORT", "unsupported protocol"},
    {46, "PROTOTYPE", "wrong protocol type for socket"},
    {47, "SHUTDOWN", "socket has shut down"},
    {48, "SOCKTNOSUPPORT", "socket type not supported"},
    {49, "TRYAGAIN", "try again"},
    {50, "NOTRUNNING", "not running"},
    {51, "BANDWIDTH_EXCEEDED", "bandwidth exceeded"},
    {52, "NOT_READY", "not ready"},
    {53, "DATATOOLONG", "data too long"},
};

TEST(KvoError, TableHasEveryCodeWithNameAndDescription)
{
    // A code added to the header without a row here stops the build; a row too many does so too.
    static_assert(sizeof kRows / sizeof kRows[0] == KVO_NUM_ERRORS);
    for (const auto &row : kRows) {
        SCOPED_TRACE(row.code);
        EXPECT_STREQ(kvo_error_get_name(row.code), row.name);
        EXPECT_STREQ(kvo_error_get_description(row.code), row.desc);
        // These two do not follow the common pattern: success has no suffix, and the system text
        // depends on errno.
        if (row.code == KVO_SUCCESS || row.code == KVO_ERR_SYSTEM)
            continue;
        kvo_errbuf_t buf;
        char expected[256];
        // Row 22, for example, gives "operation already in progress: (0x0016=ALREADY)".
        snprintf(expected, sizeof expected, "%s: (0x%04x=%s)", row.desc, row.code, row.name);
        EXPECT_STREQ(kvo_error_message(row.code, buf), expected);
    }
    // The codes end at 53, so KVO_NUM_ERRORS itself is the first value without a name.
    EXPECT_EQ(kvo_error_get_name(KVO_NUM_ERRORS), nullptr);
    EXPECT_EQ(kvo_error_get_description(1000), nullptr);
}

// Each enumerator, by its name and as a C program reads the header, has its code's value.
TEST(KvoError, EnumeratorsAsCSeesThem)
{
    // Must be an ASSERT: the loop below indexes by this count, and comparing with i means anything
    // only if the list is complete.
    ASSERT_EQ(kvo_error_c_enumerator_count, static_cast<size_t>(KVO_NUM_ERRORS));
    for (size_t i = 0; i < kvo_error_c_enumerator_count; ++i)
        EXPECT_EQ(kvo_error_c_enumerators[i], i);
    // Pins the number itself, since the checks against KVO_NUM_ERRORS would follow a changed
    // header.
    EXPECT_EQ(KVO_NUM_ERRORS, 54);
}

TEST(KvoError, MessageForms)
{
    kvo_errbuf_t buf;
    EXPECT_STREQ(kvo_error_message(KVO_SUCCESS, buf), "success");
    EXPECT_STREQ(kvo_error_message(KVO_ERR_NOTFOUND, buf), "object or item not found: (0x000b=NOTFOUND)");
    // The code is printed in hex: 53 is 3 * 16 + 5, hence 0x0035.
    EXPECT_STREQ(kvo_error_message(KVO_ERR_DATATOOLONG, buf), "data too long: (0x0035=DATATOOLONG)");
    // A code outside the table renders the literal "(null)" rather than passing NULL to printf.
    EXPECT_STREQ(kvo_error_message(1000, buf), "(null): (0x03e8=(null))");
}

// Builds the expected text for an errno value. EIO, which is 5 on Linux, gives "System error:
// Input/output error: (0x0005)". It returns a string because the local array ends with the call.
std::string system_text(int sys)
{
    char text[128];
    snprintf(text, sizeof text, "System error: %s: (0x%04x)", kvo_system_error_get_description(sys), sys);
    return text;
}

// KVO_ERR_SYSTEM carries no errno of its own: the text is that of the failure being reported,
// errno as it stands when rendered, never that of an older conversion.
TEST(KvoError, SystemErrorRendersTheCurrentErrno)
{
    ASSERT_EQ(kvo_error_from_system_error(EIO), KVO_ERR_SYSTEM); // an earlier, unrelated failure
    // Both texts are built before errno is set, because formatting and allocating may change errno
    // themselves.
    const std::string later = system_text(ENOEXEC), earlier = system_text(EIO);
    kvo_errbuf_t buf;
    // Differs from the EIO converted above, so a renderer that remembered the last conversion
    // would produce the wrong text.
    errno = ENOEXEC; // a later failure that returns KVO_ERR_SYSTEM directly
    kvo_error_message(KVO_ERR_SYSTEM, buf);
    EXPECT_EQ(buf, later);
    errno = EIO;
    // Nothing may come between setting errno and this call, since the message reads errno at that
    // moment.
    kvo_error_message(KVO_ERR_SYSTEM, buf);
    EXPECT_EQ(buf, earlier);
    EXPECT_STREQ(kvo_system_error_get_description(EIO), "Input/output error");
    EXPECT_STREQ(kvo_system_error_get_description(4000), "Unknown error 4000");
}

TEST(KvoError, ErrnoConversion)
{
    // Several errno values may share a code: EPERM and EACCES both give ACCES, and EAGAIN gives
    // TIMEDOUT, not TRYAGAIN. On Linux some names are the same number, such as EAGAIN and
    // EWOULDBLOCK; an array accepts such repeats where a switch would not compile. EIO stands for
    // values without a code of their own, which become SYSTEM.
    const struct {
        int sys;
        kvo_error_t code;
    } cases[] = {
        {0, KVO_SUCCESS},
        {EINVAL, KVO_ERR_INVALIDPARAMETER},
        {ENOMEM, KVO_ERR_NOMEMORY},
        {EINTR, KVO_ERR_INTERRUPTED},
        {ENOTSUP, KVO_ERR_NOTSUPPORTED},
        {EOPNOTSUPP, KVO_ERR_NOTSUPPORTED},
        {ETIMEDOUT, KVO_ERR_TIMEDOUT},
        {EAGAIN, KVO_ERR_TIMEDOUT},
        {EWOULDBLOCK, KVO_ERR_TIMEDOUT},
        {ENOENT, KVO_ERR_NOTFOUND},
        {ERANGE, KVO_ERR_RANGE},
        {EPERM, KVO_ERR_ACCES},
        {EACCES, KVO_ERR_ACCES},
        {EADDRINUSE, KVO_ERR_ADDRINUSE},
        {EADDRNOTAVAIL, KVO_ERR_ADDRNOTAVAIL},
        {EAFNOSUPPORT, KVO_ERR_AFNOSUPPORT},
        {EALREADY, KVO_ERR_ALREADY},
        {EEXIST, KVO_ERR_ALREADY},
        {EBADF, KVO_ERR_BADF},
        {ECONNABORTED, KVO_ERR_CONNABORTED},
        {ECONNREFUSED, KVO_ERR_CONNREFUSED},
        {ECONNRESET, KVO_ERR_CONNRESET},
        {EDESTADDRREQ, KVO_ERR_DESTADDRREQ},
        {EFAULT, KVO_ERR_FAULT},
        {EHOSTUNREACH, KVO_ERR_HOSTUNREACH},
        {EINPROGRESS, KVO_ERR_INPROGRESS},
        {EISCONN, KVO_ERR_ISCONN},
        {EMFILE, KVO_ERR_MFILE},
        {EMSGSIZE, KVO_ERR_MSGSIZE},
        {ENETDOWN, KVO_ERR_NETDOWN},
        {ENETRESET, KVO_ERR_NETRESET},
        {ENETUNREACH, KVO_ERR_NETUNREACH},
        {ENOBUFS, KVO_ERR_NOBUFS},
        {ENODATA, KVO_ERR_NODATA},
        {ENODEV, KVO_ERR_NODEV},
        {ENOPROTOOPT, KVO_ERR_NOPROTOOPT},
        {ENOTCONN, KVO_ERR_NOTCONN},
        {ENOTSOCK, KVO_ERR_NOTSOCK},
        {EPROTONOSUPPORT, KVO_ERR_PROTONOSUPPORT},
        {EPROTOTYPE, KVO_ERR_PROTOTYPE},
        {ESHUTDOWN, KVO_ERR_SHUTDOWN},
        {ESOCKTNOSUPPORT, KVO_ERR_SOCKTNOSUPPORT},
        {ENAMETOOLONG, KVO_ERR_DATATOOLONG},
        {EIO, KVO_ERR_SYSTEM},
    };
    for (const auto &c : cases) {
        // Names the failing errno in the output, as the resulting code alone would not identify
        // the row.
        SCOPED_TRACE(c.sys);
        EXPECT_EQ(kvo_error_from_system_error(static_cast<kvo_system_error_t>(c.sys)), c.code);
    }
}

TEST(KvoError, StringTables)
{
    // The entry with a null string ends the table. Its value 0 is also what a failed lookup
    // returns, so a real entry with value 0 could not be told from a miss.
    const kvo_string_table_entry_t table[] = {
        {1, "Alpha", "first"},
        {2, "beta", nullptr},
        {3, "alpha", "shadowed by Alpha in the case-insensitive lookup"},
        {0, nullptr, nullptr},
    };
    // Entries are tried in order, so "Alpha" with 1 wins although "alpha" with 3 would match as
    // well.
    EXPECT_EQ(kvo_string_table_get_value_for_string_ci(table, "ALPHA"), 1u);
    // The exact comparison passes over "Alpha" and reaches the third entry.
    EXPECT_EQ(kvo_string_table_get_value_for_string_cs(table, "alpha"), 3u);
    EXPECT_EQ(kvo_string_table_get_value_for_string_cs(table, "ALPHA"), 0u);
    EXPECT_EQ(kvo_string_table_get_value_for_string_ci(table, "gamma"), 0u);
    EXPECT_STREQ(kvo_string_table_get_string_for_value(table, 2), "beta");
    // A failed lookup by value gives null, unlike the lookups by string, which give 0.
    EXPECT_EQ(kvo_string_table_get_string_for_value(table, 7), nullptr);
}

} // namespace
