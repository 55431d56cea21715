// Example utilities for domains: texts and prints of the domain handler, the domain options and
// the blocking domain-manager connection.
#include "zapi_utils_domains.h"

#include <cstdio>
#include <cstring>

#include "tarvo_capability.h"
#include "tarvo_domain_uuid.h"
#include "zapi_utils.h"

namespace {

// Prints a domain handler's state, reads the domain options from the command line and drives the
// handler through discovery, identification and login. The options fill a config, which the
// connect routine then follows stage by stage: each stage starts an operation, steps the runtime
// until the handler leaves the matching busy state, and judges the outcome by the state it
// reached. Nothing advances unless the runtime is stepped, so the blocking routines do that
// themselves. Domains are recognised by uuid, where two uniform byte patterns stand for the ad-hoc
// domain and for none.
constexpr size_t kTextSize = 256;
constexpr size_t kDomainMax = 98; // longest domain name kept by --domain

// True when each byte of the uuid equals byte; used with 0xFF for the ad-hoc domain and 0x00 for
// no domain.
bool uuid_all(const tarvo_domain_uuid_t &uuid, uint8_t byte)
{
    for (uint8_t b : uuid.data) {
        if (b != byte) {
            return false;
        }
    }
    return true;
}

const char *error_name(kvo_error_t rc)
{
    const char *name = kvo_error_get_name(rc);
    return name != nullptr ? name : "??";
}

void print_available_domains(const tarvo_domain_handler_t *handler)
{
    std::printf("  Available domains:\n");
    const unsigned n = tarvo_domain_handler_num_available_domains(handler);
    for (unsigned i = 0; i < n; ++i) {
        const tarvo_domain_info_t info = tarvo_domain_handler_available_domain_at_index(handler, i);
        char text[kTextSize];
        std::printf("    %s\n", zapi_utils_domain_info_to_string(&info, text, sizeof text));
    }
}

void print_current_domain(const tarvo_domain_handler_t *handler)
{
    const tarvo_domain_info_t current = tarvo_domain_handler_get_current_domain(handler);
    char text[kTextSize];
    std::printf("  Current domain: %s\n", zapi_utils_domain_info_to_string(&current, text, sizeof text));
}

// Steps the runtime while the handler stays in state and *running stays true.
void wait_while(tarvo_domain_handler_t *handler, tarvo_runtime_t *runtime, const bool *running,
                zdh_state_t state)
{
    // The step's result is ignored, so an interrupted wait simply goes round again. The loop ends
    // on a new state or on a stop request, so callers must look at the state afterwards to learn
    // which stage was reached.
    while (*running && tarvo_domain_handler_get_state(handler) == state) {
        (void)zapi_utils_step(runtime, -1, nullptr);
    }
}

// Prints and returns the same code, so a caller can fail in one statement. The format must contain
// exactly one %s.
kvo_error_t report(kvo_error_t rc, const char *format)
{
    std::printf(format, error_name(rc));
    return rc;
}

// "--user=" and "--pass=": one word of at most 99 characters.
bool take_word(char (&out)[100], const char *value)
{
    char word[100];
    // Fails for a missing value, an empty one or one of blanks alone, and out then keeps its
    // earlier content. Reading stops at the first white space.
    if (value == nullptr || std::sscanf(value, "%99s", word) != 1) {
        return false;
    }
    std::memcpy(out, word, sizeof out);
    return true;
}

} // namespace

char *zapi_utils_domain_info_to_string(const tarvo_domain_info_t *info, char *buffer, size_t size)
{
    if (buffer == nullptr || size == 0) {
        return buffer;
    }
    // The uniform uuids are tested first, because those domains are shown by a fixed word whatever
    // their other fields hold.
    if (uuid_all(info->uuid, 0xFF)) {
        std::snprintf(buffer, size, "ADHOC");
    } else if (uuid_all(info->uuid, 0x00)) {
        std::snprintf(buffer, size, "NONE");
    } else {
        // Zeroed first, so the text is empty rather than indeterminate if the conversion writes
        // nothing.
        tarvo_domain_uuid_string_t uuid{};
        (void)tarvo_domain_uuid_to_string(&info->uuid, &uuid);
        // The precision on the name, role and subdomain bounds each read by its array size, so a
        // field that fills its array without a terminator is not read past its end.
        std::snprintf(
            buffer, size, "id=%d name=%.*s uuid=%s role=\"%.*s\" access_control=%s clock_subdomain=%.*s",
            static_cast<int>(info->id), static_cast<int>(sizeof info->name), info->name, uuid.str,
            static_cast<int>(sizeof info->role), info->role,
            tarvo_access_policy_to_string(info->access_control_policy_summary),
            static_cast<int>(sizeof info->clock_subdomain_name.data), info->clock_subdomain_name.data);
    }
    return buffer;
}

// Prints a section for each flag set in the event. The event supplies the flags and the error
// code; state and domains are read from the handler at print time and so show its present values.
void zapi_utils_print_domain_changes(const zdh_changes_t *changes)
{
    const zdh_change_flags_t flags = zdh_changes_get_change_flags(changes);
    const tarvo_domain_handler_t *handler = zdh_changes_get_domain_handler(changes);
    char text[kTextSize];
    std::printf("Domain Handler Event:\n");
    std::printf("  Flags: %s\n", zdh_change_flags_to_string(flags, text, sizeof text));
    if ((flags & ZDH_CHANGE_FLAG_ERROR) != 0) {
        std::printf("  Error=%s\n", error_name(zdh_changes_get_error_code(changes)));
    }
    if ((flags & ZDH_CHANGE_FLAG_STATE) != 0) {
        std::printf("  Domain Handler State: %s\n",
                    zdh_state_to_string(tarvo_domain_handler_get_state(handler)));
    }
    if ((flags & ZDH_CHANGE_FLAG_CURRENT_DOMAIN) != 0) {
        print_current_domain(handler);
    }
    if ((flags & ZDH_CHANGE_FLAG_AVAILABLE_DOMAINS) != 0) {
        print_available_domains(handler);
    }
    std::printf("\n");
}

void zapi_utils_zdh_event_print_changes(const zdh_changes_t *changes)
{
    zapi_utils_print_domain_changes(changes);
}

// Prints the same sections as a change event does for state and domains, but regardless of flags.
void zapi_utils_print_domain_handler_info(const tarvo_domain_handler_t *handler)
{
    std::printf("Domain Handler Summary:\n");
    std::printf("  State: %s\n", zdh_state_to_string(tarvo_domain_handler_get_state(handler)));
    print_current_domain(handler);
    print_available_domains(handler);
    std::printf("\n");
}

void zapi_utils_zdm_cmd_args_usage(void)
{
    std::fprintf(stderr, "Domain options:\n");
    std::fprintf(stderr, "  %s  Enable domains, using discovery to find the ZDM\n", "--zdm");
    std::fprintf(stderr,
                 "  %s=HOST:PORT  Enable domains, using the specified ZDM address (bypasses ZDM discovery)\n",
                 "--zdm");
    std::fprintf(stderr, "  %s=USER  Specify the username for ZDM authentication\n", "--user");
    std::fprintf(stderr, "  %s=PASS  Specify a password for ZDM authentication\n", "--pass");
    std::fprintf(stderr, "  %s=DOMAIN  Specify a domain to use once connected to the ZDM\n", "--domain");
    std::fprintf(stderr, "\n");
}

int zapi_utils_zdm_config_parse_one(zapi_utils_zdm_config_t *config, const char *arg, kvo_error_t *result)
{
    if (config == nullptr || arg == nullptr || result == nullptr) {
        return 0;
    }
    *result = KVO_SUCCESS;
    // The first "=" splits key and value, so "--pass=a=b" gives the value "a=b". Without "=" the
    // value is null, which differs from the empty value of "--user=".
    const char *eq = std::strchr(arg, '=');
    const size_t key_len = eq != nullptr ? static_cast<size_t>(eq - arg) : std::strlen(arg);
    const char *value = eq != nullptr ? eq + 1 : nullptr;
    // An abbreviated key names the first option it begins; it needs "--" and one more character,
    // so that "-", "--" or an empty key name none.
    auto is = [&](const char *option) {
        // "--us=x" has a key of 4 characters that begins "--user" and matches; "--users" is longer
        // than the option and does not. The four options differ in their first letter, so their
        // order is irrelevant now, but a new option sharing a letter would make abbreviations
        // depend on the order of the tests below.
        return key_len > 2 && key_len <= std::strlen(option) && std::strncmp(arg, option, key_len) == 0;
    };
    // Reports through *result and standard error. The argument still counts as consumed, so the
    // function returns 1 and not 0.
    auto invalid = [&]() {
        std::fprintf(stderr, "Invalid parameter: '%s'\n", arg);
        *result = KVO_ERR_INVALIDPARAMETER;
    };

    if (is("--zdm")) {
        if (value != nullptr) {
            char host[100] = "";
            // Host and port must both be present. The host ends at the first colon and cannot be
            // empty, so a numeric IPv6 address does not fit this form.
            unsigned port = 0;
            // A port above 65535 would be cut to another port: refused.
            if (std::sscanf(value, "%99[^:]:%5u", host, &port) == 2 && port <= 0xFFFF) {
                // Copied after both parts were read and checked, so a refused value leaves the
                // address as it was. An address left empty later selects discovery.
                std::memcpy(config->address.host, host, sizeof host);
                config->address.port = static_cast<uint16_t>(port);
            } else {
                invalid();
            }
        }
        // A repeated "--zdm" is invalid, which is told through *result without a message.
        if (config->connect) {
            *result = KVO_ERR_INVALIDPARAMETER;
        }
        config->connect = true;
        return 1;
    }
    if (is("--user")) {
        if (!take_word(config->username, value)) {
            invalid();
        }
        return 1;
    }
    if (is("--pass")) {
        if (!take_word(config->password, value)) {
            invalid();
        }
        return 1;
    }
    if (is("--domain")) {
        // Cleared first, so a later "--domain" without a value, or with one that is too long,
        // removes an earlier name.
        config->domain[0] = '\0';
        if (value != nullptr && std::strlen(value) > kDomainMax) {
            invalid();
        } else if (value != nullptr) {
            // Copies the whole value, so a domain name may contain blanks, unlike the user name
            // and password.
            std::snprintf(config->domain, sizeof config->domain, "%s", value);
        }
        return 1;
    }
    return 0;
}

int zapi_utils_zdm_config_parse(zapi_utils_zdm_config_t *config, int *argc, char **argv, int first,
                                bool remove_used)
{
    *config = zapi_utils_zdm_config_t{};
    int i = first;
    while (i < *argc) {
        kvo_error_t rc = KVO_SUCCESS;
        // The first argument that is not a domain option ends the scan; options after it are left
        // alone.
        if (zapi_utils_zdm_config_parse_one(config, argv[i], &rc) == 0) {
            break;
        }
        if (remove_used) {
            // Closes the gap while i stays put, since the next argument has moved into its place.
            // With first 1, {prog, --zdm, --user=a, x} shrinks to {prog, x} and *argc goes from 4
            // to 2.
            for (int j = i; j + 1 < *argc; ++j) {
                argv[j] = argv[j + 1];
            }
            --*argc;
        } else {
            ++i;
        }
    }
    return 0;
}

kvo_error_t zapi_utils_zdm_connect_blocking(const zapi_utils_zdm_config_t *config,
                                            tarvo_domain_handler_t *handler, tarvo_runtime_t *runtime,
                                            const bool *running)
{
    if (!config->connect) {
        return KVO_SUCCESS;
    }
    // Stands in for a missing flag, so that the wait loop can dereference running without a test.
    const bool always = true;
    if (running == nullptr) {
        running = &always;
    }
    kvo_error_t rc = KVO_SUCCESS;
    // A host with port 0 does not count as an address and leads to discovery.
    if (config->address.host[0] != '\0' && config->address.port != 0) {
        std::printf("Setting Domain Manager Address\n");
        rc = tarvo_domain_handler_set_manual_zdm(handler, config->address.host, config->address.port);
        if (rc != KVO_SUCCESS) {
            return report(rc, "Error setting zdm address: %s\n");
        }
    } else {
        std::printf("Discovering Domain Manager\n");
        rc = tarvo_domain_handler_start_discovery(handler, nullptr);
        if (rc != KVO_SUCCESS) {
            return report(rc, "Error starting zdm discovery: %s\n");
        }
        wait_while(handler, runtime, running, ZDH_STATE_DISCOVERING);
        // Leaving the discovering state for disconnected means a manager was found but not yet
        // contacted. A stop request during the wait leaves the state at discovering and so also
        // ends in KVO_ERR_NOTFOUND.
        if (tarvo_domain_handler_get_state(handler) != ZDH_STATE_DISCONNECTED) {
            std::printf("Unable to discover zdm\n");
            return KVO_ERR_NOTFOUND;
        }
        std::printf("Discovered Domain Manager\n");
    }

    // Both paths meet here: a configured address goes straight to identification, with no
    // discovery wait.
    rc = tarvo_domain_handler_identify(handler);
    if (rc != KVO_SUCCESS) {
        return report(rc, "Error initiating identification of the Domain Manager: %s\n");
    }
    wait_while(handler, runtime, running, ZDH_STATE_IDENTIFYING);
    if (tarvo_domain_handler_get_state(handler) != ZDH_STATE_IDENTIFIED) {
        std::printf("Unable to identify the ZDM\n");
        return KVO_ERR_NOTFOUND;
    }
    const char *identity = nullptr;
    rc = tarvo_domain_handler_get_identity(handler, &identity);
    if (rc != KVO_SUCCESS) {
        return report(rc, "Error getting identity of the Domain Manager: %s\n");
    }
    // Without an identity the routine ends successfully but does not log in, even when credentials
    // were given.
    if (identity == nullptr || identity[0] == '\0') {
        std::printf("Empty identity for the Domain Manager: %s\n", error_name(rc));
        return KVO_SUCCESS;
    }
    std::printf("Server Identity: %s\n", identity);
    // Login needs both credentials. With either missing, identification is the last stage and a
    // configured domain is not applied.
    if (config->username[0] == '\0' || config->password[0] == '\0') {
        return KVO_SUCCESS;
    }

    std::printf("Connecting to Domain Manager using credentials provided\n");
    rc = tarvo_domain_handler_connect(handler, config->username, config->password);
    if (rc != KVO_SUCCESS) {
        return report(rc, "Error initiating connection to Domain Manager: %s\n");
    }
    // The connect call merely starts the login; its outcome shows in the state once the runtime
    // has been stepped.
    wait_while(handler, runtime, running, ZDH_STATE_CONNECTING);
    if (tarvo_domain_handler_get_state(handler) != ZDH_STATE_CONNECTED) {
        std::printf("Unable to connect to the ZDM\n");
        return KVO_ERR_NOTFOUND;
    }
    std::printf("Connected to Domain Manager\n");
    // Done after login, and its result is ignored: a domain that is missing or cannot be set
    // leaves the connection successful.
    if (config->domain[0] != '\0') {
        (void)zapi_utils_update_zdh_current_domain(handler, config->domain);
    }
    return KVO_SUCCESS;
}

kvo_error_t zapi_utils_update_zdh_current_domain(tarvo_domain_handler_t *handler, const char *domain)
{
    const tarvo_domain_info_t found = tarvo_domain_handler_available_domain_with_name(handler, domain);
    // The lookup returns a record in any case; the id tells whether the name was found. The uuid
    // from that record is then used to set the domain.
    if (found.id != TARVO_DOMAIN_ID_NONE) {
        std::printf("\nSetting current domain to '%s'\n", domain);
        const kvo_error_t rc = tarvo_domain_handler_set_current_domain_by_uuid(handler, found.uuid);
        if (rc != KVO_SUCCESS) {
            std::printf("Error setting current domain: '%s'\n", error_name(rc));
            return rc;
        }
        std::printf("Set current domain to '%s' \n", domain);
        return KVO_SUCCESS;
    }
    // An unknown name leaves the current domain untouched; the warnings tell the user which one
    // remains in effect.
    std::printf("\nWARNING: Domain '%s' not available\n", domain);
    const tarvo_domain_info_t current = tarvo_domain_handler_get_current_domain(handler);
    if (current.name[0] == '\0' && uuid_all(current.uuid, 0xFF)) {
        std::printf("WARNING: Current domain set to ADHOC\n");
    } else {
        std::printf("WARNING: Current domain set to '%.*s'\n\n", static_cast<int>(sizeof current.name),
                    current.name);
    }
    return KVO_SUCCESS;
}

kvo_error_t zapi_utils_domain_name_connect_blocking(tarvo_domain_handler_t *handler, tarvo_runtime_t *runtime,
                                                    const char *domain)
{
    if (handler == nullptr || runtime == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // With domains disabled there is nothing to select, so this succeeds before the name is even
    // looked at.
    if (tarvo_domain_handler_get_state(handler) == ZDH_STATE_DISABLED) {
        return KVO_SUCCESS;
    }
    if (domain == nullptr || domain[0] == '\0') {
        std::printf("Switching to ADHOC domain\n");
        tarvo_domain_uuid_t adhoc;
        // The all-0xFF uuid selects the ad-hoc domain, the same pattern that the text functions
        // show as "ADHOC".
        std::memset(adhoc.data, 0xFF, sizeof adhoc.data);
        const kvo_error_t rc = tarvo_domain_handler_set_current_domain_by_uuid(handler, adhoc);
        if (rc != KVO_SUCCESS) {
            std::printf("Error setting current domain to ADHOC: '%s'\n", error_name(rc));
        }
        return rc;
    }
    std::printf("\nLooking for domain '%s'\n", domain);
    unsigned seen = tarvo_domain_handler_num_available_domains(handler);
    std::printf("Seen %d domains\n", static_cast<int>(seen));
    // Setting by name doubles as the availability test: each failure, whatever its code, counts as
    // not yet available and leads to another step. There is no time limit or stop flag, so the
    // caller is blocked until the domain can be set.
    while (tarvo_domain_handler_set_current_domain_by_name(handler, domain) != KVO_SUCCESS) {
        (void)zapi_utils_step(runtime, -1, nullptr);
        const unsigned now = tarvo_domain_handler_num_available_domains(handler);
        // Prints the count when it changes, not on each step, which would repeat the line about
        // once a second or faster.
        if (now != seen) {
            seen = now;
            std::printf("Seen %d domains\n", static_cast<int>(seen));
        }
    }
    std::printf("Domain found and set!\n");
    return KVO_SUCCESS;
}
