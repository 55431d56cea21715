// The console's device: opening by name, addresses, routing id or the local engine, closing, the
// capability query and updates, and the reactions to device and domain changes.
#include <cstdio>
#include <cstring>

#include "routing_domain.h"
#include "zr_test_private.h"

namespace {

// Returns true only when each byte of the id equals the given value; the first mismatch ends the
// scan. open_by_name uses it with 0xFF.
bool uuid_all(const tarvo_domain_uuid_t &uuid, uint8_t value)
{
    for (uint8_t b : uuid.data) {
        if (b != value)
            return false;
    }
    return true;
}

// Works only after zr_test_open_device has stored the console as the device's context, which it
// does before registering the change callback that calls this.
zr_test_t *console_of(zr_device_t *device)
{
    return static_cast<zr_test_t *>(zr_device_get_context(device));
}

// Builds a temporary open config from the console's name, opens the device with it and frees the
// config before returning the open result.
kvo_error_t open_by_name(zr_test_t *console)
{
    zr_device_open_t *config = zr_device_open_config_new(console->device_name);
    if (!config)
        return KVO_ERR_NOMEMORY;
    const tarvo_domain_uuid_t domain = zr_devices_get_domain_uuid(console->devices);
    // The interface list is consulted only when all bytes of the domain id are 0xFF. With any
    // other id the device is opened by name alone and num_interfaces has no effect.
    if (uuid_all(domain, 0xFF)) {
        if (console->num_interfaces) {
            std::printf("Opening connection to remote device %s using %d interfaces\n", console->device_name,
                        console->num_interfaces);
            // The array position doubles as the interface slot in the config, so the order of
            // console->interfaces matters: entry 0 goes to slot 0, entry 1 to slot 1, each by name
            // or by index according to its kind.
            for (int i = 0; i < console->num_interfaces; ++i) {
                const zr_test_interface_t &intf = console->interfaces[i];
                if (intf.kind == ZR_TEST_INTERFACE_BY_NAME)
                    zr_device_open_config_enable_interface_by_name(config, static_cast<unsigned>(i),
                                                                   intf.name);
                else
                    zr_device_open_config_enable_interface_by_index(config, static_cast<unsigned>(i),
                                                                    intf.index);
            }
        } else {
            std::printf("Opening connection to remote device %s\n", console->device_name);
        }
    }
    // The result is held in a variable so that the config is freed on failure as well as on
    // success.
    const kvo_error_t result = zr_device_open_with_config(console->devices, config, &console->device);
    zr_device_open_config_free(config);
    return result;
}

// Same build, open and free sequence as open_by_name, but the config carries no name and the
// device is reached through the console's address list, with local_port passed along for each
// address.
kvo_error_t open_by_addresses(zr_test_t *console)
{
    zr_device_open_t *config = zr_device_open_config_new(nullptr);
    if (!config)
        return KVO_ERR_NOMEMORY;
    std::printf("Opening connection using %d explicit addresses\n", console->num_addresses);
    for (int i = 0; i < console->num_addresses; ++i) {
        // A zero entry means no address for that slot. Later entries keep their own index: with
        // {0, A}, only slot 1 is enabled, with A.
        if (console->addresses[i])
            zr_device_open_config_enable_address(config, static_cast<unsigned>(i), console->addresses[i],
                                                 console->local_port);
    }
    const kvo_error_t result = zr_device_open_with_config(console->devices, config, &console->device);
    zr_device_open_config_free(config);
    return result;
}

// " %s" for each component stale in the given scope of the device.
void print_stale_components(zr_device_t *device, tarvo_media_type_t media_type)
{
    static const tarvo_media_type_t kMedia[] = {TARVO_MEDIA__AUDIO, TARVO_MEDIA__VIDEO, TARVO_MEDIA__ANCIL};
    for (unsigned c = 0; c < ZR_DEVICE_COMPONENT_COUNT; ++c) {
        const auto component = static_cast<zr_device_component_t>(c);
        bool stale = false;
        // The scope picks the source of the stale flag: UNDEF asks the device itself, ALL asks
        // each supported media type, and a single type asks just that one. An unsupported type
        // counts as not stale.
        if (media_type == TARVO_MEDIA__UNDEF) {
            stale = zr_device_is_component_stale(device, component);
        } else if (media_type == TARVO_MEDIA__ALL) {
            // Results are gathered into one flag, so a component that is stale for both audio and
            // video is still printed once.
            for (tarvo_media_type_t m : kMedia) {
                // The support test has to come first: its short circuit keeps the media device
                // from being looked up for a type the device lacks.
                if (zr_device_is_media_type_supported(device, m) &&
                    zr_media_device_is_component_stale(zr_media_device_for_media_type(device, m), component))
                    stale = true;
            }
        } else if (zr_device_is_media_type_supported(device, media_type)) {
            stale = zr_media_device_is_component_stale(zr_media_device_for_media_type(device, media_type),
                                                       component);
        }
        if (stale)
            std::printf(" %s", zr_device_component_to_string(component));
    }
}

void print_addresses(zr_device_t *device)
{
    tarvo_ipv4_address_t addresses[2] = {};
    // Goes in as the capacity of the array and comes back as the count to print.
    unsigned n = 2;
    if (zr_device_get_addresses(device, &n, addresses) != KVO_SUCCESS)
        return;
    // Keeps the loop inside the two-element array should the reported count be larger.
    if (n > 2)
        n = 2;
    std::printf("Addresses are now: ");
    for (unsigned i = 0; i < n; ++i) {
        const auto *b = reinterpret_cast<const uint8_t *>(&addresses[i].host);
        std::printf("%c%u.%u.%u.%u:%u", i == 0 ? '[' : ',', b[0], b[1], b[2], b[3], addresses[i].port);
    }
    std::printf("]");
}

} // namespace

// Opens one device by the first method that is configured, in the order name, explicit addresses,
// domain routing id, local port, default local path. A console with both a name and addresses
// therefore uses the name. An already open device is left untouched and KVO_ERR_ALREADY is
// returned.
kvo_error_t zr_test_open_device(zr_test_t *console)
{
    if (console->device)
        return KVO_ERR_ALREADY;
    kvo_error_t result;
    if (console->device_name[0]) {
        result = open_by_name(console);
    } else if (console->num_addresses) {
        result = open_by_addresses(console);
    } else if (console->domain_routing_id) {
        result = zr_device_open_domain_id(console->devices, console->domain_routing_id, &console->device);
    } else if (console->local_port) {
        std::printf("Opening connection to local device on port %d\n", console->local_port);
        result = zr_device_open_local_on_port(console->devices, console->local_port, &console->device);
    } else {
        // zr_device_open_local refuses the standalone environment, the only kind this library
        // builds; the board's engine is at the default path all the same.
        std::puts("Opening connection to local device");
        result = zr_device_open_path(console->devices, nullptr, 0, &console->device);
    }
    if (result != KVO_SUCCESS) {
        // Leaves the pointer null after a failed open, so the check at the top lets a later call
        // try again.
        console->device = nullptr;
        std::printf("Error creating device: %s\n", zr_test__error_text(result));
        return result;
    }
    // The context must be set before the callback is registered, because zr_test_on_device_changed
    // fetches the console from it.
    zr_device_set_context(console->device, console);
    zr_device_set_media_changed_callback(console->device, zr_test_on_device_changed);
    // Handles the state the device is in right now; later transitions arrive through the callback.
    zr_test_handle_device_state(console);
    return KVO_SUCCESS;
}

// Can be called with no device open, in which case it does nothing and still reports success.
kvo_error_t zr_test_close_device(zr_test_t *console)
{
    if (console->device) {
        zr_device_close(console->device);
        console->device = nullptr;
        // The channel lists were obtained from the device that was just closed, so the counts and
        // pointers are dropped together with it. They are cleared here, not freed.
        console->num_txchannels = 0;
        console->num_rxchannels = 0;
        console->txchannels = nullptr;
        console->rxchannels = nullptr;
    }
    return KVO_SUCCESS;
}

kvo_error_t zr_test_query_capabilities(zr_test_t *console)
{
    zr_test_request_t *request = zr_test_alloc_request(console, "QueryCapabilities");
    if (!request)
        return KVO_ERR_NOBUFS;
    // The request's id field is handed to the call to be filled in. If sending fails, the request
    // is released below; otherwise it stays allocated when this function returns.
    const kvo_error_t result =
        zr_device_query_capabilities(console->device, zr_test_on_response, &request->id);
    if (result != KVO_SUCCESS) {
        std::printf("Error sending query capabilities: %s\n", zr_test__error_text(result));
        zr_test_free_request(request);
    }
    return result;
}

// Sends one update request per stale component. A failed send is printed and remembered while the
// loop goes on to the next component, but running out of requests ends the loop at once, with
// those already sent still outstanding.
kvo_error_t zr_test_update_stale_components(zr_test_t *console)
{
    kvo_error_t status = KVO_SUCCESS;
    for (unsigned c = 0; c < ZR_DEVICE_COMPONENT_COUNT; ++c) {
        const auto component = static_cast<zr_device_component_t>(c);
        if (!zr_device_is_component_stale(console->device, component))
            continue;
        const char *name = zr_device_component_to_string(component);
        std::printf("Updating stale component %s\n", name);
        char description[64];
        std::snprintf(description, sizeof description, "Update %s", name);
        zr_test_request_t *request = zr_test_alloc_request(console, description);
        if (!request)
            return KVO_ERR_NOBUFS;
        const kvo_error_t result =
            zr_device_update_component(console->device, zr_test_on_response, &request->id, component);
        if (result != KVO_SUCCESS) {
            std::printf("Error sending update %s: %s\n", name, zr_test__error_text(result));
            zr_test_free_request(request);
            // Only marks that some send failed; the specific error has been printed above and is
            // not returned.
            status = 1;
        }
    }
    return status;
}

// Reacts to the device's current state. It runs once from zr_test_open_device and again from
// zr_test_on_device_changed on each state change, so with auto_update set a device that resolves
// and then becomes active is first queried for capabilities and then updated.
void zr_test_handle_device_state(zr_test_t *console)
{
    zr_device_t *device = console->device;
    const zr_device_state_t state = zr_device_get_state(device);
    switch (state) {
    case ZR_DEVICE_STATE_RESOLVED:
        if (console->auto_update) {
            std::puts("device resolved, querying capabilities");
            zr_test_query_capabilities(console);
        }
        break;
    case ZR_DEVICE_STATE_ACTIVE: {
        // The channel lists are refreshed on each pass through the active state, even when
        // auto_update is off, since the test for it comes afterwards.
        zr_device_get_media_txchannels(device, TARVO_MEDIA__ALL, &console->num_txchannels,
                                       &console->txchannels);
        zr_device_get_media_rxchannels(device, TARVO_MEDIA__ALL, &console->num_rxchannels,
                                       &console->rxchannels);
        if (!console->auto_update)
            break;
        uint32_t flags = 0;
        const kvo_error_t result = zr_device_get_status_flags(device, &flags);
        if (result != KVO_SUCCESS) {
            // Updates go out only if the flags were read successfully and are all zero; a failed
            // read or any set flag just prints a line.
            std::printf("Error getting status flags: %s\n", zr_test__error_text(result));
        } else if (flags) {
            std::printf("device active, status=0x%08x, not updating\n", flags);
        } else {
            std::puts("device active, updating");
            zr_test_update_stale_components(console);
        }
        break;
    }
    case ZR_DEVICE_STATE_ERROR: {
        const char *action = zr_device_get_error_state_action(device);
        // A null action is replaced by an empty string because printf must not be given null for
        // %s.
        std::printf("device has entered the ERROR state: error=%s, action='%s'\n",
                    zr_test__error_text(zr_device_get_error_state_error(device)), action ? action : "");
        break;
    }
    default:
        std::printf("device state is now '%s'\n", zr_device_state_to_string(state));
        break;
    }
}

void zr_test_on_device_changed(zr_device_t *device, tarvo_media_type_t media_type,
                               zr_device_change_flags_t changes)
{
    zr_test_t *console = console_of(device);
    std::printf("\nEVENT: device changed. Media: %s:", tarvo_media_type_to_string(media_type));
    for (unsigned i = 0; i < ZR_DEVICE_CHANGE_INDEX_COUNT; ++i) {
        // Each bit position is a change index: changes = 0x5 prints the names for indexes 0 and 2.
        if (!(changes & (1u << i)))
            continue;
        std::printf(" %s", zr_device_change_index_to_string(i));
        if ((1u << i) == ZR_DEVICE_CHANGE_FLAG_STATE) {
            std::printf(" (%s)", zr_device_state_to_string(zr_device_get_state(device)));
        } else if ((1u << i) == ZR_DEVICE_CHANGE_FLAG_STALE) {
            std::printf(" =");
            print_stale_components(device, media_type);
        }
    }
    std::printf("\n");
    // Runs after the event line has been ended, so that what the state handler prints starts on a
    // line of its own.
    if (changes & ZR_DEVICE_CHANGE_FLAG_STATE)
        zr_test_handle_device_state(console);
    if (changes & ZR_DEVICE_CHANGE_FLAG_ADDRESSES)
        print_addresses(device);
    zr_devices_t *devices = zr_device_get_devices(device);
    std::printf("Active Requests: %d/%d\n", static_cast<int>(zr_devices_num_requests_pending(devices)),
                static_cast<int>(zr_devices_get_request_limit(devices)));
}

void zr_test_on_domain_changes(const zdh_changes_t *changes)
{
    tarvo_domain_handler_t *handler = zdh_changes_get_domain_handler(changes);
    auto *console = static_cast<zr_test_t *>(tarvo_domain_handler_get_context(handler));
    zapi_utils_print_domain_changes(changes);
    // Goes on only if the set of available domains changed and the console has a domain name to
    // look for.
    if (!(zdh_changes_get_change_flags(changes) & ZDH_CHANGE_FLAG_AVAILABLE_DOMAINS) ||
        !console->zdm.domain[0])
        return;
    tarvo_domain_info_t current = tarvo_domain_handler_get_current_domain(handler);
    if (std::strcmp(current.name, console->zdm.domain) != 0) {
        // On failure the device stays unopened; the next change of the available domains tries
        // again.
        if (zapi_utils_update_zdh_current_domain(handler, console->zdm.domain) != KVO_SUCCESS)
            return;
        // current is a copy taken before the switch, so it has to be read again for the comparison
        // below.
        current = tarvo_domain_handler_get_current_domain(handler);
    }
    // Opens the device only once the handler is really in the wanted domain. The null check avoids
    // reopening on later domain changes, and the result can be ignored because zr_test_open_device
    // prints its own open errors.
    if (std::strcmp(current.name, console->zdm.domain) == 0 && !console->device)
        zr_test_open_device(console);
}
