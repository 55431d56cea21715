// The console's request table, its completion callback, the program-wide state and prompt input.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zr_test_private.h"

// Keeps the console's pending requests in a fixed table, reports their completion and reads prompt
// answers. A slot is free while its id is null; completion finds a slot by id and clears it, and
// cancelling clears each slot in use. Prompt input comes from g_input, or from standard input when
// that is null.
int g_bStartGetInfo = 0;
char g_input_buf[ZR_TEST_INPUT_BUF_SIZE];
kvo_errbuf_t g_test_errbuf;
zr_txlabel_t g_test_labels[ZR_TEST_MAX_LABELS];
bool g_test_running = true;
bool g_test_quit = false;

namespace {

FILE *g_input = nullptr; // prompt answers; NULL means standard input

FILE *input()
{
    return g_input ? g_input : stdin;
}

} // namespace

void zr_test_init(zr_test_t *console)
{
    // Zeroing also sets the request ids to null, which marks the whole table free.
    std::memset(console, 0, sizeof *console);
    console->auto_update = true;
    g_bStartGetInfo = 0;
    g_test_running = true;
    g_test_quit = false;
    g_input = nullptr;
    std::memset(g_input_buf, 0, sizeof g_input_buf);
}

void zr_test_set_input(FILE *in)
{
    g_input = in;
}

const char *zr_test__error_text(kvo_error_t result)
{
    return zr_error_message(result, g_test_errbuf);
}

bool zr_test__read_line(char *buf, size_t size)
{
    std::fflush(stdout);
    // Cleared so that, after a false return, a nonzero errno means a read error and 0 means end of
    // input.
    errno = 0;
    return std::fgets(buf, static_cast<int>(size), input()) != nullptr;
}

bool zr_test__prompt_answer()
{
    std::memset(g_input_buf, 0, sizeof g_input_buf);
    if (zr_test__read_line(g_input_buf, sizeof g_input_buf))
        return true;
    // After a read error the buffer contents are not defined, so it is made empty again.
    g_input_buf[0] = '\0';
    return false;
}

zr_test_request_t *zr_test_alloc_request(zr_test_t *console, const char *description)
{
    const char *text = description ? description : "";
    for (zr_test_request_t &r : console->requests) {
        // The slot is not reserved until the caller stores an id in it; a second call before that
        // returns the same slot.
        if (!r.id) {
            std::snprintf(r.description, sizeof r.description, "%s", text);
            return &r;
        }
    }
    std::printf("error allocating request '%s': no more requests\n", text);
    return nullptr;
}

void zr_test_free_request(zr_test_request_t *request)
{
    request->id = nullptr;
    request->description[0] = '\0';
}

void zr_test_on_response(zr_device_t *device, tarvo_request_id_t id, kvo_error_t result)
{
    auto *console = static_cast<zr_test_t *>(zr_devices_get_context(zr_device_get_devices(device)));
    for (zr_test_request_t &r : console->requests) {
        if (r.id && r.id == id) {
            // Printed before the slot is freed, because freeing clears the description.
            std::printf("\nEVENT: completed request %p (%s) with result %s\n", static_cast<void *>(id),
                        r.description, zr_test__error_text(result));
            g_bStartGetInfo = 1;
            zr_test_free_request(&r);
            return;
        }
    }
    std::printf("\nEVENT: completed unknown request %p\n", static_cast<void *>(id));
}

void zr_test_cancel_requests(zr_test_t *console)
{
    for (unsigned i = 0; i < ZR_TEST_MAX_REQUESTS; ++i) {
        zr_test_request_t &r = console->requests[i];
        if (!r.id)
            continue;
        if (r.description[0])
            std::printf("Cancelling #%u: %s\n", i, r.description);
        else
            std::printf("Cancelling #%u\n", i);
        zr_device_cancel_request(console->device, r.id);
        zr_test_free_request(&r);
    }
}
