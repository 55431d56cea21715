// The console's flow commands: transmit flows ("f") created, changed and deleted through prompts,
// and receive flows and templates ("g").
#include <cstdio>
#include <cstring>
#include <string>

#include "zr_test_private.h"

namespace {

// Turns one "f" or "g" command line into calls on the routing library. The two command functions
// at the end match the line against patterns and pass the numbers to a helper, which asks for the
// rest through prompts whose answers arrive in g_input_buf. A helper that creates or changes a
// flow builds a configuration object, fills it and commits it with a request slot. Until that
// commit succeeds the configuration belongs to this code, so an early exit must discard it once
// and not touch it again. Flow handles looked up by id must likewise be released.
constexpr int kNameBuf = 256;

// Opens with the escape sequence for yellow and ends with the reset, so the text that follows on
// the terminal keeps its normal colour. It carries its own line ends, which is why it is printed
// with "%s" and not with puts.
const char *const kDeprecatedTemplates = "\33[33mWarning: RX flow templates now deprecated. See "
                                         "tarvo/routing_deprecated.h for more information.\n\n\33[0m";

bool is_word(const char *text, const char *word)
{
    return std::strcmp(text, word) == 0;
}

// The create, replace and delete helpers for transmit flows test zr_device_is_media_type_supported
// before they come here, since the media type may come from a word the user typed.
zr_media_device_t *view(zr_test_t *console, tarvo_media_type_t media)
{
    return zr_media_device_for_media_type(console->device, media);
}

// A number answered to the last prompt, 0 for an empty or unreadable answer.
unsigned answer_number()
{
    unsigned value = 0;
    if (zr_test__prompt_answer())
        std::sscanf(g_input_buf, "%u", &value);
    return value;
}

// The answer without its line end; false at end of input.
bool answer_line(std::string *text)
{
    const bool got = zr_test__prompt_answer();
    *text = g_input_buf;
    // Loops because an answer may end in both "\r" and "\n".
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r'))
        text->pop_back();
    return got;
}

// True for the empty string as well, as the search then finds nothing and returns npos.
bool blank(const std::string &s)
{
    return s.find_first_not_of(" \t") == std::string::npos;
}

// Takes a slot and commits the configuration; the configuration is the library's once sent, and
// discarded here otherwise.
bool commit_txflow(zr_test_t *console, zr_txflow_config_t *config, const char *failure_text)
{
    zr_test_request_t *request = zr_test_alloc_request(console, "AddTxFlow");
    if (!request) {
        zr_txflow_config_discard(config);
        return false;
    }
    // The commit is given the address of the id inside the slot, so the slot has to stay allocated
    // after a success. It is freed here only when the commit fails.
    const kvo_error_t result = zr_txflow_config_commit(config, zr_test_on_response, &request->id);
    if (result != KVO_SUCCESS) {
        std::printf(failure_text, zr_test__error_text(result));
        zr_test_free_request(request);
        zr_txflow_config_discard(config);
        return false;
    }
    return true;
}

// Asks for the channel of each slot; 1-based prompts, channels by the lookup. False after a
// failure (the configuration is discarded).
template <class Lookup>
bool prompt_slots(zr_txflow_config_t *config, uint16_t slots, Lookup lookup)
{
    std::puts("Enter 1-based tx channel index to add to slots (or simply 'enter' to have an empty slot):");
    for (uint16_t s = 0; s < slots; ++s) {
        std::printf("slot %d (of %d): ", s + 1, slots);
        const unsigned id = answer_number();
        // 0 never reaches the lookup. An empty answer and a number without a channel both end in
        // null, and the slot is then passed over with no call to the library.
        zr_txchannel_t *channel = id ? lookup(id) : nullptr;
        if (!channel)
            continue;
        const kvo_error_t result = zr_txflow_config_add_channel(config, channel, s);
        if (result != KVO_SUCCESS) {
            std::printf("Error setting txflow config slot: %s\n", zr_test__error_text(result));
            // Discarded here so that the callers need no clean-up of their own: after false they
            // simply return, and a second discard there would act on an object already given up.
            zr_txflow_config_discard(config);
            return false;
        }
    }
    return true;
}

// Reads one word, since %s stops at white space: "Main Mix" gives "Main". An empty answer returns
// an empty string, which the callers still pass to the set-name call.
std::string prompt_name()
{
    std::printf("Enter flow name (or simply 'enter' to use default name): ");
    // Starts empty because sscanf writes nothing when the answer holds no word. The width of 255
    // in the scan leaves one byte of kNameBuf for the terminating zero; the two numbers must
    // change together.
    char name[kNameBuf] = "";
    if (zr_test__prompt_answer())
        std::sscanf(g_input_buf, "%255s", name);
    return name;
}

// The ID and name are asked for before the configuration exists, so nothing needs discarding until
// the library has created it. Latency and fpp are asked for audio flows only. From the first
// setter on, a failure leaves through the fail lambda, or through prompt_slots and commit_txflow,
// which discard for themselves.
void create_txflow(zr_test_t *console, tarvo_media_type_t media, uint16_t slots, bool encrypted)
{
    std::printf("ACTION: Add %sTx Flow\n", encrypted ? "Encrypted " : "");
    if (!zr_device_is_media_type_supported(console->device, media)) {
        std::puts("Error creating txflow. Invalid media type.");
        return;
    }
    std::printf("Enter flow ID (or simply 'enter' to use default ID): ");
    const unsigned id = answer_number();
    const std::string name = prompt_name();
    zr_txflow_config_t *config = nullptr;
    kvo_error_t result =
        encrypted
            ? zr_media_txflow_config_new_encrypted(view(console, media), static_cast<uint16_t>(id), slots,
                                                   &config)
            : zr_media_txflow_config_new(view(console, media), static_cast<uint16_t>(id), slots, &config);
    if (result != KVO_SUCCESS) {
        std::printf("Error creating txflow config: %s\n", zr_test__error_text(result));
        return;
    }
    // Captures result by reference, so it prints the error just assigned in the condition that led
    // to it. A copy taken here would still hold KVO_SUCCESS. Its text must contain one %s.
    auto fail = [&](const char *text) {
        std::printf(text, zr_test__error_text(result));
        zr_txflow_config_discard(config);
    };
    if ((result = zr_txflow_config_set_name(config, name.c_str())) != KVO_SUCCESS)
        return fail("Error setting txflow config name: %s\n");
    if (media == TARVO_MEDIA__AUDIO) {
        std::printf("Enter flow latency (or simply 'enter' to use default latency): ");
        // An empty answer leaves 0, and the setter is still called with it, as it is for fpp
        // below.
        int latency = 0;
        if (zr_test__prompt_answer())
            std::sscanf(g_input_buf, "%d", &latency);
        if ((result = zr_txflow_config_set_latency_us(config, static_cast<uint32_t>(latency))) != KVO_SUCCESS)
            return fail("Error setting txflow config latency: %s\n");
        std::printf("Enter flow fpp (or simply 'enter' to use default fpp): ");
        const unsigned fpp = answer_number();
        if ((result = zr_txflow_config_set_fpp(config, static_cast<uint16_t>(fpp))) != KVO_SUCCESS)
            return fail("Error setting txflow config fpp: %s\n");
    }
    // The media lookup returns its channel through a pointer argument, so the lambda wraps it into
    // the form that prompt_slots expects. Its error code is not needed: a channel left at null
    // means an empty slot.
    const bool ok = prompt_slots(config, slots, [&](unsigned channel_id) {
        zr_txchannel_t *channel = nullptr;
        zr_media_device_txchannel_by_id(view(console, media), static_cast<uint16_t>(channel_id), &channel);
        return channel;
    });
    // After false the configuration has already been discarded, so there is nothing left to commit
    // or to free.
    if (ok)
        commit_txflow(console, config, "Error sending txflow create request: %s\n");
}

// An encoding answer: a number, or "pcm" and a number; empty keeps the default.
bool read_encoding(zr_txflow_config_t *config)
{
    std::printf("Select encoding for flow ('enter' for default): ");
    std::string text;
    if (!answer_line(&text)) {
        std::puts("Input error");
        return false;
    }
    if (blank(text))
        return true;
    unsigned encoding = 0;
    // The plain number is tried first. "24" matches at once; "pcm24" fails there on the "p" and is
    // then read by the second pattern, which also gives 24.
    if (std::sscanf(text.c_str(), "%u", &encoding) == 1 ||
        std::sscanf(text.c_str(), " pcm%u", &encoding) == 1) {
        zr_txflow_config_set_encoding(config, static_cast<tarvo_encoding_t>(encoding));
        std::printf("The encoding:%d\n", static_cast<int>(encoding));
    } else {
        std::printf("Invalid encoding: %s\n", text.c_str());
    }
    return true;
}

// One address per interface of the device; false when the configuration was discarded.
bool read_addresses(zr_test_t *console, zr_txflow_config_t *config)
{
    std::puts("Enter flow addresses in the form A.B.C.D:PORT");
    std::puts("hit 'enter' to use dynamic address allocation or 'q' to cancel):");
    const unsigned interfaces = zr_device_num_interfaces(console->device);
    bool manual = false;
    // The counter advances only after an address has been accepted, so a refused answer repeats
    // the prompt for the same interface.
    for (unsigned i = 0; i < interfaces;) {
        // Every answer is read afresh: at end of input nothing more can come, so the flow is
        // cancelled rather than asked for again and again.
        std::string text;
        const bool got = answer_line(&text);
        // End of input and "q" share the same exit, but only the first prints an error. The "q"
        // must stand alone, as the comparison covers the whole text.
        if (!got || text == "q") {
            if (!got)
                std::puts("Input error");
            zr_txflow_config_discard(config);
            return false;
        }
        if (blank(text)) {
            if (!manual)
                return true;
            std::puts("Must specify a manual address for each interface if an address has been set on any "
                      "interface!");
            continue;
        }
        unsigned a = 0, b = 0, c = 0, d = 0, port = 0;
        // All five numbers are required, so an address without a port yields 4 and is refused. The
        // ranges have to be tested before the casts below: 256 cast to uint8_t would silently
        // become 0.
        if (std::sscanf(text.c_str(), "%u.%u.%u.%u:%u", &a, &b, &c, &d, &port) != 5 || a > 255 || b > 255 ||
            c > 255 || d > 255 || port > 65535) {
            std::puts("Invalid address, must use the format IP:PORT, eg. 239.200.50.20:24000");
            continue;
        }
        // Holds the address in the order in which it is written, whatever the byte order of the
        // machine.
        const uint8_t bytes[4] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
                                  static_cast<uint8_t>(d)};
        uint32_t host = 0;
        std::memcpy(&host, bytes, sizeof host);
        kvo_sockaddr_t address;
        kvo_sockaddr_init_inet(&address, host, static_cast<uint16_t>(port));
        const kvo_error_t result = zr_txflow_config_set_address(config, static_cast<uint16_t>(i), &address);
        if (result != KVO_SUCCESS) {
            std::printf("Error setting txflow config addres: %s\n", zr_test__error_text(result));
            zr_txflow_config_discard(config);
            return false;
        }
        // From here on a blank answer no longer selects dynamic allocation.
        manual = true;
        ++i;
    }
    return true;
}

// Works on the device itself rather than on a media view, so it takes no media type and finds
// channels across the whole device. The steps follow a fixed order of slots, encoding and
// addresses, and the commit comes last because it ends this code's ownership of the configuration.
void create_txflow_with_encoding(zr_test_t *console, uint16_t slots)
{
    std::printf("Enter flow ID (or simply 'enter' to use default ID): ");
    const unsigned id = answer_number();
    zr_txflow_config_t *config = nullptr;
    kvo_error_t result = zr_txflow_config_new(console->device, static_cast<uint16_t>(id), slots, &config);
    if (result != KVO_SUCCESS) {
        std::printf("Error creating txflow config: %s\n", zr_test__error_text(result));
        return;
    }
    for (uint16_t s = 0; s < slots; ++s) {
        std::printf("slot %d (of %d): ", s, slots);
        const unsigned channel_id = answer_number();
        zr_txchannel_t *channel =
            channel_id ? zr_device_txchannel_with_id(console->device, static_cast<uint16_t>(channel_id))
                       : nullptr;
        // The add is attempted only for a channel that was found; an empty answer or an unknown
        // number leaves the slot empty and moves on.
        if (channel && (result = zr_txflow_config_add_channel(config, channel, s)) != KVO_SUCCESS) {
            std::printf("Error setting txflow config slot: %s\n", zr_test__error_text(result));
            zr_txflow_config_discard(config);
            return;
        }
    }
    // read_encoding leaves the configuration alone when it fails, so it is discarded here. The
    // address step below discards for itself, which is why its failure only returns.
    if (!read_encoding(config)) {
        zr_txflow_config_discard(config);
        return;
    }
    if (!read_addresses(console, config))
        return;
    if (commit_txflow(console, config, "Error sending txflow create request: %s\n"))
        std::puts("Successfully created txflow");
}

// The flow ID and slot count come from the command line, so only the name and the channels are
// asked for. The slots go through prompt_slots as in create_txflow.
void create_aes67_txflow(zr_test_t *console, uint16_t id, uint16_t slots)
{
    std::puts("ACTION: Add Tx Flow");
    const std::string name = prompt_name();
    zr_txflow_config_t *config = nullptr;
    kvo_error_t result = zr_txflow_config_new_aes67_multicast(console->device, id, slots, &config);
    if (result != KVO_SUCCESS) {
        std::printf("Error creating txflow config: %s\n", zr_test__error_text(result));
        return;
    }
    if ((result = zr_txflow_config_set_name(config, name.c_str())) != KVO_SUCCESS) {
        std::printf("Error setting txflow config name: %s\n", zr_test__error_text(result));
        zr_txflow_config_discard(config);
        return;
    }
    const bool ok = prompt_slots(config, slots, [&](unsigned channel_id) {
        return zr_device_txchannel_with_id(console->device, static_cast<uint16_t>(channel_id));
    });
    if (ok)
        commit_txflow(console, config, "Error sending txflow create request: %s\n");
}

// Takes the flow's id, derives a configuration from the existing flow and refills its slots. The
// number of slots comes from that configuration and can't be chosen here.
void replace_txflow_channels(zr_test_t *console, tarvo_media_type_t media, unsigned n)
{
    std::puts("ACTION: Replace Tx Flow Channels");
    if (!zr_device_is_media_type_supported(console->device, media)) {
        std::puts("Error modifying txflow. Invalid media type.");
        return;
    }
    zr_txflow_t *flow = nullptr;
    kvo_error_t result = zr_media_device_txflow_by_id(view(console, media), static_cast<uint16_t>(n), &flow);
    if (result != KVO_SUCCESS) {
        std::printf("Error getting txflow at index %d: %s\n", static_cast<int>(n),
                    zr_test__error_text(result));
        return;
    }
    zr_txflow_config_t *config = nullptr;
    result = zr_txflow_replace_channels(flow, &config);
    // Released before the result is tested, so that both outcomes are covered. The rest of the
    // work uses only the configuration.
    zr_txflow_release(&flow);
    if (result != KVO_SUCCESS) {
        std::printf("Error creating txflow modify config: %s\n", zr_test__error_text(result));
        return;
    }
    std::puts("Enter 1-based tx channel id to add to slots (or simply 'enter' to have an empty slot):");
    const uint16_t slots = zr_txflow_config_num_slots(config);
    for (uint16_t s = 0; s < slots; ++s) {
        std::printf("Slot %d/%d: ", s + 1, slots);
        const unsigned channel_id = answer_number();
        zr_txchannel_t *channel = nullptr;
        if (channel_id)
            zr_media_device_txchannel_by_id(view(console, media), static_cast<uint16_t>(channel_id),
                                            &channel);
        // Each slot is written, with null for an empty one. This differs from prompt_slots, which
        // makes no call for an empty slot because a new configuration starts without channels.
        zr_txflow_config_set_channel_at_slot(config, s, channel);
    }
    zr_test_request_t *request = zr_test_alloc_request(console, "ReplaceTxFlowChannels");
    if (!request) {
        zr_txflow_config_discard(config);
        return;
    }
    // The same ownership rule as in commit_txflow: after a success the slot and the configuration
    // are left alone, after a failure both are given back.
    result = zr_txflow_config_commit(config, zr_test_on_response, &request->id);
    if (result != KVO_SUCCESS) {
        std::printf("Error sending modify txflow request: %s\n", zr_test__error_text(result));
        zr_test_free_request(request);
        zr_txflow_config_discard(config);
    }
}

// The request slot is taken after the flow has been found, so an unknown id uses up no slot. If no
// slot can be had, the handle is released before the return.
void delete_txflow(zr_test_t *console, tarvo_media_type_t media, unsigned n)
{
    std::puts("ACTION: Delete Tx Flow");
    if (!zr_device_is_media_type_supported(console->device, media)) {
        std::puts("Error deleting txflow. Invalid media type.");
        return;
    }
    zr_txflow_t *flow = nullptr;
    kvo_error_t result = zr_media_device_txflow_by_id(view(console, media), static_cast<uint16_t>(n), &flow);
    if (result != KVO_SUCCESS) {
        std::printf("Error getting txflow %d: %s\n", static_cast<int>(n), zr_test__error_text(result));
        return;
    }
    zr_test_request_t *request = zr_test_alloc_request(console, "DeleteTxFlow");
    if (!request) {
        zr_txflow_release(&flow);
        return;
    }
    // Takes the address of the handle, so the library is able to clear it.
    result = zr_txflow_delete(&flow, zr_test_on_response, &request->id);
    if (result != KVO_SUCCESS) {
        std::printf("Error sending delete txflow request for flow %d: %s\n", static_cast<int>(n),
                    zr_test__error_text(result));
        zr_test_free_request(request);
    }
    // Releases the handle if the delete has left it set; a handle that is now null is not ours to
    // release.
    if (flow)
        zr_txflow_release(&flow);
}

// Shared by the "f" and "g" commands, which differ only in the component they pass. It marks the
// data as stale and asks for nothing new itself.
void invalidate_flows(zr_test_t *console, tarvo_media_type_t media, zr_device_component_t component)
{
    std::printf("Invalidating component: %s\n", zr_device_component_to_string(component));
    zr_device_mark_media_component_stale(console->device, media, component);
}

// ---- receive templates ----
// Asks for transmit channels and the receive channels subscribed to each.
void multicast_associations(zr_test_t *console, zr_rxflow_config_t *config)
{
    std::puts("Multicast template flow associations are configured by choosing transmit channels and");
    std::puts("Selecting one or more receive channels to be subscribed to each of those channels.");
    // The limit is taken from the audio view of the device, while unicast_associations takes it
    // from the configuration. It bounds the transmit channels asked for, not the receive channels
    // under each.
    const unsigned max = zr_media_device_max_rxflow_slots(view(console, TARVO_MEDIA__AUDIO));
    std::printf("A maximum of of %d subscriptions are allowed for this device.\n", static_cast<int>(max));
    for (unsigned slot = 0; slot < max; ++slot) {
        std::printf("  Enter transmit channel name, slot %u of %u (ENTER to finish):", slot + 1, max);
        char tx_channel[kNameBuf] = "";
        if (!zr_test__prompt_answer() || std::sscanf(g_input_buf, "%255s", tx_channel) != 1)
            return;
        for (;;) {
            std::printf("    Receive channel id (ENTER to finish): ");
            unsigned id = 0;
            if (!zr_test__prompt_answer() || std::sscanf(g_input_buf, "%u", &id) != 1 || id == 0)
                break;
            // Ids count from 1 and the array from 0, so id 1 is rxchannels[0]. The test against
            // num_rxchannels has to come before that access; 0 has already ended the loop above.
            if (id > console->num_rxchannels) {
                std::printf("Invalid rx channel id %u\n", id);
                continue;
            }
            const kvo_error_t result =
                zr_rxflow_config_add_associated_channel(config, console->rxchannels[id - 1], tx_channel);
            if (result != KVO_SUCCESS) {
                // Fetched only for the message. It may be null, and passing null to %s is
                // undefined, hence the empty string in its place.
                const char *tx_device = zr_rxflow_config_get_tx_device_name(config);
                std::printf("Error adding template association channel %d subscribed to %s@%s: %s\n",
                            static_cast<int>(id), tx_channel, tx_device ? tx_device : "",
                            zr_test__error_text(result));
            }
        }
    }
}

// Asks for receive channels and the transmit channel each subscribes to.
void unicast_associations(zr_test_t *console, zr_rxflow_config_t *config)
{
    std::puts("Unicast template flow associations are configured by choosing a receive channel and");
    std::puts("setting the transmit channel to which it will subscribe.");
    const unsigned max = zr_rxflow_config_num_slots(config);
    std::printf("A maximum of of %d subscriptions are allowed for this device.\n", static_cast<int>(max));
    // Counts accepted subscriptions, not attempts. With two slots, a refused channel followed by
    // two good ones still fills both.
    for (unsigned added = 0; added < max;) {
        std::printf("Next receive channel id (hit ENTER to finish):");
        unsigned id = 0;
        if (!zr_test__prompt_answer() || std::sscanf(g_input_buf, "%u", &id) != 1)
            return;
        if (id < 1 || id > console->num_rxchannels) {
            std::printf("Invalid rx channel id %u\n", id);
            continue;
        }
        std::printf("Transmit channel for rxchannel %u:", id);
        char tx_channel[kNameBuf] = "";
        // Reads up to a quote or a line end, so a name may contain spaces. If the first character
        // is already one of those, nothing is stored and the empty buffer is reported below.
        if (zr_test__prompt_answer())
            std::sscanf(g_input_buf, "%255[^\"\r\n]", tx_channel);
        if (!tx_channel[0]) {
            std::puts("Invalid transmit channel name");
            continue;
        }
        const kvo_error_t result =
            zr_rxflow_config_add_associated_channel(config, console->rxchannels[id - 1], tx_channel);
        if (result != KVO_SUCCESS) {
            const char *tx_device = zr_rxflow_config_get_tx_device_name(config);
            std::printf("Error adding template association channel %d subscribed to %s@%s: %s\n",
                        static_cast<int>(id), tx_channel, tx_device ? tx_device : "",
                        zr_test__error_text(result));
        } else {
            ++added;
        }
    }
}

// Commits a receive flow configuration on a slot; on failure the configuration is discarded.
void commit_rxflow(zr_test_t *console, zr_rxflow_config_t *config, const char *description,
                   const char *failure_text)
{
    zr_test_request_t *request = zr_test_alloc_request(console, description);
    if (!request) {
        zr_rxflow_config_discard(config);
        return;
    }
    const kvo_error_t result = zr_rxflow_config_commit(config, zr_test_on_response, &request->id);
    if (result != KVO_SUCCESS) {
        std::printf(failure_text, zr_test__error_text(result));
        zr_test_free_request(request);
        zr_rxflow_config_discard(config);
    }
}

// The answer must include the quotes, and it is checked before a configuration is created. The
// associations are then collected and committed, even if none were entered.
void add_multicast_template(zr_test_t *console, unsigned n)
{
    std::puts("ACTION: Add Multicast Rx Flow Template");
    std::printf("Enter the multicast transmit flow and device name in the form \"flow@device\": ");
    char flow[kNameBuf] = "", device[kNameBuf] = "";
    char quote = 0;
    // The third conversion proves that the closing quote is there. "Main@Stage" in quotes gives
    // the flow Main, the device Stage and the quote. Without the closing quote, %c picks up the
    // line end or finds nothing, and both are refused. The flow part stops at the first "@"; the
    // device part may contain another.
    if (!zr_test__prompt_answer() ||
        std::sscanf(g_input_buf, " \"%255[^\"@\r\n]@%255[^\"\r\n]%c", flow, device, &quote) != 3 ||
        quote != '"') {
        std::puts("Invalid flow name.");
        return;
    }
    zr_rxflow_config_t *config = nullptr;
    const kvo_error_t result =
        zr_rxflow_config_new_multicast(console->device, static_cast<tarvo_id_t>(n), device, flow, &config);
    if (result != KVO_SUCCESS) {
        std::printf("Error creating multicast config object: %s\n", zr_test__error_text(result));
        return;
    }
    multicast_associations(console, config);
    commit_rxflow(console, config, "AddMulticastRxFlowTemplate",
                  "Error sending multicast template create request: %s\n");
}

// The slot count given here becomes the limit that unicast_associations reads back from the
// configuration. The device name is typed without quotes and may contain spaces.
void add_unicast_template(zr_test_t *console, unsigned n, unsigned slots)
{
    std::puts("ACTION: Add Unicast Rx Flow Template");
    std::printf("Enter the transmit device name for the unicast template:");
    char device[kNameBuf] = "";
    if (!zr_test__prompt_answer() || std::sscanf(g_input_buf, "%255[^\"\r\n]", device) != 1) {
        std::puts("Invalid device name.");
        return;
    }
    zr_rxflow_config_t *config = nullptr;
    const kvo_error_t result = zr_rxflow_config_new_unicast(console->device, static_cast<tarvo_id_t>(n),
                                                            device, static_cast<uint16_t>(slots), &config);
    if (result != KVO_SUCCESS) {
        std::printf("Error creating unicast config object: %s\n", zr_test__error_text(result));
        return;
    }
    unicast_associations(console, config);
    commit_rxflow(console, config, "AddUnicastRxFlowTemplate", "%s\n");
}

// Works for both kinds of template: the configuration derived from the flow tells which dialogue
// to run. The flow handle is held until after the commit and then released, whether or not the
// commit succeeded.
void replace_associations(zr_test_t *console, unsigned n)
{
    std::puts("ACTION: Replace Rx Flow Associations");
    zr_rxflow_t *flow = nullptr;
    kvo_error_t result = zr_device_rxflow_with_id(console->device, static_cast<tarvo_id_t>(n), &flow);
    if (result != KVO_SUCCESS) {
        std::printf("Error getting flow with id %d: %s\n", static_cast<int>(n), zr_test__error_text(result));
        return;
    }
    zr_rxflow_config_t *config = nullptr;
    result = zr_rxflow_replace_associations(flow, &config);
    if (result != KVO_SUCCESS) {
        std::printf("Error getting config for flow with id %d: %s\n", static_cast<int>(n),
                    zr_test__error_text(result));
        zr_rxflow_release(&flow);
        return;
    }
    if (zr_rxflow_config_is_multicast_template(config))
        multicast_associations(console, config);
    else
        unicast_associations(console, config);
    commit_rxflow(console, config, "ReplaceRxFlowAssociations",
                  "Error sending update template associations request: %s\n");
    zr_rxflow_release(&flow);
}

// Follows the same steps as delete_txflow, but finds the flow by id on the device itself, so no
// media type is needed.
void delete_rxflow(zr_test_t *console, unsigned n)
{
    std::puts("ACTION: Delete Rx Flow");
    zr_rxflow_t *flow = nullptr;
    kvo_error_t result = zr_device_rxflow_with_id(console->device, static_cast<tarvo_id_t>(n), &flow);
    if (result != KVO_SUCCESS) {
        std::printf("Error getting flow with id %d: %s\n", static_cast<int>(n), zr_test__error_text(result));
        return;
    }
    zr_test_request_t *request = zr_test_alloc_request(console, "DeleteRxFlow");
    if (!request) {
        zr_rxflow_release(&flow);
        return;
    }
    result = zr_rxflow_delete(&flow, zr_test_on_response, &request->id);
    if (result != KVO_SUCCESS) {
        std::printf("Error sending flow delete request: %s\n", zr_test__error_text(result));
        zr_test_free_request(request);
    }
    if (flow)
        zr_rxflow_release(&flow);
}

} // namespace

// Tries the patterns from the special to the general, and the first match wins. sscanf counts
// conversions only: a "+" before a number is proved by the number being read, but a closing "-"
// would go unchecked, so it is read with %c and compared. Failed attempts may leave values behind;
// a matching branch uses only what its own pattern has filled.
void zr_test__txflow_command(zr_test_t *console, const char *line)
{
    unsigned a = 0, b = 0;
    char c = 0;
    char word[kNameBuf] = "", second[kNameBuf] = "";
    if (std::sscanf(line, "f + %u", &a) == 1) {
        create_txflow(console, TARVO_MEDIA__AUDIO, static_cast<uint16_t>(a), false);
    } else if (std::sscanf(line, "f s + %u", &a) == 1) {
        create_txflow(console, TARVO_MEDIA__AUDIO, static_cast<uint16_t>(a), true);
    } else if (std::sscanf(line, "f e + %u", &a) == 1) {
        create_txflow_with_encoding(console, static_cast<uint16_t>(a));
    } else if (std::sscanf(line, "f %255s + %u", word, &a) == 2) {
        create_txflow(console, tarvo_media_type_from_string(word), static_cast<uint16_t>(a), false);
    } else if (std::sscanf(line, "f + A %u %u", &a, &b) == 2) {
        create_aes67_txflow(console, static_cast<uint16_t>(a), static_cast<uint16_t>(b));
    } else if (std::sscanf(line, "f %c %u", &c, &a) == 2 && c == '-') {
        delete_txflow(console, TARVO_MEDIA__AUDIO, a);
    } else if (std::sscanf(line, "f b %c", &c) == 1 && c == '-') {
        zr_test__batch_interactive(console, ZR_TEST_BATCH_TXFLOW_DELETE);
    } else if (std::sscanf(line, "f %255s %c %u", word, &c, &a) == 3 && c == '-') {
        delete_txflow(console, tarvo_media_type_from_string(word), a);
    } else if (std::sscanf(line, "f %u", &a) == 1) {
        replace_txflow_channels(console, TARVO_MEDIA__AUDIO, a);
    } else if (std::sscanf(line, "f %255s %u", word, &a) == 2) {
        replace_txflow_channels(console, tarvo_media_type_from_string(word), a);
    } else if (std::sscanf(line, "f %255s %255s", word, second) == 2) {
        if (is_word(second, "!"))
            invalidate_flows(console, tarvo_media_type_from_string(word), ZR_DEVICE_COMPONENT_TXFLOWS);
    } else if (std::sscanf(line, "f %255s", word) == 1) {
        const tarvo_media_type_t media = tarvo_media_type_from_string(word);
        if (is_word(word, "!"))
            invalidate_flows(console, TARVO_MEDIA__ALL, ZR_DEVICE_COMPONENT_TXFLOWS);
        else if (media != TARVO_MEDIA__UNDEF)
            zr_test_print_txflows(console->device, media);
        else
            zr_test_help('f');
    } else {
        // Reached by a bare "f": with no word left to read, sscanf returns EOF and not 1.
        zr_test_print_txflows(console->device, TARVO_MEDIA__ALL);
    }
}

// Works like zr_test__txflow_command, with the first matching pattern deciding. The template
// commands print the deprecation text before they ask anything; batch deletion, marking as stale
// and listing do not.
void zr_test__rxflow_command(zr_test_t *console, const char *line)
{
    int a = 0, b = 0;
    char c = 0;
    char word[kNameBuf] = "", second[kNameBuf] = "";
    // Must precede the pattern with one letter and one number. "g u 5 4" would match that one too,
    // with c as "u", and end in the help. "g u 5" does so, since the slot count is required.
    if (std::sscanf(line, "g u %d %d", &a, &b) == 2) {
        std::printf("%s", kDeprecatedTemplates);
        add_unicast_template(console, static_cast<unsigned>(a), static_cast<unsigned>(b));
    } else if (std::sscanf(line, "g b %c", &c) == 1 && c == '-') {
        zr_test__batch_interactive(console, ZR_TEST_BATCH_RXFLOW_DELETE);
    } else if (std::sscanf(line, "g %c %d", &c, &a) == 2) {
        if (c == 'm') {
            std::printf("%s", kDeprecatedTemplates);
            add_multicast_template(console, static_cast<unsigned>(a));
        } else if (c == '*') {
            std::printf("%s", kDeprecatedTemplates);
            replace_associations(console, static_cast<unsigned>(a));
        } else if (c == '-') {
            std::printf("%s", kDeprecatedTemplates);
            delete_rxflow(console, static_cast<unsigned>(a));
        } else {
            zr_test_help('g');
        }
    } else if (std::sscanf(line, "g %255s %255s", word, second) == 2) {
        if (is_word(second, "!"))
            invalidate_flows(console, tarvo_media_type_from_string(word), ZR_DEVICE_COMPONENT_RXFLOWS);
    } else if (std::sscanf(line, "g %255s", word) == 1) {
        const tarvo_media_type_t media = tarvo_media_type_from_string(word);
        if (is_word(word, "!"))
            invalidate_flows(console, TARVO_MEDIA__ALL, ZR_DEVICE_COMPONENT_RXFLOWS);
        else if (media != TARVO_MEDIA__UNDEF)
            zr_test_print_rxflows(console->device, media);
        else
            zr_test_help('g');
    } else {
        zr_test_print_rxflows(console->device, TARVO_MEDIA__ALL);
    }
}
