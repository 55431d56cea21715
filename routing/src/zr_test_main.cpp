// The console program: start-up, the one-shot main loop that dumps r, d, t and g, teardown and
// the exit status.
#include <sys/ioctl.h>
#include <sys/select.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "zr_test_private.h"

namespace {

constexpr int kStdin = 0;
// In dump order: the main loop uses its pass count, 0 to 3, as the index here.
constexpr const char *kDumpCommands[] = {"r", "d", "t", "g"};

// Ad hoc means that all the bytes are 0xFF; a single different byte makes it an ordinary domain.
bool is_adhoc(const tarvo_domain_uuid_t &uuid)
{
    for (uint8_t b : uuid.data) {
        if (b != 0xFF)
            return false;
    }
    return true;
}

// Readable with nothing to read: the input has ended (a closed pipe, /dev/null, a file at its
// end). The loop never reads standard input, so watching it then would only make it spin.
bool input_ended(const tarvo_sockets_t &sockets)
{
    if (!FD_ISSET(kStdin, &sockets.read_fds))
        return false;
    int pending = 0;
    // A failed ioctl counts as ended too, so the loop stops watching an input it cannot query.
    return ioctl(kStdin, FIONREAD, &pending) != 0 || pending == 0;
}

// A request was sent and the device answered none: the run found nothing, which status 0 would
// report as success. Nothing asked (no automatic updates, no device opened) is no failure.
bool sent_and_unanswered(const zr_test_t &console)
{
    if (g_bStartGetInfo)
        return false;
    // A request slot with a nonzero id is still waiting for its answer, so one such slot is
    // enough.
    for (const zr_test_request_t &r : console.requests) {
        if (r.id)
            return true;
    }
    return false;
}

// The steps after the routing session exists; the first failure is returned.
kvo_error_t run(zr_test_t *console)
{
    kvo_error_t result = zapi_utils_zdm_connect_blocking(&console->zdm, console->domain_handler,
                                                         console->runtime, &g_test_running);
    if (result != KVO_SUCCESS) {
        std::printf("Error connecting to ZDM: %s\n", zr_test__error_text(result));
        return result;
    }
    zapi_utils_print_zapi_version();
    std::puts("Current domain configuration:");
    zapi_utils_print_domain_handler_info(console->domain_handler);

    // The context goes in before the event function, so the callback is not installed while its
    // console is still unset.
    tarvo_domain_handler_set_context(console->domain_handler, console);
    tarvo_domain_handler_set_event_fn(console->domain_handler, zr_test_on_domain_changes);
    const tarvo_domain_info_t current = tarvo_domain_handler_get_current_domain(console->domain_handler);
    // All three must hold: a domain was asked for, the current one has another name, and the
    // current one is ad hoc. In a different domain that is not ad hoc the device is still opened.
    if (console->zdm.domain[0] && std::strcmp(current.name, console->zdm.domain) != 0 &&
        is_adhoc(current.uuid)) {
        std::printf("WARNING: Current domain set to ADHOC\n");
        std::puts("WARNING: Unable to open the device as requested domain is not available");
        return zr_test_main_loop(console);
    }
    result = zr_test_open_device(console);
    if (result != KVO_SUCCESS)
        return result;
    return zr_test_main_loop(console);
}

} // namespace

// Returns at the first failure and leaves what it has made in the console; zr_test_main calls
// zr_test_stop whatever the result, and that does the clean-up.
kvo_error_t zr_test_start(zr_test_t *console)
{
    kvo_error_t result = zapi_new(&console->zapi);
    if (result != KVO_SUCCESS) {
        std::printf("Error initialising environment: %s\n", zr_test__error_text(result));
        return result;
    }
    console->env = zapi_get_env(console->zapi);
    console->domain_handler = zapi_get_domain_handler(console->zapi);
    console->runtime = zapi_get_runtime(console->zapi);

    result = zr_devices_new_zapi(console->zapi, &console->devices);
    if (result != KVO_SUCCESS) {
        std::printf("Error creating device factory: %s\n", zr_test__error_text(result));
        return result;
    }
    zr_devices_set_context(console->devices, console);
    // Zero means not set, and the factory then keeps its own value; request_limit below works the
    // same way.
    if (console->num_handles) {
        result = zr_devices_set_num_handles(console->devices, static_cast<uint32_t>(console->num_handles));
        if (result != KVO_SUCCESS) {
            std::printf("Error setting num_handles to %d: %s\n", console->num_handles,
                        zr_test__error_text(result));
            return result;
        }
    }
    if (console->request_limit) {
        result =
            zr_devices_set_request_limit(console->devices, static_cast<uint32_t>(console->request_limit));
        if (result != KVO_SUCCESS) {
            std::printf("Error setting request_limit to %d: %s\n", console->request_limit,
                        zr_test__error_text(result));
            return result;
        }
    }
    return KVO_SUCCESS;
}

// Tears down in the reverse order of creation: the device, the factory that was made from zapi,
// then zapi itself. The null tests let it run after a start that failed half way.
void zr_test_stop(zr_test_t *console)
{
    zr_test_close_device(console);
    if (console->devices) {
        zr_devices_delete(console->devices);
        console->devices = nullptr;
    }
    if (console->zapi) {
        zapi_delete(console->zapi);
        console->zapi = nullptr;
    }
}

// Returns KVO_SUCCESS however it ends, even when a command fails; zr_test_main judges a silent
// device separately, through sent_and_unanswered.
kvo_error_t zr_test_main_loop(zr_test_t *console)
{
    std::printf("\nTarvo Routing API test program. Type '?' for help\n");
    const time_t start = std::time(nullptr);
    unsigned passes = 0;
    bool prompt = true;
    int watched = kStdin;
    while (g_test_running) {
        // The quit flag is copied at the top of a pass, so a quit raised during one pass still
        // lets the next run to its end before the loop stops.
        g_test_running = !g_test_quit;
        // Without this the previous pass's command would still be in the buffer and would run
        // again below.
        std::memset(g_input_buf, 0, sizeof g_input_buf);
        if (prompt) {
            const char *name = console->device ? zr_device_get_name(console->device) : nullptr;
            std::printf("\n'%s'> ", name ? name : "");
            std::fflush(stdout);
            prompt = false;
        }
        tarvo_sockets_t sockets;
        zapi_utils_step(console->runtime, watched, &sockets);
        if (watched == kStdin && input_ended(sockets))
            watched = -1;

        // Both times are whole seconds, so the difference first exceeds 2 at 3, which is between
        // two and three real seconds after the start. If g_bStartGetInfo is still unset by then,
        // the loop gives up.
        if (std::time(nullptr) - start > 2) {
            if (!g_bStartGetInfo)
                break;
            if (passes < 4)
                std::snprintf(g_input_buf, sizeof g_input_buf, "%s", kDumpCommands[passes]);
            // Passes 0 to 3 queue r, d, t and g, one command each with a step of the runtime in
            // between. The fifth pass queues nothing, raises the count to 5 and leaves.
            if (++passes == 5)
                break;
        }
        if (g_input_buf[0] && zr_test_process_line(console, g_input_buf) != KVO_SUCCESS)
            break;
    }
    return KVO_SUCCESS;
}

// An exit status keeps eight bits, so an error whose low byte is zero would look like success. A
// result of 0x0203 gives 3, while 0x0200 gives 1.
int zr_test_exit_status(kvo_error_t result, bool unanswered)
{
    if (result != KVO_SUCCESS)
        return (result & 0xFF) ? static_cast<int>(result & 0xFF) : 1;
    return unanswered ? 1 : 0;
}

int zr_test_main(int argc, char **argv)
{
    const char *program = argc > 0 && argv[0] ? argv[0] : "routecon";
    std::printf("%s: Routing API version %u.%u.%u\n", program, 4u, 0u, 0u);
    static zr_test_t console;
    zr_test_init(&console);
    if (!zr_test_parse_args(&console, argc, argv)) {
        zr_test_usage(program);
        return 1;
    }
    kvo_error_t result = zr_test_start(&console);
    // A failed start skips run, but the steps below still happen, so partly built state is torn
    // down.
    if (result == KVO_SUCCESS)
        result = run(&console);
    // Before the close, which ends the requests still pending.
    const bool unanswered = sent_and_unanswered(console);
    zr_test_stop(&console);
    std::fflush(stdout);
    return zr_test_exit_status(result, unanswered);
}
