// The console's command line: domain-manager options, console options, the device name, usage.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvo_string_convert.h"
#include "zr_test.h"

namespace {

bool has_prefix(const char *arg, const char *prefix)
{
    return std::strncmp(arg, prefix, std::strlen(prefix)) == 0;
}

void copy_cut(char *dst, size_t size, const char *src, size_t max_chars)
{
    size_t n = std::strlen(src);
    if (n > max_chars)
        n = max_chars;
    if (n >= size)
        n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// A number as atoi (base 10) or strtoul (base 0: C notation) reads it, leading blanks and a '+'
// included, but wholly a number within [min, max]: those calls read "4x" as 4, "x" as 0 (unset) and
// "-1" as the largest value, so the console would use a number it was not given.
bool parse_number(const char *text, int base, uint32_t min, uint32_t max, uint32_t *value)
{
    const char *end = nullptr;
    return kvo_strto_uint32_with_range(text, value, &end, base, max, min) == KVO_SUCCESS && end != text &&
           *end == '\0';
}

bool parse_int(const char *text, int min, int *value)
{
    uint32_t v = 0;
    if (!parse_number(text, 10, static_cast<uint32_t>(min), INT32_MAX, &v))
        return false;
    *value = static_cast<int>(v);
    return true;
}

// The password taken from the environment when none was given on the command line; false when it
// does not fit.
bool password_from_environment(zapi_utils_zdm_config_t *zdm)
{
    const char *pass = std::getenv(ZR_TEST_PASSWORD_ENV);
    if (zdm->password[0] || !pass || !*pass)
        return true;
    if (std::strlen(pass) >= sizeof zdm->password)
        return false;
    std::strcpy(zdm->password, pass);
    return true;
}

// Other local users can read a command line: once copied, the password leaves it.
void blank_password(char *arg)
{
    char *value = std::strchr(arg, '=');
    if (value && std::strncmp(arg, "--pass", static_cast<size_t>(value - arg)) == 0 && value - arg > 2) {
        for (char *p = value + 1; *p; ++p)
            *p = '*';
    }
}

} // namespace

void zr_test_usage(const char *program)
{
    std::printf("Usage: %s OPTIONS [DEVICE]\n", program);
    std::puts("  OPTIONS are");
    std::puts("    -h=N set num of handles to N");
    std::puts("    -r=N set num of requests to N");
    std::puts("    -ii=INDEX use local interface INDEX (specify once per interface to be used)");
    std::puts("    -i=NAME use local interface NAME (specify once per interface to be used)");
    std::puts("    -a=ADDRESS use address A instead of name (specify once per interface to be used)");
    std::puts("    -u=BOOL enable/disable automatic query / updates on state changes");
    std::puts("    -p=PORT set port for local device connection (for debugging purposes only)");
    std::puts("    --domain[=<preferred domain>] browse on a domain");
    std::puts("    --user=<user> browse on a domain with the specified username");
    std::puts("    --pass=<password> browse on a domain with the specified password");
    std::puts("    " ZR_TEST_PASSWORD_ENV "=<password> in the environment: the same as --pass, kept off the "
              "command line");
    std::puts(
        "    --zdm=<host>:<port> use the specified zdm rather than discovering (--domain must be specified)");
    std::puts("\n  If no name or addresses specified then connect to the local tarvo device via localhost");
}

bool zr_test_parse_args(zr_test_t *console, int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        char *arg = argv[i];
        kvo_error_t result = KVO_SUCCESS;
        if (zapi_utils_zdm_config_parse_one(&console->zdm, arg, &result)) {
            if (result != KVO_SUCCESS)
                return false;
            blank_password(arg);
            continue;
        }
        if (has_prefix(arg, "-h=")) {
            if (!parse_int(arg + 3, 0, &console->num_handles))
                return false;
        } else if (has_prefix(arg, "-r=")) {
            if (!parse_int(arg + 3, 0, &console->request_limit))
                return false;
        } else if (has_prefix(arg, "-ii=")) {
            if (console->num_interfaces < 2) {
                int index = 0;
                if (!parse_int(arg + 4, 1, &index))
                    return false;
                zr_test_interface_t &intf = console->interfaces[console->num_interfaces++];
                intf.kind = ZR_TEST_INTERFACE_BY_INDEX;
                intf.index = static_cast<uint32_t>(index);
            }
        } else if (has_prefix(arg, "-i=")) {
            if (console->num_interfaces < 2) {
                if (!arg[3])
                    return false;
                zr_test_interface_t &intf = console->interfaces[console->num_interfaces++];
                intf.kind = ZR_TEST_INTERFACE_BY_NAME;
                copy_cut(intf.name, sizeof intf.name, arg + 3, 62);
            }
        } else if (has_prefix(arg, "-a=")) {
            if (console->num_addresses < 2) {
                // An unreadable address would be 255.255.255.255: requests to broadcast.
                in_addr addr{};
                if (!inet_aton(arg + 3, &addr))
                    return false;
                console->addresses[console->num_addresses++] = addr.s_addr;
            }
        } else if (std::strcmp(arg, "-u=true") == 0) {
            console->auto_update = true;
        } else if (std::strcmp(arg, "-u=false") == 0) {
            console->auto_update = false;
        } else if (has_prefix(arg, "-p=") && arg[3]) {
            uint32_t port = 0; // 0 leaves the port unset
            if (!parse_number(arg + 3, 10, 0, UINT16_MAX, &port))
                return false;
            console->local_port = static_cast<uint16_t>(port);
        } else if (has_prefix(arg, "-target=") && arg[8]) {
            // 0 leaves the routing id unset.
            if (!parse_number(arg + 8, 0, 0, UINT32_MAX, &console->domain_routing_id))
                return false;
        } else if (arg[0] != '-') {
            copy_cut(console->device_name, sizeof console->device_name, arg, 31);
            break;
        } else {
            return false;
        }
    }
    return password_from_environment(&console->zdm);
}
