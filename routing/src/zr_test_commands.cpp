// The console's command dispatcher: one line, dispatched on its first character through the
// command table, whose rows hold each letter's handler beside its help section; each handler tries
// its forms in a fixed order.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "tarvo_names.h"
#include "zapi_parse.h"
#include "zr_test_cells.h"
#include "zr_test_private.h"

namespace {

// Runs the console's typed commands against the open device. zr_test_process_line trims the line
// and hands it, letter included, to a handler from kCommands, which reads it with sscanf and tries
// longer or stricter forms before shorter ones that would also match. Requests to the device take
// a slot from the console and pass zr_test_on_response for the answer; a request that can't be
// sent gives its slot back at once. The handlers share the console's device handle, channel arrays
// and counts, which have to be dropped together once the handle is closed. zr_test_help reads the
// same table, so a command and its help stay in one row.
#define ZR_TEST_YELLOW "\33[33m"
#define ZR_TEST_RESET "\33[0m"

// The %255 widths in the sscanf formats are written out by hand, so they and this size must change
// together: 255 characters and the terminator fill the buffer exactly.
constexpr int kNameBuf = 256;        // quoted names are read at most 255 characters long
constexpr int16_t kNoLevel = 0x7FFF; // the reference level that clears a channel's level

const char *const kDeprecatedLabels =
    ZR_TEST_YELLOW "Warning: TX labels now deprecated. See "
                   "tarvo/routing_deprecated.h for more information.\n\n" ZR_TEST_RESET;
const char *const kInvalidSubscription =
    "Invalid subscription name (NAME must be in the form \"channel@device\")";

// Compares the whole string, so "+x" is not "+". Some handlers pass the complete line, and there a
// second blank between words is enough to make the form fail.
bool is_word(const char *text, const char *word)
{
    return std::strcmp(text, word) == 0;
}

// A request the console sends: a slot with the description, the call, and on failure the
// failure text and the slot given back.
template <class Call, class Fail>
void send(zr_test_t *console, const char *description, Call call, Fail fail)
{
    // Without a slot neither call nor fail runs, so the "Setting ..." texts printed inside the
    // call lambdas appear only when a request is really attempted.
    zr_test_request_t *request = zr_test_alloc_request(console, description);
    if (!request)
        return;
    // The call runs before send returns, which is what lets callers capture their locals by
    // reference. It receives the address of the id inside the slot, so the slot has to stay
    // allocated while the request is pending.
    const kvo_error_t result = call(&request->id);
    if (result != KVO_SUCCESS) {
        // Only an immediate failure ends here. After a success the slot is left in use, and
        // nothing in this function gives it back.
        fail(result);
        zr_test_free_request(request);
    }
}

auto failure(const char *fmt)
{
    // The lambda keeps only the pointer and uses it as the printf format, so fmt must outlive the
    // lambda and contain exactly one %s, which takes the error text.
    return [fmt](kvo_error_t result) { std::printf(fmt, zr_test__error_text(result)); };
}

void invalidate_component(zr_test_t *console, tarvo_media_type_t media, zr_device_component_t component)
{
    // This only marks the component. Nothing is fetched until an update of stale components is
    // asked for, as "u" and a bare "x" do.
    std::printf("Invalidating component: %s\n", zr_device_component_to_string(component));
    zr_device_mark_media_component_stale(console->device, media, component);
}

zr_media_device_t *view(zr_test_t *console, tarvo_media_type_t media)
{
    return zr_media_device_for_media_type(console->device, media);
}

bool supported(zr_test_t *console, tarvo_media_type_t media, const char *error)
{
    // Used as a guard before a channel lookup for a media type the user chose. The caller supplies
    // the text, so the message can name the action that was refused.
    if (zr_device_is_media_type_supported(console->device, media))
        return true;
    std::printf("%s", error);
    return false;
}

// Transmit channel N of the media type, or none with the range message.
zr_txchannel_t *tx_channel(zr_test_t *console, tarvo_media_type_t media, unsigned n, bool with_media_name)
{
    const unsigned count = zr_media_device_num_txchannels(view(console, media));
    // The full unsigned value is tested before it is narrowed to 16 bits below; without this,
    // 65537 would turn into channel 1. With no channels the count is 0 and every number is
    // refused.
    if (n < 1 || n > count) {
        if (with_media_name)
            std::printf("Invalid TX channel for %s (must be in range 1..%u)\n",
                        tarvo_media_type_to_string(media), count);
        else
            std::printf("Invalid TX channel (must be in range 1..%u)\n", count);
        return nullptr;
    }
    // Starts as null, so a lookup that stores nothing makes the function return null. Callers
    // treat null as "stop", whether or not a range message was printed.
    zr_txchannel_t *channel = nullptr;
    zr_media_device_txchannel_by_id(view(console, media), static_cast<uint16_t>(n), &channel);
    return channel;
}

zr_rxchannel_t *rx_channel(zr_test_t *console, tarvo_media_type_t media, unsigned n)
{
    const unsigned count = zr_media_device_num_rxchannels(view(console, media));
    // Same rule as for transmit channels: numbers start at 1 and are tested before the cast to 16
    // bits. The message names the media type in every case here.
    if (n < 1 || n > count) {
        std::printf("Invalid RX channel for %s (must be in range 1..%u)\n", tarvo_media_type_to_string(media),
                    count);
        return nullptr;
    }
    zr_rxchannel_t *channel = nullptr;
    zr_media_device_rxchannel_by_id(view(console, media), static_cast<uint16_t>(n), &channel);
    return channel;
}

void help_or_unknown(char letter)
{
    // The shared ending for a line that fits none of a handler's forms: the user sees the help
    // section of that letter and nothing is sent.
    zr_test_help(letter);
}

// ---- "b": transmit reference levels ----
void set_reflevel(zr_test_t *console, unsigned n, int dbu)
{
    std::puts("ACTION: Set TxChannel SignalRefLevel");
    const unsigned count = zr_media_device_num_txchannels(view(console, TARVO_MEDIA__AUDIO));
    // There is no lower bound because 0 is a valid number here: it stands for all channels. With 8
    // channels, 0 to 8 pass and 9 is refused.
    if (n > count) {
        std::printf("Invalid TX channel (must be in range 1..%u)\n", count);
        return;
    }
    const auto level = static_cast<tarvo_dbu_t>(dbu);
    send(
        console, "SetTxChannelSignalRefLevel",
        [&](tarvo_request_id_t *id) {
            std::printf("Setting TX channel %u signal reference level to ", n);
            // The clearing level is a number like the others to the library call, so it needs its
            // own wording here; otherwise it would be shown as +32767 dBu.
            if (level == kNoLevel)
                std::printf("unset");
            else
                std::printf("%+d dBu\n", level);
            // Channel 0 has no handle to look up, so the level for all channels goes through the
            // device call instead of the channel call.
            if (n == 0)
                return zr_device_set_txchannel_signal_reflevel(console->device, zr_test_on_response, id,
                                                               level);
            // n lies between 1 and the channel count at this point, as 0 returned above and larger
            // numbers were refused before the request was allocated.
            zr_txchannel_t *channel = nullptr;
            zr_media_device_txchannel_by_id(view(console, TARVO_MEDIA__AUDIO), static_cast<uint16_t>(n),
                                            &channel);
            return zr_txchannel_set_signal_reflevel(channel, zr_test_on_response, id, level);
        },
        failure("Error sending set signal reference level message: %s\n"));
}

void command_b(zr_test_t *console, const char *line)
{
    unsigned n = 0;
    int dbu = 0, end = -1;
    // "b 3 -6" gives two numbers and sets -6. For "b 3 -" the lone minus is no number, so this
    // scan yields 1 and the next form gets its turn.
    if (std::sscanf(line, "b %u %d", &n, &dbu) == 2)
        set_reflevel(console, n, dbu);
    else if (std::sscanf(line, "b %u -%n", &n, &end) == 1 && end >= 0)
        set_reflevel(console, n, kNoLevel);
    else
        help_or_unknown('b');
}

// ---- "c", "d", "o", "x": device requests ----
void command_c(zr_test_t *console, const char *line)
{
    char word[kNameBuf] = "";
    // The "-" test further down reuses the word read here. If the scan finds nothing, word keeps
    // its empty initial value, matches neither sign and the line ends in the help.
    if (std::sscanf(line, "c %255s", word) == 1 && is_word(word, "+")) {
        std::puts("ACTION: store config");
        send(
            console, "StoreConfig",
            [&](tarvo_request_id_t *id) {
                return zr_device_store_config(console->device, zr_test_on_response, id);
            },
            failure("Error sending store config: %s\n"));
    } else if (is_word(word, "-")) {
        std::puts("ACTION: Clear config");
        send(
            console, "ClearConfig",
            [&](tarvo_request_id_t *id) {
                return zr_device_clear_config(console->device, zr_test_on_response, id);
            },
            failure("Error sending clear config: %s\n"));
    } else {
        help_or_unknown('c');
    }
}

void set_performance(zr_test_t *console, char which, unsigned latency, unsigned fpp)
{
    // Expects 't', 'r' or 'u'; command_d lets no other letter through. The name serves both as the
    // request's description and in the messages, and 'u' is the case left over in each choice.
    const char *name = which == 't' ? "tx" : which == 'r' ? "rx" : "unicast";
    std::printf("Setting %s performance\n", name);
    send(
        console, name,
        [&](tarvo_request_id_t *id) {
            const auto f = static_cast<uint16_t>(fpp);
            if (which == 't')
                return zr_device_set_tx_performance_us(console->device, latency, f, zr_test_on_response, id);
            if (which == 'r')
                return zr_device_set_rx_performance_us(console->device, latency, f, zr_test_on_response, id);
            return zr_device_set_unicast_performance_us(console->device, latency, f, zr_test_on_response, id);
        },
        [name](kvo_error_t result) {
            std::printf("Error setting %s performance properties: %s\n", name, zr_test__error_text(result));
        });
}

void command_d(zr_test_t *console, const char *line)
{
    unsigned a = 0, b = 0;
    char which = 0;
    char word[kNameBuf] = "";
    // This form must be tried before "d t L": "d t 1000 16" also begins like a delay command, and
    // the shorter form would take 1000 as the delay and ignore the 16.
    if (std::sscanf(line, "d %c %u %u", &which, &a, &b) == 3 &&
        (which == 't' || which == 'r' || which == 'u')) {
        set_performance(console, which, a, b);
    } else if (std::sscanf(line, "d A 0x%x", &a) == 1) {
        // The "0x" is literal text in the format, so the prefix has to be typed with it: "d A
        // 0xef450000" passes, "d A ef450000" does not.
        std::puts("ACTION: Set AES67 prefix");
        send(
            console, "SetAES67Prefix",
            [&](tarvo_request_id_t *id) {
                return zr_device_set_aes67_mcast_prefix(console->device, zr_test_on_response, id, a);
            },
            [a](kvo_error_t result) {
                // A prefix of 0 is worded as switching the feature off, any other value as
                // switching it on.
                std::printf("Error %s AES67 prefix (request): %s\n", a ? "enabling" : "disabling",
                            zr_test__error_text(result));
            });
    } else if (std::sscanf(line, "d t %u", &a) == 1) {
        // Reached with one number after the "t", as in "d t 500"; with a second number the
        // performance form has already taken the line.
        std::puts("ACTION: Set TX audio delay");
        send(
            console, "SetTXAudioDelay",
            [&](tarvo_request_id_t *id) {
                return zr_device_set_tx_audio_delay(console->device, zr_test_on_response, id, a);
            },
            failure("Error setting TX audio delay: %s\n"));
    } else if (std::sscanf(line, "d %255s", word) == 1) {
        // A blank in an sscanf format also matches no blank at all, so "dp" is read just like "d
        // p". The same holds for the other forms that are scanned rather than compared as a whole
        // line.
        if (is_word(word, "p")) {
            std::puts("ACTION: Ping device");
            send(
                console, "Ping",
                [&](tarvo_request_id_t *id) {
                    return zr_device_ping(console->device, zr_test_on_response, id);
                },
                failure("Error sending ping: %s\n"));
        } else if (is_word(word, "!")) {
            std::puts("Invalidating device PROPERTIES components");
            zr_device_mark_component_stale(console->device, ZR_DEVICE_COMPONENT_PROPERTIES);
        } else {
            help_or_unknown('d');
        }
    } else {
        // No word follows the letter, so the command is a plain display and sends no request from
        // here.
        zr_test_print_device(console->device);
    }
}

void command_o(zr_test_t *console, const char *line)
{
    char word[kNameBuf] = "";
    // The first test short-circuits, so word is compared only after a successful scan. A sign with
    // text behind it, such as "+1", is refused, since %s reads the whole word.
    if (std::sscanf(line, "o %255s", word) != 1 || (!is_word(word, "+") && !is_word(word, "-"))) {
        help_or_unknown('o');
        return;
    }
    // word can only be "+" or "-" from here on, so one comparison decides between on and off.
    const bool on = is_word(word, "+");
    std::puts("ACTION: Set Network Loopback");
    send(
        console, "SetNetworkLoopback",
        [&](tarvo_request_id_t *id) {
            return zr_device_set_network_loopback(console->device, on, zr_test_on_response, id);
        },
        [on](kvo_error_t result) {
            std::printf("Error %s network loopback (request): %s\n", on ? "enabling" : "disabling",
                        zr_test__error_text(result));
        });
}

void command_x(zr_test_t *console, const char *line)
{
    char word[kNameBuf] = "";
    if (std::sscanf(line, "x %255s", word) != 1) {
        // A bare "x" is a form of its own and does the same as a bare "u", so it must not fall
        // through to the help as a bare "o" does.
        zr_test_update_stale_components(console);
        return;
    }
    // Tested before the action is announced, so a mistyped lockdown command sends nothing to the
    // device.
    if (!is_word(word, "+") && !is_word(word, "-")) {
        help_or_unknown('x');
        return;
    }
    const bool on = is_word(word, "+");
    std::puts("ACTION: Set lockdown");
    send(
        console, "SetLockdown",
        [&](tarvo_request_id_t *id) {
            return zr_device_set_lockdown(console->device, on, zr_test_on_response, id);
        },
        failure("Error setting device lockdown: %s\n"));
}

// ---- "D": domains ----
void command_D(zr_test_t *console, const char *line)
{
    char c = 0;
    char name[100] = "";
    // Only the first character is looked at, so a name that begins with a dot also selects this
    // branch and can't be reached by name.
    if (std::sscanf(line, "D %c", &c) == 1 && c == '.') {
        tarvo_domain_uuid_t adhoc;
        // The ad hoc domain is selected by a UUID whose bytes are all 0xFF, not by a name, hence
        // the separate call.
        std::memset(adhoc.data, 0xFF, sizeof adhoc.data);
        tarvo_domain_handler_set_current_domain_by_uuid(console->domain_handler, adhoc);
    } else if (std::sscanf(line, "D %99s", name) == 1) {
        // A name ends at the first blank and is read up to 99 characters. The switch is a direct
        // call on the domain handler, with no request slot and no answer to wait for.
        tarvo_domain_handler_set_current_domain_by_name(console->domain_handler, name);
    } else {
        zapi_utils_print_domain_handler_info(console->domain_handler);
    }
}

// ---- "e": transmit channel enable ----
void command_e(zr_test_t *console, const char *line)
{
    unsigned n = 0;
    char word[kNameBuf] = "";
    // Both the number and the sign are required. "e 3" yields a count of 1 and shows the help
    // instead of picking a default state.
    if (std::sscanf(line, "e %u %255s", &n, word) != 2 || (!is_word(word, "+") && !is_word(word, "-"))) {
        help_or_unknown('e');
        return;
    }
    const bool on = is_word(word, "+");
    std::puts("ACTION: Set TxChannel Enabled");
    // The bound is the console's own count because the handle comes from the console's own array.
    // forget_device sets that count to 0 along with the array pointer, so after a closing rename
    // every number is refused before the array is touched.
    if (n < 1 || n > console->num_txchannels) {
        std::printf("Invalid TX channel (must be in range 1..%u)\n", console->num_txchannels);
        return;
    }
    send(
        console, "SetTxChannelEnabled",
        [&](tarvo_request_id_t *id) {
            std::printf("Setting TX channel %u to be %s\n", n, on ? "enabled" : "disabled");
            // Channel numbers start at 1 and the array at 0: channel 1 is entry 0, and the range
            // test above rules out an index of -1.
            return zr_txchannel_set_enabled(console->txchannels[n - 1], zr_test_on_response, id, on);
        },
        failure("Error sending set enabled message: %s\n"));
}

// ---- "G": display groups ----
void command_G(zr_test_t *console, const char *line)
{
    unsigned n = 0;
    // Two characters are enough: "!" must stand alone, and a second character already shows that
    // it does not.
    char word[3] = "";
    if (std::sscanf(line, "G %u", &n) == 1) {
        // Large numbers are held at 65535 instead of being wrapped. 65536 cast directly would
        // become 0, which is the value that lists all groups.
        zr_test_print_display_groups(console->device, static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n));
    } else if (std::sscanf(line, "G %2s", word) != 1) {
        // Reached when nothing follows the letter, because a number was tried first and the scan
        // for a word found none.
        zr_test_print_display_groups(console->device, 0);
    } else if (is_word(word, "!")) {
        std::puts("Invalidating device DISPLAYGROUPS components");
        zr_device_mark_component_stale(console->device, ZR_DEVICE_COMPONENT_DISPLAYGROUPS);
    } else {
        help_or_unknown('G');
    }
}

// ---- "l", "L": transmit labels ----
void change_label(zr_test_t *console, unsigned n, const char *name, bool add)
{
    std::printf("%s", kDeprecatedLabels);
    std::puts(add ? "ACTION: Add Tx Label" : "ACTION: Remove Tx Label From Channel");
    // Labels are handled for audio channels only, so the range message is asked for without the
    // media name.
    zr_txchannel_t *channel = tx_channel(console, TARVO_MEDIA__AUDIO, n, false);
    if (!channel)
        return;
    // Only a new label has to follow the naming rules. A removal passes the text on unchecked, and
    // a name that isn't there comes back as result 1.
    if (add && !tarvo_name_is_valid_channel_or_label_name(name)) {
        std::printf("Invalid TX label '%s'\n", name);
        return;
    }
    send(
        console, add ? "AddTxLabel" : "RemoveTxLabelFromChannel",
        [&](tarvo_request_id_t *id) {
            if (add) {
                std::printf("Adding label \"%s\" to tx channel %u\n", name, n);
                return zr_txchannel_add_txlabel(channel, zr_test_on_response, id, name, 0);
            }
            std::printf("Removing label \"%s\" from tx channel %u\n", name, n);
            return zr_txchannel_remove_txlabel(channel, zr_test_on_response, id, name);
        },
        [&](kvo_error_t result) {
            // Result 1 reports that there was nothing to do, so it gets a plain sentence instead
            // of an error text. It still differs from success, and send therefore gives the slot
            // back afterwards.
            if (result == 1)
                std::puts(add ? "New label matches with current one" : "No labels found for channel");
            else
                std::printf(add ? "Error sending add label \"%s\" message to tx channel %u: %s\n"
                                : "Error sending remove label \"%s\" message to tx channel %u: %s\n",
                            name, n, zr_test__error_text(result));
        });
}

void command_l(zr_test_t *console, const char *line)
{
    unsigned n = 0;
    char name[kNameBuf] = "";
    char quote = 0;
    char word[kNameBuf] = "";
    if (std::sscanf(line, "l %u \"%255[^\"\r\n]%c %255s", &n, name, &quote, word) == 4 && quote == '"' &&
        (is_word(word, "+") || is_word(word, "-"))) {
        // The closing quote is read into its own variable to prove that the name ended. With a
        // name over 255 characters the next character is not a quote, the form fails, and the line
        // ends in the help rather than using a shortened name.
        change_label(console, n, name, is_word(word, "+"));
    } else if (std::sscanf(line, "l %u %255s", &n, word) == 2) {
        // An unfinished quoted form also lands here, with the quoted text as the word, because "l
        // N word" fits it. Only "!" is accepted, so such a line shows the help.
        if (!is_word(word, "!")) {
            help_or_unknown('l');
            return;
        }
        // Marks a single label entry by number. The call returns its result directly, so there is
        // no request slot and the message is printed at once.
        const kvo_error_t result = zr_device_mark_txlabel_stale(console->device, static_cast<uint16_t>(n));
        if (result != KVO_SUCCESS)
            std::printf("Error invalidating txlabel %u: %s\n", n, kvo_error_message(result, g_test_errbuf));
        else
            std::printf("Invalidating txlabel %u\n", n);
    } else if (std::sscanf(line, "l %u", &n) == 1) {
        // 0 is the value for all channels, so "l 0" prints the same as a bare "l".
        zr_test_print_txlabels(console->device, static_cast<uint16_t>(n));
    } else if (std::sscanf(line, "l %255s", word) == 1) {
        // A word that isn't a number can only be the "!" for the whole label component.
        if (is_word(word, "!"))
            invalidate_component(console, TARVO_MEDIA__AUDIO, ZR_DEVICE_COMPONENT_TXLABELS);
        else
            help_or_unknown('l');
    } else {
        zr_test_print_txlabels(console->device, 0);
    }
}

void remove_label(zr_test_t *console, unsigned n)
{
    std::puts("ACTION: Remove Tx Label");
    zr_txlabel_t label{};
    // The lookup serves only to turn down a number out of range before a slot is taken. The label
    // it fills in is not used, and other results do not stop the removal.
    if (zr_device_txlabel_with_id(console->device, static_cast<uint16_t>(n), &label) == KVO_ERR_RANGE) {
        std::puts("Invalid TX label");
        return;
    }
    send(
        console, "RemoveTxLabel",
        [&](tarvo_request_id_t *id) {
            std::printf("Removing TX label %u\n", n);
            // The label is addressed by its own id and not through a channel, unlike the removal
            // in change_label, which needs a channel and a name.
            return zr_device_remove_txlabel_with_id(console->device, zr_test_on_response, id,
                                                    static_cast<uint16_t>(n));
        },
        [n](kvo_error_t result) {
            std::printf("Error sending remove label %u message: %s\n", n, zr_test__error_text(result));
        });
}

void command_L(zr_test_t *console, const char *line)
{
    unsigned n = 0;
    char word[kNameBuf] = "";
    if (std::sscanf(line, "L %u %255s", &n, word) == 2) {
        // Tried before the display form, since "L 5 -" also fits "L %u" and would then only print
        // label 5.
        if (is_word(word, "-"))
            remove_label(console, n);
        else
            help_or_unknown('L');
    } else if (std::sscanf(line, "L %u", &n) == 1) {
        // The last argument tells one requested label from the full list, so "L 0" is a different
        // call from a bare "L", although both pass the number 0.
        zr_test_print_labels(console->device, static_cast<uint16_t>(n), false);
    } else if (std::sscanf(line, "L %255s", word) == 1) {
        if (is_word(word, "!"))
            invalidate_component(console, TARVO_MEDIA__AUDIO, ZR_DEVICE_COMPONENT_TXLABELS);
        else
            help_or_unknown('L');
    } else {
        zr_test_print_labels(console->device, 0, true);
    }
}

// ---- "n": device names ----
void forget_device(zr_test_t *console)
{
    // Called after the library has closed the handle, so nothing is freed here. Handle, counts and
    // arrays are cleared together: a count left over would let command_e index an array that is no
    // longer valid.
    console->device = nullptr;
    console->num_txchannels = 0;
    console->num_rxchannels = 0;
    console->txchannels = nullptr;
    console->rxchannels = nullptr;
}

void rename_device(zr_test_t *console, const char *name, bool keep_handle)
{
    std::puts("ACTION: rename");
    // A null name stands for the default name and skips the check; only a typed name has to follow
    // the naming rules.
    if (name && !tarvo_name_is_valid_device_name(name)) {
        std::printf("Error: '%s' is not a valid tarvo device name\n", name);
        return;
    }
    // One message for both ways of renaming. The null name is replaced by an empty string, because
    // printf must not get a null pointer for %s.
    auto fail = [name](kvo_error_t result) {
        std::printf("Error renaming device to '%s': %s\n", name ? name : "", zr_test__error_text(result));
    };
    // Keeping the handle makes the rename an ordinary request with a slot and a later answer.
    if (keep_handle) {
        send(
            console, "RenameDevice",
            [&](tarvo_request_id_t *id) {
                return zr_device_rename(console->device, zr_test_on_response, id, name);
            },
            fail);
        return;
    }
    // This way closes the handle as part of the rename, so the result comes straight from the call
    // and no slot is used.
    const kvo_error_t result = zr_device_close_rename(console->device, name);
    if (result != KVO_SUCCESS) {
        // After a failure the console keeps its device and channel arrays; they are dropped only
        // once the call has succeeded.
        fail(result);
        return;
    }
    std::puts("Device renamed, handle closed, exiting");
    // Has to follow the successful call directly, as later commands would otherwise go on using a
    // closed handle.
    forget_device(console);
}

void command_n(zr_test_t *console, const char *line)
{
    char c = 0;
    char word[kNameBuf] = "";
    // %c takes one character and %s the rest, so "n ab" also yields two values ('a' and "b").
    // Testing for '+' sends such a name on to the next form, which reads it whole as "ab".
    if (std::sscanf(line, "n %c %255s", &c, word) == 2 && c == '+') {
        rename_device(console, word, true);
    } else if (std::sscanf(line, "n %255s", word) == 1) {
        // "-" and "?" have a meaning of their own here and are tested before the word is taken as
        // a name.
        if (is_word(word, "-"))
            rename_device(console, nullptr, false);
        else if (is_word(word, "?"))
            help_or_unknown('n');
        else
            rename_device(console, word, false);
    } else {
        zr_test_print_names(console->device);
    }
}

// ---- "O": opening ----
void command_O(zr_test_t *console, const char *line)
{
    char name[kNameBuf] = "";
    char quote = 0;
    unsigned a = 0, b = 0, c = 0, d = 0, id = 0;
    int end = -1;
    // A device can be chosen by name, by routing id or by address. Each form sets one of the three
    // and clears the other two, so that a choice from an earlier "O" can't linger beside the new
    // one.
    if (std::sscanf(line, "O \"%255[^\"\r\n]%c", name, &quote) == 2 && quote == '"') {
        // At most 31 characters of the name are kept, even though up to 255 are accepted on the
        // line.
        std::snprintf(console->device_name, sizeof console->device_name, "%.31s", name);
        console->domain_routing_id = 0;
        console->num_addresses = 0;
    } else if (std::sscanf(line, "O 0x%x%n", &id, &end) == 1 && end >= 0) {
        // end proves that the hexadecimal digits were read to their end; text after them is not
        // looked at.
        console->domain_routing_id = id;
        console->device_name[0] = '\0';
        console->num_addresses = 0;
    } else if (std::sscanf(line, "O %u.%u.%u.%u", &a, &b, &c, &d) == 4 && a <= 255 && b <= 255 && c <= 255 &&
               d <= 255) {
        // Parts above 255 would wrap into another address: such a line is not an address.
        const uint8_t bytes[4] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
                                  static_cast<uint8_t>(d)};
        std::memcpy(&console->addresses[0], bytes, sizeof bytes);
        console->num_addresses = 1;
        console->device_name[0] = '\0';
        console->domain_routing_id = 0;
    } else if (std::sscanf(line, "O %c", &quote) == 1) {
        help_or_unknown('O');
        return;
    } else {
        // With name, id and address all cleared, the open below means the local device.
        console->device_name[0] = '\0';
        console->domain_routing_id = 0;
        console->num_addresses = 0;
    }
    zr_test_open_device(console);
}

// ---- "R", "S", "T": batch files ----
void command_file(zr_test_t *console, const char *line)
{
    // Three rows of the table share this handler, so it needs the letter both for the right help
    // section and for the choice of batch function.
    const char letter = line[0];
    char word[kNameBuf] = "";
    char c = 0;
    // The question mark is tested before the text is taken as a file name, and only by its first
    // character, so a name beginning with "?" shows the help.
    if (std::sscanf(line + 1, " %c", &c) == 1 && c == '?') {
        help_or_unknown(letter);
        return;
    }
    // %s stops at a blank, so "S my list" reads only "my". If no name follows, word stays empty
    // and is passed on like that.
    std::sscanf(line + 1, " %255s", word);
    if (letter == 'S')
        zr_test__batch_subscribe_file(console, word);
    else if (letter == 'T')
        zr_test__batch_txlabel_file(console, word);
    else
        zr_test__batch_rxlabel_file(console, word);
}

// ---- "r", "s", "t": channels ----
void mark_channel_stale(zr_test_t *console, bool tx, tarvo_media_type_t media, unsigned n)
{
    const char *media_name = tarvo_media_type_to_string(media);
    if (tx) {
        zr_txchannel_t *channel = nullptr;
        // No count is compared here; the lookup itself decides whether the number exists. Both the
        // result and the pointer must be good before the channel is marked.
        if (zr_media_device_txchannel_by_id(view(console, media), static_cast<uint16_t>(n), &channel) !=
                KVO_SUCCESS ||
            !channel) {
            std::printf("Invalid %s txchannel %u\n", media_name, n);
            return;
        }
        std::printf("Invalidating %s txchannel %u\n", media_name, n);
        // Marks this one channel, while the "!" without a number marks the channel component as a
        // whole.
        zr_txchannel_mark_stale(channel);
        return;
    }
    zr_rxchannel_t *channel = nullptr;
    // The receive side repeats the steps with its own handle type and lookup; the two can't share
    // a variable because the library keeps the types apart.
    if (zr_media_device_rxchannel_by_id(view(console, media), static_cast<uint16_t>(n), &channel) !=
            KVO_SUCCESS ||
        !channel) {
        std::printf("Invalid %s rxchannel %u\n", media_name, n);
        return;
    }
    std::printf("Invalidating %s rxchannel %u\n", media_name, n);
    zr_rxchannel_mark_stale(channel);
}

void mute_rx(zr_test_t *console, unsigned n, bool muted)
{
    std::puts("ACTION: Set Rx Channel Muted");
    if (!supported(console, TARVO_MEDIA__AUDIO, "Error muting RX channel. Invalid media type."))
        return;
    // The lookup is used as a range check that prints its own message. The request itself goes to
    // the entry in the console's array.
    if (!rx_channel(console, TARVO_MEDIA__AUDIO, n))
        return;
    send(
        console, "SetRxChannelMuted",
        [&](tarvo_request_id_t *id) {
            std::printf("Setting RX channel %u to be %s\n", n, muted ? "muted" : "unmuted");
            // n has passed the check from 1 to the count, so n - 1 is the matching array position.
            return zr_rxchannel_set_muted(console->rxchannels[n - 1], zr_test_on_response, id, muted);
        },
        [muted](kvo_error_t result) {
            std::printf("Error sending %s message: %s\n", muted ? "mute" : "unmute",
                        zr_test__error_text(result));
        });
}

void rename_rx(zr_test_t *console, tarvo_media_type_t media, unsigned n, const char *name)
{
    std::puts("ACTION: Set Rx Channel Name");
    // The checks run from the general to the particular: media type, channel number, name. Each
    // prints its own reason and returns before a slot is taken.
    if (!supported(console, media, "Error renaming RX channel. Invalid media type."))
        return;
    zr_rxchannel_t *channel = rx_channel(console, media, n);
    if (!channel)
        return;
    // There is no null case as in rename_tx: the forms in command_r hand over a name of at least
    // one character.
    if (!tarvo_name_is_valid_channel_or_label_name(name)) {
        std::printf("Invalid channel name '%s'\n", name);
        return;
    }
    send(
        console, "SetRxChannelName",
        [&](tarvo_request_id_t *id) {
            std::printf("Setting RX %s channel %u name to \"%s\"\n", tarvo_media_type_to_string(media), n,
                        name);
            return zr_rxchannel_set_name(channel, zr_test_on_response, id, name);
        },
        failure("Error sending rx channel rename message: %s\n"));
}

void command_r(zr_test_t *console, const char *line)
{
    unsigned n = 0;
    char c = 0, quote = 0;
    char word[kNameBuf] = "";
    char name[kNameBuf] = "";
    int end = -1;
    if (std::sscanf(line, "r %u m %c", &n, &c) == 2 && (c == '+' || c == '-')) {
        // "+" mutes and "-" unmutes. The "m" is literal text in the format, which keeps this form
        // apart from the ones that take a name.
        mute_rx(console, n, c == '+');
    } else if (std::sscanf(line, "r %255s %u \"%255[^\"\r\n]%c", word, &n, name, &quote) == 4 &&
               quote == '"') {
        // For a line without a media type, such as r 3 "Mic", the word becomes "3" and the number
        // then fails on the quote. The form misses, and the next one reads the line as an audio
        // channel.
        rename_rx(console, tarvo_media_type_from_string(word), n, name);
    } else if (std::sscanf(line, "r %u \"%255[^\"\r\n]%c", &n, name, &quote) == 3 && quote == '"') {
        rename_rx(console, TARVO_MEDIA__AUDIO, n, name);
    } else if (is_word(line, "r b \"\"")) {
        // The batch forms are compared as a complete line. They stand before the single-word form
        // below, which would read just the "b" and show the help.
        zr_test__batch_interactive(console, ZR_TEST_BATCH_RXCHANNEL_RENAME);
    } else if (is_word(line, "r b s")) {
        zr_test__batch_interactive(console, ZR_TEST_BATCH_RXCHANNEL_SUBSCRIBE);
    } else if (std::sscanf(line, "r %255s %u !%n", word, &n, &end) == 2 && end >= 0) {
        // "r au 3 !" arrives here with both values read and end set. The last literal in a format
        // has no influence on the count, so only end shows that the "!" was there.
        mark_channel_stale(console, false, tarvo_media_type_from_string(word), n);
    } else if (end = -1, std::sscanf(line, "r %u !%n", &n, &end) == 1 && end >= 0) {
        // The comma expression in the condition sets end back to -1 before it scans, so a value of
        // 0 or more speaks for this scan alone and not for an earlier one.
        mark_channel_stale(console, false, TARVO_MEDIA__AUDIO, n);
    } else if (std::sscanf(line, "r %255s", word) == 1) {
        // The "!" without a channel number covers all media types, not only audio. A lone number
        // such as "r 3" also reaches this test and gets the help.
        if (is_word(word, "!"))
            invalidate_component(console, TARVO_MEDIA__ALL, ZR_DEVICE_COMPONENT_RXCHANNELS);
        else
            help_or_unknown('r');
    } else {
        zr_test_print_rxchannels(console->device);
    }
}

void subscribe(zr_test_t *console, tarvo_media_type_t media, unsigned n, const char *name)
{
    std::puts("ACTION: Subscribe");
    if (!supported(console, media, "Error subscribing RX channel. Invalid media type."))
        return;
    zr_rxchannel_t *channel = rx_channel(console, media, n);
    if (!channel)
        return;
    // The slot is handled by hand here instead of through send, so each return from this point on
    // has to give it back unless the request was sent.
    zr_test_request_t *request = zr_test_alloc_request(console, "Subscribe");
    if (!request)
        return;
    kvo_error_t result;
    if (name) {
        // The first "@" divides the name: "Left@Stage" becomes channel "Left" on device "Stage". A
        // further "@" would stay in the device part.
        const char *at = std::strchr(name, '@');
        if (!at) {
            std::puts(kInvalidSubscription);
            // The slot was taken before the name was examined, so it has to be returned here or it
            // would stay in use with no request behind it.
            zr_test_free_request(request);
            return;
        }
        // The channel part ends at the "@" and has no terminator of its own, so it is copied. The
        // device part runs to the end of name and can be passed as it stands.
        const std::string channel_name(name, static_cast<size_t>(at - name));
        result =
            zr_rxchannel_subscribe(channel, zr_test_on_response, &request->id, at + 1, channel_name.c_str());
    } else {
        // Null for both device and channel ends the subscription.
        result = zr_rxchannel_subscribe(channel, zr_test_on_response, &request->id, nullptr, nullptr);
    }
    if (result != KVO_SUCCESS) {
        // The wording depends on name alone, and both formats take the same single error text.
        std::printf(name ? "Error sending subscribe message: %s\n"
                         : "Error sending unsubscribe message: %s\n",
                    zr_test__error_text(result));
        zr_test_free_request(request);
    }
}

void command_s(zr_test_t *console, const char *line)
{
    unsigned n = 0;
    char quote = 0;
    char word[kNameBuf] = "";
    char name[kNameBuf] = "";
    if (std::sscanf(line, "s %u \"%255[^\"\r\n]%c", &n, name, &quote) == 3 && quote == '"') {
        // For a line that starts with a media type the number fails on the first letter, so "s au
        // 3 ..." passes on to the next form.
        subscribe(console, TARVO_MEDIA__AUDIO, n, name);
    } else if (std::sscanf(line, "s %255s %u \"%255[^\"\r\n]%c", word, &n, name, &quote) == 4 &&
               quote == '"') {
        subscribe(console, tarvo_media_type_from_string(word), n, name);
    } else if (std::sscanf(line, "s %u %255s", &n, name) == 2 ||
               std::sscanf(line, "s %255s %u %255s", word, &n, name) == 3) {
        // Catches names without quotes or with an open quote. It must come before the shorter
        // forms: "s 3 a@b" also fits "s %u", and the mistake would then unsubscribe channel 3.
        std::puts("NAME must be of the form \"channel@device\"");
    } else if (std::sscanf(line, "s %u", &n) == 1) {
        // A number with nothing behind it unsubscribes; text after the number was dealt with
        // above.
        subscribe(console, TARVO_MEDIA__AUDIO, n, nullptr);
    } else if (std::sscanf(line, "s %255s %u", word, &n) == 2) {
        subscribe(console, tarvo_media_type_from_string(word), n, nullptr);
    } else {
        // There is no listing under this letter, so even a bare "s" shows the help.
        help_or_unknown('s');
    }
}

void mute_tx(zr_test_t *console, unsigned n, bool muted)
{
    std::puts("ACTION: Set Tx Channel Muted");
    // In contrast to mute_rx, the handle found here is also the one the request uses, so the check
    // and the request work on the same lookup.
    zr_txchannel_t *channel = tx_channel(console, TARVO_MEDIA__AUDIO, n, false);
    if (!channel)
        return;
    send(
        console, "SetTxChannelMuted",
        [&](tarvo_request_id_t *id) {
            std::printf("Setting TX channel %u to be %s\n", n, muted ? "muted" : "unmuted");
            return zr_txchannel_set_muted(channel, zr_test_on_response, id, muted);
        },
        [muted](kvo_error_t result) {
            std::printf("Error sending %s message: %s\n", muted ? "mute" : "unmute",
                        zr_test__error_text(result));
        });
}

// NAME NULL: back to the default name.
void rename_tx(zr_test_t *console, tarvo_media_type_t media, unsigned n, const char *name)
{
    std::puts("ACTION: Set TX Channel Name");
    if (!supported(console, media, "Error renaming TX channel. Invalid media type."))
        return;
    zr_txchannel_t *channel = tx_channel(console, media, n, true);
    if (!channel)
        return;
    // The null name passes unchecked, since it asks for the default and has no text to judge.
    if (name && !tarvo_name_is_valid_channel_or_label_name(name)) {
        std::printf("Invalid channel name '%s'\n", name);
        return;
    }
    send(
        console, "SetTxChannelName",
        [&](tarvo_request_id_t *id) {
            std::printf("Setting TX %s channel %u name to \"%s\"\n", tarvo_media_type_to_string(media), n,
                        name ? name : "");
            // Null reaches the library as it is; only the printed text above replaces it with an
            // empty string.
            return zr_txchannel_set_name(channel, zr_test_on_response, id, name);
        },
        [](kvo_error_t result) {
            // Result 1 is kept apart from real errors, as in change_label, and printed as a plain
            // sentence.
            if (result == 1)
                std::puts("No labels found for channel");
            else
                std::printf("Error sending tx channel rename message: %s\n", zr_test__error_text(result));
        });
}

void command_t(zr_test_t *console, const char *line)
{
    unsigned n = 0;
    char c = 0, quote = 0;
    char word[kNameBuf] = "";
    char name[kNameBuf] = "";
    int end = -1;
    if (std::sscanf(line, "t %u m %c", &n, &c) == 2 && (c == '+' || c == '-')) {
        mute_tx(console, n, c == '+');
    } else if (std::sscanf(line, "t %255s %u \"%255[^\"\r\n]%c", word, &n, name, &quote) == 4 &&
               quote == '"') {
        // %[ needs at least one character, so an empty pair of quotes does not match here. It is
        // left for the form that follows, which resets the name.
        rename_tx(console, tarvo_media_type_from_string(word), n, name);
    } else if (std::sscanf(line, "t %255s %u \"\"%n", word, &n, &end) == 2 && end >= 0) {
        // Both quotes are literal text and %n comes after them. end is set only if the pair was
        // complete, so a half-typed reset can't wipe a name.
        rename_tx(console, tarvo_media_type_from_string(word), n, nullptr);
    } else if (std::sscanf(line, "t %u \"%255[^\"\r\n]%c", &n, name, &quote) == 3 && quote == '"') {
        rename_tx(console, TARVO_MEDIA__AUDIO, n, name);
    } else if (end = -1, std::sscanf(line, "t %u \"\"%n", &n, &end) == 1 && end >= 0) {
        // The same reset for a line without a media type, taken as audio; "t 3 \"\"" arrives here
        // because the media forms read "3" as the word and then find no number.
        rename_tx(console, TARVO_MEDIA__AUDIO, n, nullptr);
    } else if (is_word(line, "t b \"\"")) {
        // Compared as a complete line, with exactly one blank on each side of the "b".
        zr_test__batch_interactive(console, ZR_TEST_BATCH_TXCHANNEL_RENAME);
    } else if (end = -1, std::sscanf(line, "t %255s %u !%n", word, &n, &end) == 2 && end >= 0) {
        mark_channel_stale(console, true, tarvo_media_type_from_string(word), n);
    } else if (end = -1, std::sscanf(line, "t %u !%n", &n, &end) == 1 && end >= 0) {
        // As in command_r, end is reset inside the condition, so only a "!" found by this very
        // scan counts.
        mark_channel_stale(console, true, TARVO_MEDIA__AUDIO, n);
    } else if (std::sscanf(line, "t %255s", word) == 1) {
        // Reached with a single word. "!" marks transmit channels of all media types; anything
        // else, a lone number included, gets the help.
        if (is_word(word, "!"))
            invalidate_component(console, TARVO_MEDIA__ALL, ZR_DEVICE_COMPONENT_TXCHANNELS);
        else
            help_or_unknown('t');
    } else {
        zr_test_print_txchannels(console->device);
    }
}

// ---- "u", "U": updates and receive-flow errors ----
void command_u(zr_test_t *console, const char *line)
{
    char word[kNameBuf] = "";
    if (std::sscanf(line, "u %255s", word) != 1) {
        zr_test_update_stale_components(console);
    } else if (is_word(word, "q")) {
        zr_test_query_capabilities(console);
    } else if (is_word(word, "!")) {
        std::puts("Invalidating ALL device components");
        // The marking has to come before the update, because the update deals with stale
        // components; in the other order, components still held as current would be passed over.
        zr_device_mark_all_components_stale(console->device);
        std::printf("\nUpdating ALL device components\n");
        zr_test_update_stale_components(console);
    } else {
        help_or_unknown('u');
    }
}

void update_error_flags(zr_test_t *console, bool clear)
{
    std::puts("Updating rxflow error flags");
    send(
        console, "Update rxflow error flags",
        [&](tarvo_request_id_t *id) {
            // The flags are requested either way; clear decides whether they are also reset for
            // all flows.
            return zr_device_update_rxflow_error_flags(console->device, zr_test_on_response, id, clear);
        },
        failure("Error update rxflow errors : %s\n"));
}

void command_U(zr_test_t *console, const char *line)
{
    unsigned n = 0;
    char c = 0;
    // A TYPE beyond the error types and the flags (6) names nothing: the help of "U".
    if (std::sscanf(line, "U %u %c", &n, &c) == 2 && (c == '+' || c == '-') &&
        n <= TARVO_NUM_RXFLOW_ERROR_TYPES) {
        const bool clear = c == '+';
        // The error types are numbered from 0, so the first number after them is free to mean the
        // flags. It must be caught before the cast below, as it names no single type.
        if (n == TARVO_NUM_RXFLOW_ERROR_TYPES) {
            update_error_flags(console, clear);
            return;
        }
        const auto type = static_cast<tarvo_rxflow_error_type_t>(n);
        const char *type_name = zr_test_cells::error_type(type);
        std::printf("Updating rxflow error field %s\n", type_name);
        char description[64];
        // The type's name is part of the description, so that requests for different types can be
        // told apart; snprintf cuts it at 63 characters.
        std::snprintf(description, sizeof description, "Update rx flow %s", type_name);
        send(
            console, description,
            [&](tarvo_request_id_t *id) {
                return zr_device_update_rxflow_error_fields(console->device, zr_test_on_response, id, type,
                                                            clear);
            },
            failure("Error update rxflow errors : %s\n"));
    } else if (std::sscanf(line, "U %c", &c) == 1 && (c == '+' || c == '-')) {
        // The sign without a number is the short way to the flags, equal to typing their number
        // first.
        update_error_flags(console, c == '+');
    } else if (std::sscanf(line, "U %u", &n) == 1) {
        zr_test_print_rxflow_errors(console->device, static_cast<uint16_t>(n));
    } else if (line[1] == '\0') {
        // The end of the string can be tested directly because zr_test_process_line has already
        // removed trailing blanks and the line break.
        zr_test_print_rxflow_errors(console->device, 0);
    } else {
        help_or_unknown('U');
    }
}

// ---- "Z": batch mode by resource ----
void command_Z(zr_test_t *console, const char *line)
{
    // Compared as whole lines, so the spacing has to be exact. The handler only stores the setting
    // in the console and sends nothing to the device.
    if (is_word(line, "Z br +")) {
        console->batch_by_resource = true;
        std::puts("Enabling batch resource mode.");
    } else if (is_word(line, "Z br -")) {
        console->batch_by_resource = false;
        std::puts("Disabling batch resource mode.");
    } else {
        help_or_unknown('Z');
    }
}

// ---- "?", "q", "C", "X": the console itself ----
void command_help(zr_test_t *, const char *)
{
    // 0 is no command letter and asks for the sections of all rows, including those kept for the
    // full help.
    zr_test_help(0);
}

void command_quit(zr_test_t *console, const char *)
{
    std::printf("\n");
    // The device is closed while the console is still fully in place, and only then is the flag
    // raised. The handler returns normally, so stopping is up to whoever reads the flag.
    zr_test_close_device(console);
    g_test_quit = true;
}

void command_close(zr_test_t *console, const char *)
{
    zr_test_close_device(console);
}

void command_cancel(zr_test_t *console, const char *)
{
    zr_test_cancel_requests(console);
}

// ---- The command table ----
struct Command {
    // Compared with the first character of the trimmed line. Case matters: 'd' and 'D' are
    // separate commands with separate rows.
    char letter;
    // Gets the trimmed line from the letter on, which is why the handlers' formats begin with
    // their own letter.
    void (*handler)(zr_test_t *console, const char *line);
    bool full_help_only; // its help shows in the full help ("?") alone
    // The letter's help section: "" is an empty line; a highlighted (deprecated) line carries its
    // own new line before the colour reset. The unused end stays null.
    const char *help[12];
};

// One row a letter, in the order of the full help.
constexpr Command kCommands[] = {
    {'?', command_help, true, {"?            prints a help message"}},
    {'q', command_quit, true, {"q            Quit", ""}},
    {'b',
     command_b,
     false,
     {"b N B        Set tx signal reference level for channel N to B dbu",
      "b N -        Clear tx signal reference level for channel N",
      "b 0 B        Set tx signal reference level for all channels to B dbu",
      "b 0 -        Clear tx signal reference level for all channels N", ""}},
    {'C', command_close, false, {"C close current connection"}},
    {'c',
     command_c,
     false,
     {"c +          Write the current device configuration",
      "c -          Clear the current device configuration", ""}},
    {'D',
     command_D,
     false,
     {"D .          Switch to the ADHOC domain", "D N          Switch to domain N",
      "D 0          Switch to domain NONE", "D            List domains"}},
    {'d',
     command_d,
     false,
     {"d t L F      Set device tx multicast performance properties to L microseconds and F frames per packet",
      "d r L F      Set device rx multicast performance properties to L microseconds and F frames per packet",
      "d u L F      Set device unicast performance properties to L microseconds and F frames per packet",
      "d A P        Set AES67 Multicast Prefix (e.g. d A 0xef450000, must start with 239.x.x.x)",
      "d t L        Set device tx audio delay to L microseconds",
      "d p          'Ping' the device (sends a no-op routing message and waits for a response)",
      "d !          Mark properties component as stale",
      "d            Display device information (properties,capabilities,status)", ""}},
    {'e', command_e, false, {"e N +        Enable tx channel N", "e N -        Disable tx channel N", ""}},
    {'f',
     zr_test__txflow_command,
     false,
     {"f [T] + S    Create new transmit flow with S slots",
      "f e + S      Create new transmit flow with S slots with encoding support",
      "f s + S      Create new encrypted transmit flow with S slots",
      "f + A N S    Create new AES67 transmit flow with id N, S slots", "f [T] N      Modify transmit flow N",
      "f [T] - N    Delete transmit flow N", "f b -        Delete transmit flows (batch mode)",
      "f [T] !      Mark transmit flow component as being stale",
      "f [T]        Display all transmit flows of media type [T]", "f            Display all transmit flows",
      "             [T] is media type: au, vi, an", ""}},
    {'G',
     command_G,
     false,
     {"G N          Show display group N information (ID and name)",
      "G !          Mark display groups component as stale", "G            List all display groups", ""}},
    {'g',
     zr_test__rxflow_command,
     false,
     {ZR_TEST_YELLOW "g m N        Create a new multicast receive template on flow id N\n" ZR_TEST_RESET,
      ZR_TEST_YELLOW
      "g u N S      Create a new unicast receive template on flow id N with S slots\n" ZR_TEST_RESET,
      ZR_TEST_YELLOW "g * N        Replace channel associations for template with flow id N\n" ZR_TEST_RESET,
      ZR_TEST_YELLOW "g - N        Delete template with flow id N\n" ZR_TEST_RESET,
      "g b -        Delete receive flows (batch mode)",
      "g [T] !      Mark receive flow component as being stale",
      "g [T]        Display all receive flows of media type [T]", "g            Display all receive flows",
      "             [T] is media type: au, vi, an", ""}},
    {'l',
     command_l,
     false,
     {ZR_TEST_YELLOW "l N \"NAME\" + Add label NAME to tx channel N\n" ZR_TEST_RESET,
      ZR_TEST_YELLOW "l N \"NAME\" - Remove label NAME from tx channel N\n" ZR_TEST_RESET,
      ZR_TEST_YELLOW "l N          List labels for tx channel N\n" ZR_TEST_RESET,
      ZR_TEST_YELLOW "l !          Mark tx labels component as stale\n" ZR_TEST_RESET,
      ZR_TEST_YELLOW "l            List labels for all tx channels\n" ZR_TEST_RESET, ""}},
    {'L',
     command_L,
     false,
     {ZR_TEST_YELLOW "L N -        Remove label N\n" ZR_TEST_RESET,
      ZR_TEST_YELLOW "L N          Display label N\n" ZR_TEST_RESET,
      ZR_TEST_YELLOW "L !          Mark tx labels component as stale\n" ZR_TEST_RESET,
      ZR_TEST_YELLOW "L            List all labels\n" ZR_TEST_RESET, ""}},
    {'n',
     command_n,
     false,
     {"n NAME       Rename the device to NAME (closes the device handle)",
      "n + NAME     Rename the device to NAME (does not close the device handle)",
      "n -          Rename the device to its default name (closes the device handle)",
      "n            Print the device's name", ""}},
    {'O',
     command_O,
     false,
     {"O \"NAME\"     Open connection to device NAME",
      "O 0xXXXXXXXX Open connection to device with the given domain routing ID",
      "O A.B.C.D    Open connection to device at the given IP address",
      "O            Open connection to the local device"}},
    {'o',
     command_o,
     false,
     {"o +          Enable network loopback", "o -          Disable network loopback", ""}},
    {'R',
     command_file,
     false,
     {"R FILE       Batch rename audio rx channels from file FILE, "
      "where each line of the file is \"N NAME\" or just \"N\"",
      ""}},
    {'r',
     command_r,
     false,
     {"r !            Mark rx channel component as stale", "r N m +        Mute rx channel N",
      "r N m -        Unmute rx channel N", "r [T] N \"NAME\" Set rx channel name",
      "r b \"\"         Set rx channel names (batch mode)",
      "r b s          Subscribe rx channels (batch mode)", "r              Display rx channel information",
      "               [T] is media type: au, vi, an", ""}},
    {'S',
     command_file,
     false,
     {"S FILE       Batch subscribe audio rx channels from file FILE, "
      "where each line of the file is \"N NAME\" or just \"N\"",
      ""}},
    {'s',
     command_s,
     false,
     {"s [T] N \"NAME\"   Subscribe rx channel N to network channel NAME",
      "s [T] N          Unsubscribe rx channel N", "                 [T] is media type: au, vi, an", ""}},
    {'T',
     command_file,
     false,
     {ZR_TEST_YELLOW
      "T FILE       Batch relabel audio tx channels from file FILE, where each line of the file is "
      "\"L N LABEL\" or just \"L\"\n" ZR_TEST_RESET,
      ZR_TEST_YELLOW "             L is label ID, N is channel ID\n" ZR_TEST_RESET, ""}},
    {'t',
     command_t,
     false,
     {"t !              Mark tx channel component as stale", "t N m +          Mute tx channel N",
      "t N m -          Unmute tx channel N", "t [T] N \"NAME\"   Set tx channel name",
      "t b \"\"           Set tx channel names (batch mode)",
      "t                Display tx channel information", "                 [T] is media type: au, vi, an",
      ""}},
    {'u',
     command_u,
     false,
     {"u q          Query (or re-query) capabilities", "u !          Invalidate and update all components",
      "u            Update information for all stale components", ""}},
    {'U',
     command_U,
     false,
     {"U TYPE +     Get and clear rxflow error field TYPE for all flows",
      "U TYPE -     Get rxflow error field TYPE for all flows",
      "U +          Get and clear rxflow error flags for all flows",
      "U -          Get rxflow error flags for all flows",
      "U N          Print rxflow error information for rx flow N",
      "U            Print rxflow error information for all rx flows", ""}},
    {'x',
     command_x,
     false,
     {"x +          Put the device into lockdown", "x -          Take the device out of lockdown", ""}},
    {'X', command_cancel, false, {"X            Cancel outstanding requests", ""}},
    {'Z',
     command_Z,
     false,
     {"Z br +       Enable batch routing by resource", "Z br -       Disable batch routing by resource", ""}},
};
// Pins the number of rows, so a row that is added or lost by accident stops the build until this
// number is changed on purpose.
static_assert(std::size(kCommands) == 27);

// Compares every pair of rows once, at compile time. The dispatcher stops at the first matching
// row, so a second row with the same letter could never run.
constexpr bool letters_unique()
{
    for (size_t i = 0; i < std::size(kCommands); ++i) {
        for (size_t j = i + 1; j < std::size(kCommands); ++j) {
            if (kCommands[i].letter == kCommands[j].letter)
                return false;
        }
    }
    return true;
}
static_assert(letters_unique(), "one row a letter");

void print_help(const Command &command)
{
    for (const char *line : command.help) {
        // Null ends a section that is shorter than the array. The section of 'f' fills all twelve
        // places and has no null; there the end of the array stops the loop, and a thirteenth line
        // would need a larger array.
        if (!line)
            break;
        // Highlighted lines are found by their colour prefix and written with fputs, because they
        // already contain a line break and puts would add a second one. For the plain lines puts
        // supplies it, and "" becomes an empty line.
        if (std::strncmp(line, ZR_TEST_YELLOW, std::strlen(ZR_TEST_YELLOW)) == 0)
            std::fputs(line, stdout);
        else
            std::puts(line);
    }
}

} // namespace

kvo_error_t zr_test_process_line(zr_test_t *console, char *line)
{
    // The text is trimmed in place, so the caller's buffer must be writable and is changed by the
    // call.
    char *text = zapi_parse_drop_whitespace(line);
    size_t len = std::strlen(text);
    // The cast is needed because isspace is undefined for negative values, which a plain char can
    // have for bytes above 127. The line break left by reading a line goes here too, so handlers
    // can compare whole lines.
    while (len && std::isspace(static_cast<unsigned char>(text[len - 1])))
        text[--len] = '\0';
    // Tested before the search, so the loop below can rely on a real first character.
    if (!len) {
        std::puts("Type '?' for help");
        return KVO_SUCCESS;
    }
    for (const Command &command : kCommands) {
        if (command.letter == text[0]) {
            command.handler(console, text);
            // The handlers return nothing and print their own errors, so success here means that
            // the line was dealt with, not that the command worked.
            return KVO_SUCCESS;
        }
    }
    // An unknown letter is answered with a message and also returns success, so a typing mistake
    // does not look like a failure to the caller.
    std::printf("Unknown command '%c'\n", text[0]);
    std::puts("Type '?' for help");
    return KVO_SUCCESS;
}

void zr_test_help(char letter)
{
    std::puts("Warning: Commands highlighted in" ZR_TEST_YELLOW " YELLOW " ZR_TEST_RESET
              "showcase deprecated APIs that will be removed in future releases.");
    std::puts("See tarvo/routing_deprecated.h for more information.\n");
    std::puts("Usage:\n");
    for (const Command &command : kCommands) {
        // Letter 0 prints the rows in table order. Any other letter prints its own row, except for
        // rows kept for the full help, and a letter without a row leaves just the heading above.
        if (letter == 0 || (letter == command.letter && !command.full_help_only))
            print_help(command);
    }
}
