// The console's batch mode: batch files ("S", "T", "R") sent with the one-step batch calls, and the
// interactive mode that builds one batch configuration from typed lines.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "zapi_parse.h"
#include "zr_test_private.h"

namespace {

// Parses batch entries from a file or from typed lines and sends them to the console's device as a
// request in the console's table. A file command fills g_batch_file through read_file and a line
// reader of its own, then send_file hands count and entries to the batch call. The interactive
// path creates a configuration for the chosen kind, lets zr_test_batch_prompt add entries through
// flow_entry or channel_entry, and sends it with zr_test_batch_commit. Both paths take a request
// slot before sending and free it when the send fails. Callers provide an open console->device.
constexpr int kFileLine = 128;
// Holds a typed line with its terminator. The name buffer in channel_entry has this size too, so
// the %255 width there must change with it.
constexpr int kEntryLine = 256;
constexpr size_t kMaxRanges = 128;
// For a subscription the limit covers the whole "channel@device" text, '@' included.
constexpr size_t kMaxEntryName = 63;

// The batch-file buffer, one kind of entry per command.
struct BatchFile {
    // Entries read so far, in whichever union member the running command uses; also the index of
    // the next free slot in read_file.
    uint16_t count;
    union {
        zr_batch_subscription_t subscriptions[ZR_TEST_BATCH_FILE_MAX];
        zr_batch_txlabel_t txlabels[ZR_TEST_BATCH_FILE_MAX];
        zr_batch_rxlabel_t rxlabels[ZR_TEST_BATCH_FILE_MAX];
    };
};
// Reused by each file command, so a slot can still hold bytes of another entry kind. That is why
// the line readers clear the whole entry before filling it.
BatchFile g_batch_file;

// The array reference admits only 32-byte fields, so the bound always fits the destination. Longer
// text is cut to 31 characters plus the terminator.
void copy_name(char (&dst)[32], const char *src)
{
    std::snprintf(dst, sizeof dst, "%.31s", src);
}

// True when only white space follows position `end` of the line.
bool rest_blank(const char *line, int end)
{
    // The offset must come from a successful "%n". Callers start it at -1 and test the sscanf
    // result first, since -1 would begin the scan before the line.
    for (const char *p = line + end; *p; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            return false;
    }
    return true;
}

// Accepts two forms: an id with a quoted "channel@device", or an id alone, which leaves both names
// empty. The entry is written only on a match.
bool read_subscription(const char *line, zr_batch_subscription_t *entry)
{
    unsigned id = 0;
    // The buffers take kFileLine bytes, so the %127 widths below leave one for the terminator;
    // change them together.
    char channel[kFileLine] = "", device[kFileLine] = "";
    char quote = 0;
    int end = -1;
    // The channel pattern stops at the first '@', so 3 "Left@Stage" gives id 3, channel Left and
    // device Stage. The final %c has to pick up the closing quote: an unterminated name yields the
    // newline or nothing there and is refused.
    if (std::sscanf(line, "%u \"%127[^\"\r\n@]@%127[^\"\r\n]%c", &id, channel, device, &quote) == 4 &&
        quote == '"') {
        *entry = {};
        entry->rxchannel_id = static_cast<uint16_t>(id);
        copy_name(entry->channel, channel);
        copy_name(entry->device, device);
        return true;
    }
    // The blank check keeps a malformed long form from passing as a bare id: 3 "Left" also begins
    // with a readable number, but text follows it.
    if (std::sscanf(line, "%u%n", &id, &end) == 1 && rest_blank(line, end)) {
        *entry = {};
        entry->rxchannel_id = static_cast<uint16_t>(id);
        return true;
    }
    return false;
}

// Reads label id, channel id and name, so "2 5 Vox" names channel 5 Vox through label 2. A label
// id alone gives an entry with channel 0 and an empty name.
bool read_txlabel(const char *line, zr_batch_txlabel_t *entry)
{
    unsigned label = 0, channel = 0;
    char text[kFileLine] = "";
    int end = -1;
    // %127s ends at white space, so the name is a single unquoted word.
    if (std::sscanf(line, "%u %u %127s", &label, &channel, text) == 3) {
        *entry = {};
        entry->txlabel_id = static_cast<uint16_t>(label);
        entry->txchannel_id = static_cast<uint16_t>(channel);
        copy_name(entry->label, text);
        return true;
    }
    // Two numbers without a name fail here as well: for "2 5" the text after the 2 is not blank.
    if (std::sscanf(line, "%u%n", &label, &end) == 1 && rest_blank(line, end)) {
        *entry = {};
        entry->txlabel_id = static_cast<uint16_t>(label);
        return true;
    }
    return false;
}

// Same scheme as read_txlabel with one id: "4 Mon" names channel 4 Mon, and "4" alone leaves the
// name empty.
bool read_rxlabel(const char *line, zr_batch_rxlabel_t *entry)
{
    unsigned channel = 0;
    char text[kFileLine] = "";
    int end = -1;
    if (std::sscanf(line, "%u %127s", &channel, text) == 2) {
        *entry = {};
        entry->rxchannel_id = static_cast<uint16_t>(channel);
        copy_name(entry->label, text);
        return true;
    }
    if (std::sscanf(line, "%u%n", &channel, &end) == 1 && rest_blank(line, end)) {
        *entry = {};
        entry->rxchannel_id = static_cast<uint16_t>(channel);
        return true;
    }
    return false;
}

// Reads up to 32 entries of a batch file into the buffer; false (nothing to send) after a message.
template <class Entry, class Read>
bool read_file(const char *filename, Entry *entries, Read read)
{
    // Reset before any check, so a count from an earlier command cannot outlive a failed open.
    g_batch_file.count = 0;
    if (!filename || !filename[0]) {
        std::puts("Invalid filename");
        return false;
    }
    FILE *file = std::fopen(filename, "r");
    if (!file) {
        std::printf("Error opening filename '%s'\n", filename);
        return false;
    }
    char line[kFileLine];
    // The count is tested before fgets, so a full buffer ends the loop without another read, and
    // further lines are ignored without a message.
    while (g_batch_file.count < ZR_TEST_BATCH_FILE_MAX && std::fgets(line, sizeof line, file)) {
        // One bad line refuses the whole file, even after good entries, so a partly read file is
        // not sent. A blank line is bad too, because no reader finds a number in it.
        if (!read(line, &entries[g_batch_file.count])) {
            // Drops the line end so that the message closes its quote on the same line.
            line[std::strcspn(line, "\r\n")] = '\0';
            std::printf("Invalid line in file \"%s\": \"%s\"\n", filename, line);
            std::fclose(file);
            return false;
        }
        ++g_batch_file.count;
    }
    std::fclose(file);
    // Reached with a count of 0 only when the first fgets returned nothing, as for an empty file.
    if (!g_batch_file.count) {
        std::printf("No valid configuration in file \"%s\"\n", filename);
        return false;
    }
    return true;
}

template <class Send>
void send_file(zr_test_t *console, const char *description, const char *count_line, const char *failure_text,
               Send send)
{
    // The slot comes first because send stores the request id straight into it. Without a free
    // slot nothing is sent.
    zr_test_request_t *request = zr_test_alloc_request(console, description);
    if (!request)
        return;
    // count_line must hold exactly one %d; the 16-bit count is promoted to int for it.
    std::printf(count_line, g_batch_file.count);
    const kvo_error_t result = send(&request->id);
    // A failed send frees the slot at once. After a successful one it stays taken while the answer
    // is outstanding.
    if (result != KVO_SUCCESS) {
        std::printf(failure_text, zr_test__error_text(result));
        zr_test_free_request(request);
    }
}

// ---- interactive mode ----

struct KindInfo {
    // "TX" or "RX", put into the prompts and the commit messages.
    const char *direction;
    // True when typed lines are id ranges for flow_entry, false when they are an id and a quoted
    // name for channel_entry.
    bool flows;
};

KindInfo kind_info(zr_test_batch_kind kind)
{
    switch (kind) {
    case ZR_TEST_BATCH_TXFLOW_DELETE:
        return {"TX", true};
    case ZR_TEST_BATCH_RXFLOW_DELETE:
        return {"RX", true};
    case ZR_TEST_BATCH_RXCHANNEL_RENAME:
    case ZR_TEST_BATCH_RXCHANNEL_SUBSCRIBE:
        return {"RX", false};
    case ZR_TEST_BATCH_TXCHANNEL_RENAME:
        return {"TX", false};
    }
    // Reached only for a value outside the enumerators. The switch has no default, so compilers
    // can warn when a new kind is not handled.
    return {"?", false};
}

// Adds one entry (name NULL: none) by id, or by resource in batch-by-resource mode.
void add_entry(zr_test_t *console, zr_device_batch_config_t *config, zr_test_batch_kind kind,
               tarvo_media_type_t media, uint16_t id, const char *name)
{
    zr_media_device_t *view = zr_media_device_for_media_type(console->device, media);
    const bool by_resource = console->batch_by_resource;
    kvo_error_t result = KVO_SUCCESS;
    const char *failure_text = "";
    // Each case sets failure_text before it adds, so the id and resource paths share the report at
    // the end. A failed lookup prints its own message and returns instead.
    switch (kind) {
    case ZR_TEST_BATCH_TXFLOW_DELETE:
    case ZR_TEST_BATCH_RXFLOW_DELETE: {
        const bool tx = kind == ZR_TEST_BATCH_TXFLOW_DELETE;
        failure_text = tx ? "Failed to add TX flow %u to batch config: %s\n"
                          : "Failed to add RX flow %u to batch config: %s\n";
        if (!by_resource) {
            result = tx ? zr_batch_config_add_txflow_by_id(config, media, id)
                        : zr_batch_config_add_rxflow_by_id(config, media, id);
            break;
        }
        // The handle is needed only for the add and is released right after it, whether or not the
        // add succeeded.
        zr_handle_t *flow = nullptr;
        if ((tx ? zr_media_device_txflow_by_id(view, id, &flow)
                : zr_media_device_rxflow_by_id(view, id, &flow)) != KVO_SUCCESS) {
            std::printf(tx ? "No TX flow %u\n" : "No RX flow %u\n", id);
            return;
        }
        result = tx ? zr_batch_config_add_txflow(config, flow) : zr_batch_config_add_rxflow(config, flow);
        if (tx)
            zr_txflow_release(&flow);
        else
            zr_rxflow_release(&flow);
        break;
    }
    case ZR_TEST_BATCH_RXCHANNEL_RENAME:
    case ZR_TEST_BATCH_RXCHANNEL_SUBSCRIBE: {
        std::string device, channel_name;
        const bool subscribe = kind == ZR_TEST_BATCH_RXCHANNEL_SUBSCRIBE;
        if (subscribe) {
            // A NULL name, typed as two double quotes, has no '@' either, so a subscription
            // refuses it while a rename passes it on.
            const char *at = name ? std::strchr(name, '@') : nullptr;
            if (!at) {
                std::puts("Invalid subscription name (NAME must be in the form \"channel@device\")");
                return;
            }
            // Splits at the first '@': "Left@Stage" becomes channel Left and device Stage, and a
            // later '@' stays in the device part.
            channel_name.assign(name, static_cast<size_t>(at - name));
            device = at + 1;
        }
        failure_text = subscribe ? "Failed to add RX channel %u sub to batch config: %s\n"
                                 : "Failed to add RX channel %u to batch config: %s\n";
        if (!by_resource) {
            result = subscribe ? zr_batch_config_set_rxchannel_subscription_by_id(
                                     config, media, id, device.c_str(), channel_name.c_str())
                               : zr_batch_config_set_rxchannel_name_by_id(config, media, id, name);
            break;
        }
        zr_rxchannel_t *channel = nullptr;
        if (zr_media_device_rxchannel_by_id(view, id, &channel) != KVO_SUCCESS) {
            std::printf(subscribe ? "No rx channel %u\n" : "No RX channel %u\n", id);
            return;
        }
        result = subscribe ? zr_batch_config_set_rxchannel_subscription(config, channel, device.c_str(),
                                                                        channel_name.c_str())
                           : zr_batch_config_set_rxchannel_name(config, channel, name);
        break;
    }
    case ZR_TEST_BATCH_TXCHANNEL_RENAME: {
        failure_text = "Failed to add TX channel %u to batch config: %s\n";
        if (!by_resource) {
            result = zr_batch_config_set_txchannel_name_by_id(config, media, id, name);
            break;
        }
        zr_txchannel_t *channel = nullptr;
        if (zr_media_device_txchannel_by_id(view, id, &channel) != KVO_SUCCESS) {
            std::printf("No TX channel %u\n", id);
            return;
        }
        result = zr_batch_config_set_txchannel_name(config, channel, name);
        break;
    }
    }
    if (result != KVO_SUCCESS)
        std::printf(failure_text, id, kvo_error_get_description(result));
}

// "media_type n,n-m": every flow id of the ranges, clipped to the media type's flows.
void flow_entry(zr_test_t *console, zr_device_batch_config_t *config, zr_test_batch_kind kind, char *line)
{
    char *rest = nullptr;
    // word is NULL when the line holds no word; the checks below turn that into an undefined media
    // type and an empty string in the message.
    char *word = zapi_parse_next_word(line, &rest);
    const tarvo_media_type_t media = word ? tarvo_media_type_from_string(word) : TARVO_MEDIA__UNDEF;
    if (media == TARVO_MEDIA__UNDEF) {
        std::printf("Invalid media type '%s'\n", word ? word : "");
        return;
    }
    zapi_parse_range_t ranges[kMaxRanges];
    // Goes in as the capacity of ranges and comes back as the number parsed.
    size_t count = kMaxRanges;
    const char *stop = rest;
    const kvo_error_t result = zapi_parse_ranges(rest ? rest : "", ranges, &count, &stop);
    // An error after some good ranges drops those too, so a line adds nothing unless its whole
    // range list parses. stop then shows where parsing ended.
    if (result != KVO_SUCCESS || count == 0) {
        if (count == 0)
            std::printf("Failed to parse ranges from '%s'\n", rest ? rest : "");
        else
            std::printf("Invalid range at '%s'\n", stop ? stop : "");
        return;
    }
    // Tested before the per-media view is fetched, since the limits below are read from that view.
    if (!zr_device_is_media_type_supported(console->device, media)) {
        std::printf("Media type %s not supported on device\n", tarvo_media_type_to_string(media));
        return;
    }
    zr_media_device_t *view = zr_media_device_for_media_type(console->device, media);
    // Only the two flow kinds reach this function, so anything other than TX delete is RX delete.
    const unsigned max = kind == ZR_TEST_BATCH_TXFLOW_DELETE ? zr_media_device_max_txflows(view)
                                                             : zr_media_device_max_rxflows(view);
    if (max == 0) {
        std::puts("No resources of this type");
        return;
    }
    const unsigned limit = max + 1;
    for (size_t i = 0; i < count; ++i) {
        const unsigned lo = ranges[i].lo;
        unsigned hi = ranges[i].hi;
        // A range that starts at 0 is dropped without a message.
        if (lo == 0)
            continue;
        if (lo > limit) {
            std::printf("Skipping range %u-%u: out of range (max %u)\n", lo, hi, limit);
            continue;
        }
        // An upper end of 0 stands for an open range. It is filled in before the clipping test, so
        // it prints no message: with a limit of 32, 30-0 adds 30, 31 and 32, and 30-40 adds the
        // same after the message.
        if (hi == 0)
            hi = limit;
        if (hi > limit) {
            std::printf("Clipping range %u-%u to %u\n", lo, hi, limit);
            hi = limit;
        }
        // A range whose upper end is below its lower end adds nothing. Each id is added
        // separately, so one failure does not stop the rest.
        for (unsigned id = lo; id <= hi; ++id)
            add_entry(console, config, kind, media, static_cast<uint16_t>(id), nullptr);
    }
}

// "media_type n \"name\"" (or two double quotes for no name).
void channel_entry(zr_test_t *console, zr_device_batch_config_t *config, zr_test_batch_kind kind, char *line)
{
    char *rest = nullptr;
    char *word = zapi_parse_next_word(line, &rest);
    const tarvo_media_type_t media = word ? tarvo_media_type_from_string(word) : TARVO_MEDIA__UNDEF;
    if (media == TARVO_MEDIA__UNDEF) {
        std::printf("Invalid media type '%s'\n", word ? word : "");
        return;
    }
    uint16_t id = 0;
    const char *after = rest;
    // rest is tested first because it may be NULL after the media word. after then points behind
    // the number, where the name is expected.
    if (!rest || zapi_parse_uint16(rest, &id, &after) != KVO_SUCCESS) {
        std::printf("Invalid ID '%d'\n", static_cast<int>(id));
        return;
    }
    while (*after == ' ' || *after == '\t')
        ++after;
    const char *text = after;
    int end = -1;
    // sscanf returns 0 here whether or not the quotes match, because %n is not counted. Only end
    // leaving -1 shows a match. The empty name needs this separate step since %[ below requires at
    // least one character.
    std::sscanf(text, "\"\"%n", &end);
    if (end >= 0 && rest_blank(text, end)) {
        add_entry(console, config, kind, media, id, nullptr);
        return;
    }
    char name[kEntryLine] = "";
    char quote = 0;
    // A name longer than the entry can hold is refused rather than cut to another name.
    if (std::sscanf(text, "\"%255[^\"\n]%c", name, &quote) != 2 || quote != '"' ||
        std::strlen(name) > kMaxEntryName) {
        std::printf("Invalid name: %s\n", text);
        return;
    }
    add_entry(console, config, kind, media, id, name);
}

} // namespace

void zr_test__batch_subscribe_file(zr_test_t *console, const char *filename)
{
    std::puts("ACTION: Batch Subscribe");
    // On false the reason is already printed, and count may be above 0 after a bad line, so the
    // buffer must not be sent.
    if (!read_file(filename, g_batch_file.subscriptions, read_subscription))
        return;
    // The lambda captures by reference, which holds because send_file calls it before returning.
    send_file(console, "BatchSubscribe", "Setting %d RX subscriptions\n",
              "Error sending batch rx channel subscription message: %s\n", [&](tarvo_request_id_t *id) {
                  return zr_device_batch_subscribe(console->device, zr_test_on_response, id,
                                                   g_batch_file.count, g_batch_file.subscriptions);
              });
}

void zr_test__batch_txlabel_file(zr_test_t *console, const char *filename)
{
    std::puts("ACTION: Batch Set Tx Channel Names");
    if (!read_file(filename, g_batch_file.txlabels, read_txlabel))
        return;
    send_file(console, "BatchSetTxChannelName", "Setting %d TX channel names\n",
              "Error sending batch tx channel rename message: %s\n", [&](tarvo_request_id_t *id) {
                  return zr_device_batch_txlabel(console->device, zr_test_on_response, id, g_batch_file.count,
                                                 g_batch_file.txlabels);
              });
}

void zr_test__batch_rxlabel_file(zr_test_t *console, const char *filename)
{
    std::puts("ACTION: Batch Set Rx Channel Names");
    if (!read_file(filename, g_batch_file.rxlabels, read_rxlabel))
        return;
    send_file(console, "BatchSetRxChannelName", "Setting %d RX channel names\n",
              "Error sending batch rx channel rename message: %s\n", [&](tarvo_request_id_t *id) {
                  return zr_device_batch_rxlabel(console->device, zr_test_on_response, id, g_batch_file.count,
                                                 g_batch_file.rxlabels);
              });
}

kvo_error_t zr_test_batch_prompt(zr_test_t *console, zr_device_batch_config_t *config,
                                 zr_test_batch_kind kind)
{
    const KindInfo info = kind_info(kind);
    const char *what = kind == ZR_TEST_BATCH_RXCHANNEL_SUBSCRIBE ? "Add %s subs to config: "
                       : info.flows                              ? "Add %s flow delete to config: "
                                                                 : "Add %s channel rename to config: ";
    if (info.flows) {
        std::printf("Batch: %s flow delete\n", info.direction);
        std::puts("Enter flows: media_type n,n-m");
    } else if (kind == ZR_TEST_BATCH_RXCHANNEL_SUBSCRIBE) {
        std::printf("Batch: %s channel subscribe\n", info.direction);
        std::puts("Enter channels: media_type n \"CH@DEVICE\"");
    } else {
        std::printf("Batch: %s channel rename\n", info.direction);
        std::puts("Enter channels: media_type n \"new_name\"");
    }
    std::puts("'c' to commit, 'q' to abort (quit)");
    // Bad lines only print a message and prompt again; entries added earlier stay in config until
    // the user commits or aborts.
    for (;;) {
        std::printf(what, info.direction);
        char line[kEntryLine];
        // When no line can be read, a nonzero errno yields the last error, and errno 0 yields
        // KVO_ERR_SHUTDOWN. Neither is KVO_SUCCESS, so input that ends early commits nothing.
        if (!zr_test__read_line(line, sizeof line))
            return errno ? kvo_error_get_last() : static_cast<kvo_error_t>(KVO_ERR_SHUTDOWN);
        line[std::strcspn(line, "\r\n")] = '\0';
        char *text = zapi_parse_drop_whitespace(line);
        // Room for two characters lets "c" be told from a longer word: "co" is read as "co" and
        // goes on to the entry parser.
        char word[3] = "";
        if (std::sscanf(text, "%2s", word) == 1 &&
            (std::strcmp(word, "c") == 0 || std::strcmp(word, "q") == 0))
            return word[0] == 'c' ? KVO_SUCCESS : 1;
        if (info.flows)
            flow_entry(console, config, kind, text);
        else
            channel_entry(console, config, kind, text);
    }
}

kvo_error_t zr_test_batch_commit(zr_test_t *console, zr_device_batch_config_t *config,
                                 zr_test_batch_kind kind, kvo_error_t prompt_result)
{
    // An abort (1) or a failed read passes straight through, before a request slot is taken.
    if (prompt_result != KVO_SUCCESS)
        return prompt_result;
    zr_test_request_t *request = zr_test_alloc_request(console, "BatchConfig");
    if (!request)
        return KVO_ERR_NOMEMORY;
    const KindInfo info = kind_info(kind);
    if (kind == ZR_TEST_BATCH_RXCHANNEL_SUBSCRIBE)
        std::puts("Committing RX channel subscribe batch config.");
    else if (info.flows)
        std::printf("Committing %s flow delete batch config.\n", info.direction);
    else
        std::printf("Committing %s channel rename batch config.\n", info.direction);
    const kvo_error_t result = zr_batch_config_commit(config, zr_test_on_response, &request->id);
    if (result != KVO_SUCCESS) {
        std::printf("Error committing batch configuration request: %s\n", zr_test__error_text(result));
        // Nothing is outstanding after a failed commit, so the slot goes back here; the
        // configuration is released by the caller.
        zr_test_free_request(request);
        return result;
    }
    std::printf("Pending messages to send: %d\n", static_cast<int>(zr_batch_config_num_pending_msgs(config)));
    return KVO_SUCCESS;
}

kvo_error_t zr_test__batch_interactive(zr_test_t *console, zr_test_batch_kind kind)
{
    zr_device_batch_config_t *config = nullptr;
    const char *failure = "";
    // The configuration is created for one kind, so the same kind has to reach the prompt and the
    // commit.
    switch (kind) {
    case ZR_TEST_BATCH_TXFLOW_DELETE:
        config = zr_device_batch_new_txflow_delete(console->device);
        failure = "Failed to allocate batch config for TX flow delete";
        break;
    case ZR_TEST_BATCH_RXFLOW_DELETE:
        config = zr_device_batch_new_rxflow_delete(console->device);
        failure = "Failed to allocate batch config for RX flow delete";
        break;
    case ZR_TEST_BATCH_RXCHANNEL_RENAME:
        config = zr_device_batch_new_rxchannel_rename(console->device);
        failure = "Failed to allocate batch config for RX channel rename";
        break;
    case ZR_TEST_BATCH_TXCHANNEL_RENAME:
        config = zr_device_batch_new_txchannel_rename(console->device);
        failure = "Failed to allocate batch config for TX channel rename";
        break;
    case ZR_TEST_BATCH_RXCHANNEL_SUBSCRIBE:
        config = zr_device_batch_new_rxchannel_subscribe(console->device);
        failure = "Failed to allocate batch config for RX channel subscribe";
        break;
    }
    if (!config) {
        std::puts(failure);
        return KVO_ERR_NOMEMORY;
    }
    // The prompt is an argument of the commit, so it runs to its end before the commit starts.
    const kvo_error_t result =
        zr_test_batch_commit(console, config, kind, zr_test_batch_prompt(console, config, kind));
    // Runs after success, abort and failure alike, and only after the commit, which still reads
    // the pending message count from config.
    zr_batch_config_release(config);
    return result;
}
