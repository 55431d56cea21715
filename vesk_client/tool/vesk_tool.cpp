// vesk_tool: shows the Tarvo module's interfaces, state and processes, listens for changes, or
// switches the module to one or two named network interfaces.
//
// The exit status tells failure from success, which a script calling the tool has no other way to
// see: 2 with the usage for a refused command line, 1 for a failed switch or a connection that the
// service refused or lost, 0 otherwise (an interrupt included). The client never connects again by
// itself, so a wait for the connection, the options and state, or events goes on after a refusal or
// a loss until an interrupt; the status then still tells that the connection was refused or lost.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <sys/select.h>

#include "kvo_string_convert.h"
#include "vesk_client.h"
#include "zapi.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

// A signal handler may write only a type like this one. It goes from 1 to 0 once and is never set
// back, and the waiting loops look at it between steps.
volatile sig_atomic_t running = 1;

enum class Mode {
    None,
    Listen,
    Switch
};

// With no arguments the mode stays None: the tool connects, prints what arrives until it has
// options and state, and leaves.
struct Options {
    uint16_t port = 0;
    Mode mode = Mode::None;
    // The first name given is the primary interface, the second the secondary.
    wchar_t names[2][VESK_NAME_LEN] = {};
    int num_names = 0;
};

struct Tool {
    zapi_t *zapi = nullptr;
    vesk_client_t *client = nullptr;
    bool connecting = false;        // a Connect was sent and has not been refused or lost yet
    kvo_error_t lost = KVO_SUCCESS; // why it was refused or lost; set once
};

void signal_handler(int)
{
    // Some systems put the default action back once a handler has run. Without setting it again, a
    // second interrupt there would kill the tool before it disconnects.
    std::signal(SIGINT, signal_handler);
    running = 0;
}

// The port as atoi reads it, leading blanks and a '+' included, 0 meaning the client's default; but
// wholly a decimal within 16 bits: atoi kept in 16 bits read 70000 as port 4464 and "abc" as the
// default, so the tool would talk to a service it was not pointed at.
bool parse_port(const char *text, uint16_t *port)
{
    const char *end = nullptr;
    // An end still at the start means no digit was read, and anything left after the number, as in
    // "4440x", is refused as well.
    return kvo_strto_uint16_with_range(text, port, &end, 10, UINT16_MAX, 0) == KVO_SUCCESS && end != text &&
           *end == '\0';
}

void usage(const char *program)
{
    std::printf("Usage: %s OPTIONS\n", program);
    std::printf("  -l         connect to the server and listen for events\n");
    std::printf("  -i=NAME    switch to the interface with name NAME\n");
}

// Arguments are taken in order and the last one to set a mode wins, so "-i=a -l" listens. The
// first unknown argument ends parsing with false, and the options filled so far are then not used.
bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (std::strncmp(a, "-l", 2) == 0) {
            o.mode = Mode::Listen;
        } else if (std::strncmp(a, "-p=", 3) == 0 && a[3] != '\0') {
            if (!parse_port(a + 3, &o.port)) {
                return false;
            }
        } else if (std::strncmp(a, "-i=", 3) == 0 && a[3] != '\0') {
            // Names after the second are passed over without an error.
            if (o.num_names < 2) {
                wchar_t *out = o.names[o.num_names++];
                size_t n = 0;
                // Stops one short of the buffer to keep room for the terminator, so a longer name
                // is cut.
                for (const char *p = a + 3; *p && n < VESK_NAME_LEN - 1; ++p) {
                    // Each byte becomes one wide character. Going through unsigned char keeps a
                    // byte such as 0xE9 at 0xE9; where char is signed, it would otherwise turn
                    // negative and widen to a different character.
                    out[n++] = static_cast<wchar_t>(static_cast<unsigned char>(*p));
                }
                out[n] = L'\0';
                o.mode = Mode::Switch;
            }
        } else {
            return false;
        }
    }
    return true;
}

const char *connection_state_name(vesk_client_connection_state_t s)
{
    switch (s) {
    case VESK_CLIENT_CONNECTION_STATE_INITIALISED:
        return "INITIALISED";
    case VESK_CLIENT_CONNECTION_STATE_CONNECTING:
        return "CONNECTING";
    case VESK_CLIENT_CONNECTION_STATE_CONNECTED:
        return "CONNECTED";
    }
    return "?";
}

void print_interface(const char *prefix, const vesk_interface_t *i)
{
    // A configuration can hold empty entries that only keep a position, and they print as NONE.
    if (!vesk_interface_is_set(i)) {
        std::printf("%s  NONE\n", prefix);
        return;
    }
    const uint8_t *m = i->mac;
    std::printf("%s  %ls(%02x:%02x:%02x:%02x:%02x:%02x)\n", prefix, i->name, m[0], m[1], m[2], m[3], m[4],
                m[5]);
}

void print_config(const char *prefix, const vesk_config_t *c)
{
    // A null configuration prints nothing, which is how an absent pending one shows up. The second
    // bound keeps a count larger than the array from reading past it.
    for (unsigned i = 0; c && i < c->count && i < VESK_MAX_CONFIG; ++i) {
        print_interface(prefix, &c->interfaces[i]);
    }
}

void print_process(const char *prefix, const vesk_process_t *p)
{
    std::printf("%s  %s: %d %s\n", prefix, p->name, p->pid, p->locked ? " (locked)" : "");
}

// The flags are tested one by one, not as alternatives, because one event can carry several. An
// event says only what changed; the new values are fetched from the client.
void vesk_client_test_event(vesk_client_t *client, const vesk_client_event_t *ev)
{
    auto *tool = static_cast<Tool *>(vesk_client_get_context(client));
    const char *p = "  ";
    std::printf("  Got an event, flags=0x%08x\n", ev->flags);
    if (ev->flags & VESK_CLIENT_EVENT_FLAG_CONNECTION) {
        vesk_client_connection_state_t s = vesk_client_get_connection_state(client);
        std::printf("  Client connection state is now %s\n", connection_state_name(s));
        if (s == VESK_CLIENT_CONNECTION_STATE_CONNECTED) {
            std::printf("  Info is:\n");
            if (const vesk_info_t *info = vesk_client_get_info(client)) {
                std::printf("%sVersion: %u.%u.%u\n", p, info->major, info->minor, info->patch);
                std::printf("%sMax Tarvo Networks: %u\n", p, info->max_networks);
            }
        } else if (s == VESK_CLIENT_CONNECTION_STATE_INITIALISED && tool->connecting) {
            // Refused or lost: nothing will connect us again.
            tool->connecting = false;
            // KVO_SUCCESS in this field means nothing was lost, so an event that carries no error
            // still has to leave one here.
            tool->lost = ev->error != KVO_SUCCESS ? ev->error : static_cast<kvo_error_t>(KVO_ERR_NOTCONN);
        }
    }
    if (ev->flags & VESK_CLIENT_EVENT_FLAG_OPTIONS) {
        std::printf("  Options have changed, now:\n");
        std::printf("%sInterfaces:\n", p);
        const vesk_options_t *o = vesk_client_get_options(client);
        for (unsigned i = 0; o && i < o->count && i < VESK_MAX_OPTIONS; ++i) {
            print_interface(p, &o->interfaces[i]);
        }
    }
    if (ev->flags & VESK_CLIENT_EVENT_FLAG_STATE) {
        std::printf("  State has changed, now:\n");
        if (const vesk_state_t *s = vesk_client_get_state(client)) {
            std::printf("%sSystem status: %s (%04x)\n", p, vesk_system_status_name(s->status), s->status);
            // The precision limits the read to the field's length, so a name that fills it needs
            // no NUL.
            std::printf("%sTarvo device name: %.*s\n", p, static_cast<int>(VESK_DEVICE_NAME_LEN),
                        s->device_name);
            std::printf("%sCurrent config:\n", p);
            print_config(p, vesk_state_current_config(s));
            std::printf("%sPending config:\n", p);
            print_config(p, vesk_state_pending_config(s));
            std::printf("%sProcesses:\n", p);
            for (unsigned i = 0; i < s->process_count && i < VESK_MAX_PROCESSES; ++i) {
                print_process(p, &s->processes[i]);
            }
        }
    }
    if (ev->flags & VESK_CLIENT_EVENT_FLAG_LOCK) {
        std::printf("  Process has changed, now:\n");
        print_process(p, vesk_client_get_process(client));
    }
    if (ev->flags & VESK_CLIENT_EVENT_FLAG_REQUEST) {
        if (ev->error != KVO_SUCCESS) {
            kvo_errbuf_t eb;
            std::printf("  Request failed: %s\n", kvo_error_message(ev->error, eb));
        } else {
            std::printf("  Request completed\n");
        }
    }
    // Output to a pipe or file is held back in a buffer; flushing here lets a reader see each
    // event as it happens.
    std::fflush(stdout);
}

// Does one round: asks the runtime which sockets and timeout it needs, waits, and lets it process.
// The loops in this tool ignore the result, since errors are already printed here and the next
// round tries again.
kvo_error_t vesk_tool_step(Tool &tool)
{
    tarvo_sockets_t sockets;
    std::memset(&sockets, 0, sizeof sockets);
    FD_ZERO(&sockets.read_fds);
    FD_ZERO(&sockets.write_fds);
    FD_ZERO(&sockets.except_fds);
    kvo_utime_t wait{1, 0};
    tarvo_runtime_t *runtime = zapi_get_runtime(tool.zapi);
    tarvo_runtime_get_sockets_and_timeout(runtime, &sockets, &wait);
    // A wait of a second or more is cut to exactly one, so 5.3 s becomes 1 s while 0.25 s stays.
    // The callers thus get to check for an interrupt and their own condition about once a second.
    if (wait.tv_sec > 0) {
        wait = kvo_utime_t{1, 0};
    }
    int n = ::select(sockets.n, &sockets.read_fds, &sockets.write_fds, nullptr, &wait);
    // An interrupt during the wait also ends up here, with EINTR. The socket sets are then not
    // meaningful, so processing is skipped. A plain timeout gives 0 and goes on, so that the
    // runtime's timers still run.
    if (n < 0) {
        kvo_error_t e = kvo_error_from_system_error(errno);
        std::fprintf(stderr, "Error select()ing: %s\n", kvo_error_get_name(e));
        return e;
    }
    // This set was not given to select, so it still holds what the runtime asked for. Left as it
    // is, those sockets would look as if they had exceptional conditions.
    FD_ZERO(&sockets.except_fds);
    kvo_error_t e = tarvo_runtime_process_with_sockets(runtime, &sockets);
    if (e != KVO_SUCCESS) {
        std::fprintf(stderr, "Error processing: %s\n", kvo_error_get_name(e));
    }
    return e;
}

bool has_pending(const vesk_client_t *client)
{
    // Asks the client anew on each call, because a step in between can replace or clear the state.
    return vesk_state_pending_config(vesk_client_get_state(client)) != nullptr;
}

// Builds the configuration, sends it, then waits twice: for the request to finish and for the
// pending configuration to go away. The options and info must already be there, which the caller's
// waits see to.
kvo_error_t vesk_tool_switch_interfaces(Tool &tool, const wchar_t *primary, const wchar_t *secondary)
{
    vesk_client_t *client = tool.client;
    std::printf("\nSwitching to interfaces \"%ls\",\"%ls\"...\n", primary ? primary : L"-",
                secondary ? secondary : L"-");
    const vesk_options_t *options = vesk_client_get_options(client);
    const vesk_info_t *info = vesk_client_get_info(client);
    vesk_config_t *config = vesk_client_get_scratch_config(client);
    // The scratch configuration belongs to the client, so it is emptied before use and not
    // released here.
    vesk_config_clear(config);
    if (primary) {
        if (vesk_config_add_from_options_by_name(config, options, primary) != KVO_SUCCESS) {
            std::printf("Unknown interface \"%ls\"!\n", primary);
            // Nothing has been sent yet, so the module keeps its present configuration.
            return KVO_ERR_INVALIDDATA;
        }
    } else {
        vesk_config_add_empty(config);
    }
    uint16_t max_networks = vesk_info_max_networks(info);
    if (secondary) {
        if (max_networks < 2) {
            std::printf("Eror: cannot configure secondary interface a non-redundant system!\n");
            return KVO_ERR_INVALIDDATA;
        }
        if (vesk_config_add_from_options_by_name(config, options, secondary) != KVO_SUCCESS) {
            std::printf("Unknown interface \"%ls\"!\n", secondary);
            return KVO_ERR_INVALIDDATA;
        }
    } else if (max_networks > 1) {
        // Entries count by position. On a module with two networks, one name gives two entries,
        // the named interface and an empty one, so the secondary is sent as unset instead of left
        // out.
        vesk_config_add_empty(config);
    }
    vesk_system_config_t request{VESK_SYSTEM_CONFIG_FLAG_CONFIG, config, false};
    kvo_error_t e = vesk_client_set_system_config(client, &request);
    if (e != KVO_SUCCESS) {
        kvo_errbuf_t eb;
        std::printf("Error sending config: %s\n", kvo_error_message(e, eb));
        return e;
    }
    // A lost connection drops the request, and what follows reports from the state then held.
    while (vesk_client_has_request(client)) {
        if (!running) {
            // This ends only the waiting. The request has already been handed to the client and is
            // not taken back here.
            return KVO_ERR_INTERRUPTED;
        }
        vesk_tool_step(tool);
    }
    // A finished request does not mean the change is in effect: the new configuration may stay
    // pending for a while.
    if (has_pending(client)) {
        std::printf("Action complete, waiting for pending configuration to be applied..\n");
        while (has_pending(client)) {
            if (!running) {
                return KVO_ERR_INTERRUPTED;
            }
            vesk_tool_step(tool);
        }
        // A lost connection clears the state, pending part and all: nothing was seen applied.
        if (tool.lost != KVO_SUCCESS) {
            return tool.lost;
        }
        std::printf("Action complete, configuration has been applied!\n");
    } else {
        // A lost connection can lead here too, since it clears the state. This path doesn't look
        // at the loss, but the caller does before choosing the exit status.
        std::printf("Action complete, no pending changes\n");
    }
    return KVO_SUCCESS;
}

// Runs steps until done() holds; false when interrupted.
template <typename Done>
bool wait_for(Tool &tool, Done done)
{
    // The condition is tested before the interrupt flag, so one that already holds counts as
    // reached even after an interrupt.
    while (!done()) {
        if (!running) {
            return false;
        }
        vesk_tool_step(tool);
    }
    return true;
}

// Sets up the environment and the client, connects, waits for the connection and then for options
// and state, and runs the chosen mode. Once the environment exists, later failures fall through to
// the same clean-up at the end instead of returning early.
int vesk_tool_main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        usage(argc > 0 ? argv[0] : "vesk_tool");
        return kExitUsage;
    }
    Tool tool;
    kvo_error_t e = zapi_new(&tool.zapi);
    if (e != KVO_SUCCESS) {
        kvo_errbuf_t eb;
        std::fprintf(stderr, "Error creating env: %s\n", kvo_error_message(e, eb));
        return static_cast<int>(e);
    }
    // Failure is assumed from the start, so the error branches below need only print their
    // message.
    int status = kExitFailure;
    kvo_errbuf_t eb;
    tool.client = vesk_client_new_from_zapi(tool.zapi);
    if (tool.client == nullptr) {
        std::fprintf(stderr, "Error creating client: NO_MEMORY\n");
    } else if ((e = vesk_client_set_server_port(tool.client, options.port)) != KVO_SUCCESS) {
        std::fprintf(stderr, "Error setting client's server port: %s\n", kvo_error_message(e, eb));
    } else if ((e = vesk_client_init(tool.client, "test")) != KVO_SUCCESS) {
        std::fprintf(stderr, "Error initialising client: %s\n", kvo_error_message(e, eb));
    } else {
        // Context and callback are in place before connecting, so the first event already finds
        // the tool's record.
        vesk_client_set_context(tool.client, &tool);
        vesk_client_set_callback(tool.client, vesk_client_test_event);
        std::printf("Connecting...\n");
        // Set before the call, because the callback records a refusal only while this is true; set
        // afterwards, a refusal reported during the call would go unnoticed.
        tool.connecting = true;
        e = vesk_client_connect(tool.client);
        if (e != KVO_SUCCESS) {
            std::fprintf(stderr, "Error connecting client: %s\n", kvo_error_message(e, eb));
        } else {
            // Until this point an interrupt simply ends the process. From here on it ends the
            // loops, and the tool still disconnects.
            std::signal(SIGINT, signal_handler);
            std::printf("\nWaiting for connection...\n");
            std::fflush(stdout);
            vesk_client_t *c = tool.client;
            // The second wait runs only if the first succeeded; the comma expression prints the
            // progress line between them. An interrupt in either wait makes the result false.
            bool ready =
                wait_for(tool,
                         [&] {
                             return vesk_client_get_connection_state(c) ==
                                    VESK_CLIENT_CONNECTION_STATE_CONNECTED;
                         }) &&
                (std::printf("Connected, waiting for options and state...\n"), std::fflush(stdout),
                 wait_for(tool, [&] { return vesk_client_get_options(c) && vesk_client_get_state(c); }));
            if (ready) {
                std::printf("Acquired options and state\n\n");
                std::fflush(stdout);
                e = KVO_SUCCESS;
                if (options.mode == Mode::Switch) {
                    e = vesk_tool_switch_interfaces(tool, options.names[0],
                                                    options.num_names > 1 ? options.names[1] : nullptr);
                } else if (options.mode == Mode::Listen) {
                    // The printing is done by the event callback. A lost connection doesn't end
                    // this loop, but it does show in the status below.
                    while (running) {
                        vesk_tool_step(tool);
                    }
                }
                // The loss counts even when the mode itself went well. A switch interrupted before
                // its outcome was seen returns KVO_ERR_INTERRUPTED and so gives 1, while
                // interrupting a listen with the connection intact gives 0.
                status = e == KVO_SUCCESS && tool.lost == KVO_SUCCESS ? 0 : kExitFailure;
            } else if (tool.lost != KVO_SUCCESS) {
                // Interrupted after the service refused or dropped the connection.
                std::fprintf(stderr, "Error connecting client: %s\n", kvo_error_message(tool.lost, eb));
            } else {
                status = 0; // interrupted while waiting
            }
        }
    }
    if (tool.client) {
        std::printf("Disconnecting...\n");
        // The status is already settled, so a loss that the callback records during this
        // disconnect can't change it.
        vesk_client_disconnect(tool.client);
        vesk_client_deinit(tool.client);
        vesk_client_delete(tool.client);
    }
    // The client was created from this environment, so it has to be gone first.
    zapi_delete(tool.zapi);
    std::fflush(stdout);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    return vesk_tool_main(argc, argv);
}
