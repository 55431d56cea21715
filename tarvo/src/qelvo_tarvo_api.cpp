// The command handlers: each picks its arguments out of the cleaned line, calls one routing or
// conmon operation and acknowledges; "help!" answers the usage texts.
//
// Every handler runs on a connection thread under the network lock; the operations find the device
// records themselves.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "qelvo_tarvo_api.h"
#include "qelvo_tarvo_api_args.h"
#include "qelvo_tarvo_api_reply.h"
#include "qelvo_tarvo_conmon.h"
#include "qelvo_tarvo_routing.h"

using qelvo_api::ArgReader;
using qelvo_api::number;
using qelvo_api::Range;

namespace {

// Argument buffers: the widths are part of the command syntax.
using Device = char[32];
using Word31 = char[32];
using Word15 = char[16];
using Word7 = char[8];
using Word3 = char[4];

// The success acknowledgement; the dispatcher replaces it when ret is negative.
int ack(char *reply, const char *cmd, int ret)
{
    // The operation has already run when this is entered, because its result is an argument. The
    // reply must have room for kAckCapacity bytes. A handler that parses its own line returns -1
    // before calling this and leaves reply alone, while one that uses a parsing helper passes the
    // helper's -1 through here.
    qelvo_api::write_ack(reply, qelvo_api::kAckCapacity, cmd, "success");
    return ret;
}

// The conmon control rows: the device text goes to the conmon client as typed, which reaches
// devices by name, also those the table does not hold (not browsed yet, or dropped after a refused
// subscription). A message the conmon client did not take is a failure, never a success.
template <typename Send>
int control(const char *device, Send send)
{
    // Turns any error code into -1, because it is a negative result that makes the dispatcher
    // replace the acknowledgement; a positive error code passed on as it is would read as success.
    return send(device) == KVO_SUCCESS ? 0 : -1;
}

// The media's text in a command name.
const char *media_text(int media)
{
    // Any media other than 1 and 2 is answered as audio.
    return media == 1 ? "vid" : media == 2 ? "aes67" : "aud";
}

// The pattern is a printf format and must hold exactly one %s: "tarvo add %s tx flow" with media 2
// gives "tarvo add aes67 tx flow". The result is cut at 63 characters, which a longer command name
// would have to respect.
std::string media_cmd(const char *pattern, int media)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, media_text(media));
    return text;
}

// Reads "tarvo ... device latency fpp!" and calls op with the latency in microseconds and the
// frames per packet.
template <typename Op>
int device_latency_fpp(char *line, int skip, Op op)
{
    // skip counts the words of the command itself, for example 5 for "tarvo set aud tx
    // performance". The conversions stand after ok() in the || chain, so they run only on a line
    // whose arguments were all read, and op is called only when both numbers are in range.
    Device device = {};
    Word7 latency = {};
    Word7 fpp = {};
    uint32_t us = 0;
    uint16_t frames = 0;
    if (!ArgReader(line).skip(skip).word(device).word(latency).rest(fpp).ok() ||
        !number(latency, qelvo_api::kUnsigned32, us) || !number(fpp, qelvo_api::kUnsigned16, frames)) {
        return -1;
    }
    return op(device, us, frames);
}

// Reads "tarvo ... device channel value!" for the audio tx and rx channel setters.
template <typename Value, typename Op>
int channel_setter(char *line, Range values, Op op)
{
    // The command part is fixed at six words, as in "tarvo set aud tx chn mute". Value cannot be
    // deduced from the arguments, so callers name it, and the range they pass must fit that type:
    // kSigned16 goes with int16_t.
    Device device = {};
    Word31 channel = {};
    Word3 value = {};
    int n = 0;
    Value v = 0;
    if (!ArgReader(line).skip(6).word(device).word(channel).rest(value).ok() ||
        !number(channel, qelvo_api::kInt, n) || !number(value, values, v)) {
        return -1;
    }
    return op(device, n, v);
}

// Reads "tarvo ... device channel text!" for the channel names and labels.
template <typename Op>
int channel_text(char *line, Op op)
{
    // The channel field holds three characters, so three digits at most, while channel_setter
    // takes up to 31. The text is the last argument and is handed to op without any check of its
    // content here.
    Device device = {};
    Word3 channel = {};
    Word31 text = {};
    int n = 0;
    if (!ArgReader(line).skip(6).word(device).word(channel).rest(text).ok() ||
        !number(channel, qelvo_api::kInt, n)) {
        return -1;
    }
    return op(device, n, text);
}

// Reads "tarvo ... device value!" for the conmon control rows and sends the number.
template <typename Send>
int device_and_number(char *line, int skip, Range range, Send send)
{
    // The number is bound into a lambda because control passes on the device alone. Capturing by
    // reference works since control calls the lambda before it returns. range is what limits the
    // number, as n itself is a plain int.
    Device device = {};
    Word15 value = {};
    int n = 0;
    if (!ArgReader(line).skip(skip).word(device).rest(value).ok() || !number(value, range, n)) {
        return -1;
    }
    return control(device, [&](const char *name) { return send(name, n); });
}

// Reads "tarvo ... device!", the device being the rest of the line.
template <typename Op>
int device_only(char *line, int skip, Op op)
{
    // Returns op's result unchanged. An op that answers with a conmon error code therefore has to
    // be wrapped in control first, as the upgrade query does.
    Device device = {};
    if (!ArgReader(line).skip(skip).rest(device).ok()) {
        return -1;
    }
    return op(device);
}

// "help!": usage text and summary, in the order the reply lists them.
const char *const kUsage[][2] = {
    {"tarvo get devices!", "get devices"},
    {"tarvo get devices [devname]!", "get device"},
    {"tarvo set name [devname] [newname]!", "set device name"},
    {"tarvo ping [devname]!", "ping device"},
    {"tarvo set srate [devname] [rate]!", "set device srate"},
    {"tarvo set enc [devname] [enc]!", "set"},
    {"tarvo set aud tx performance [devname] [latency] [fpp]!", "set"},
    {"tarvo set aud tx delay [devname] [delay]!", "get"},
    {"tarvo set aud tx chn name [devname] [chn] [chnname]!", "get"},
    {"tarvo set aud tx chn mute [devname] [chn] [mute]!", "get"},
    {"tarvo set aud tx chn enable [devname] [chn] [enable]!", "get"},
    {"tarvo set aud tx chn reflevel [devname] [chn] [level]!", "get"},
    {"tarvo clear aud tx chn reflevel [devname] [chn]!", "get"},
    {"tarvo add aud tx flow [devname] [flowname] [id] [latency] [fpp] [slots(1:2:3)]!", "get"},
    {"tarvo replace aud tx flow [devname] [id] [slots(1:2:3)]!", "get"},
    {"tarvo del aud tx flow [devname] [id]!", "get"},
    {"tarvo set aud rx performance [devname] [latency] [fpp]!", "get"},
    {"tarvo set aud rx chn sub [devname] [rxchn] [txdev] [txchn]!", "get"},
    {"tarvo set aud rx chn name [devname] [chn] [chnname]!", "get"},
    {"tarvo set aud rx chn mute [devname] [chn] [mute]!", "get"},
    {"tarvo add aud rx flow unicast [devname] [flowid] [txname] [slots(1@txchan1:2@txchan2:3@txchan3)]!",
     "get"},
    {"tarvo add aud rx flow multicast [devname] [flowid] [txname] [txflowname] "
     "[slots(1:2@txchan1;2@txchan2;3@txchan3)]!",
     "get"},
    {"tarvo set aud unicast performance [devname] [latency] [fpp]!", "get"},
    {"tarvo set aes67 prefix [devname] [prefix]!", "get"},
    {"tarvo store config [devname]!", "get"},
    {"tarvo clear config [devname]!", "get"},
    {"tarvo add aud tx chn label [devname] [chn] [label]!", "get"},
    {"tarvo del aud tx chn label [devname] [chn] [label]!", "get"},
    {"tarvo set network loopback [devname] [enable]!", "set"},
    {"tarvo set lockdown [devname] [lock]!", "set"},
};

// The help reply never changes: it is printed once.
std::string print_help()
{
    // All four nodes are created before any is linked, so a failed allocation is handled in one
    // place, where each node is still separate and has to be deleted by itself. cJSON_Delete
    // accepts the null ones.
    cJSON *root = cJSON_CreateObject();
    cJSON *ack = cJSON_CreateObject();
    cJSON *list = cJSON_CreateArray();
    cJSON *usage = cJSON_CreateObject();
    std::string text;
    if (root != nullptr && ack != nullptr && list != nullptr && usage != nullptr) {
        // The CS variant stores the key pointer instead of copying the key, so keys must outlive
        // the tree. Literals and the kUsage strings do; a key built in a local buffer that ends
        // earlier would not.
        cJSON_AddItemToObjectCS(ack, "cmd", cJSON_CreateString("help"));
        cJSON_AddItemToObjectCS(ack, "status", cJSON_CreateString("success"));
        for (const auto &u : kUsage) {
            // The usage text is the key and the summary its value, giving members such as "tarvo
            // get devices!": "get devices".
            cJSON_AddItemToObjectCS(usage, u[0], cJSON_CreateString(u[1]));
        }
        // The list holds a single object with all usage members. Once ack and list hang under
        // root, deleting root frees everything, so the success path has just one delete.
        cJSON_AddItemToArray(list, usage);
        cJSON_AddItemToObjectCS(root, "ack", ack);
        cJSON_AddItemToObjectCS(root, "devicelist", list);
        if (char *printed = cJSON_Print(root)) {
            text = printed;
            cJSON_free(printed);
        }
        cJSON_Delete(root);
    } else {
        cJSON_Delete(root);
        cJSON_Delete(ack);
        cJSON_Delete(list);
        cJSON_Delete(usage);
    }
    // The text stays empty when a node could not be created or the tree could not be printed, and
    // the caller tests for that.
    return text;
}

} // namespace

// The first call builds the text and later calls copy it. Initialisation of a function-local
// static is thread-safe, so two connections asking at once still build it once. An empty result is
// kept as well, and later calls do not try again.
int qelvo_tarvo_api_help(int, char *, char *reply, int size)
{
    // Never destroyed: connection threads may still answer while the process exits.
    static const std::string &text = *new std::string(print_help());
    if (text.empty()) {
        return 0; // out of memory at the first help: nothing to say
    }
    if (size < 0 || text.size() > static_cast<size_t>(size)) {
        // The refusal is carried by the "fail" status alone. The return value stays 0, so the
        // dispatcher leaves this reply as written.
        qelvo_api::write_ack(reply, size > 0 ? static_cast<size_t>(size) : 0, "help", "fail");
        return 0;
    }
    std::memcpy(reply, text.c_str(), text.size() + 1);
    return 0;
}

int qelvo_tarvo_api_set_name(int, char *line, char *reply)
{
    Device device = {};
    Word31 new_name = {};
    ArgReader args(line);
    args.skip(3);
    // For "tarvo set name Foo (2) Bar" the reads give "Foo", "(2)" and "Bar", and the device
    // becomes "Foo (2)". Without this branch "(2)" would be taken as the start of the new name.
    if (std::strstr(line, " (") != nullptr) {
        // A default name such as "Foo (2)": two words joined by one blank.
        Word31 first = {};
        Word7 suffix = {};
        args.word(first).word(suffix).rest(new_name);
        const std::string joined = std::string(first) + " " + suffix;
        // The parts can add up to 31 + 1 + 7 = 39 characters, more than the device buffer takes.
        // With >= a joined name of 31 characters passes and one of 32 is refused, which keeps a
        // byte for the NUL copied below.
        if (joined.size() >= sizeof device) {
            return -1;
        }
        std::memcpy(device, joined.c_str(), joined.size() + 1);
    } else {
        args.word(device).rest(new_name);
    }
    // One check covers the reads of both branches, since the reader remembers a failure until it
    // is asked.
    if (!args.ok()) {
        return -1;
    }
    std::printf("%s: defname %s newname %s\n", __func__, device, new_name);
    return ack(reply, "tarvo set name", qelvo_tarvo_routing_set_name(device, new_name));
}

int qelvo_tarvo_api_ping(int, char *line, char *reply)
{
    // The routing operation already has the shape device_only expects, so it is passed directly
    // and its result becomes the handler's.
    return ack(reply, "tarvo ping", device_only(line, 2, qelvo_tarvo_routing_ping));
}

int qelvo_tarvo_api_set_preferred(int, char *line, char *reply)
{
    return ack(reply, "tarvo set preferred",
               device_and_number(line, 3, qelvo_api::kInt, qelvo_tarvo_control_set_preferred));
}

// A negative rate is refused by the range while parsing, before a message goes to the device.
int qelvo_tarvo_api_set_srate(int, char *line, char *reply)
{
    return ack(reply, "tarvo set srate",
               device_and_number(line, 3, qelvo_api::kNonNegativeInt, qelvo_tarvo_control_set_srate));
}

int qelvo_tarvo_api_upgrade_query(int, char *line, char *reply)
{
    // The lambda puts control between the parser and the conmon call, so an error code from the
    // query arrives as -1, the same value as a line without a readable device.
    const int ret =
        device_only(line, 3, [](const char *device) { return control(device, qelvo_tarvo_upgrade_query); });
    return ack(reply, "tarvo upgrade query", ret);
}

int qelvo_tarvo_api_upgrade(int, char *line, char *reply)
{
    Device device = {};
    Word15 server = {};
    char path[128] = {};
    Word15 length = {};
    uint32_t address = 0;
    uint32_t bytes = 0;
    // The server address is parsed only to reject text that is not an address; what is sent on is
    // the text in server. The path is read as one word of up to 127 characters, and the length is
    // the converted number, not the text.
    if (!ArgReader(line).skip(2).word(device).word(server).word(path).rest(length).ok() ||
        !qelvo_api::address(server, address) || !number(length, qelvo_api::kUnsigned32, bytes)) {
        return -1;
    }
    const int ret =
        control(device, [&](const char *name) { return qelvo_tarvo_upgrade(name, server, path, bytes); });
    return ack(reply, "tarvo upgrade", ret);
}

// The range keeps the encoding within 16 bits although it travels as an int.
int qelvo_tarvo_api_set_enc(int, char *line, char *reply)
{
    return ack(reply, "tarvo set enc",
               device_and_number(line, 3, qelvo_api::kUnsigned16, qelvo_tarvo_control_set_enc));
}

int qelvo_tarvo_api_set_aud_tx_performance(int, char *line, char *reply)
{
    return ack(reply, "tarvo set aud tx performance",
               device_latency_fpp(line, 5, qelvo_tarvo_routing_set_aud_tx_performance));
}

int qelvo_tarvo_api_set_aud_tx_delay(int, char *line, char *reply)
{
    // Written out here because device_latency_fpp expects two numbers after the device and this
    // command has one. The delay text has room for seven characters, so the range of 32 bits is
    // never reached in decimal.
    Device device = {};
    Word7 delay = {};
    uint32_t us = 0;
    if (!ArgReader(line).skip(5).word(device).rest(delay).ok() ||
        !number(delay, qelvo_api::kUnsigned32, us)) {
        return -1;
    }
    return ack(reply, "tarvo set aud tx delay", qelvo_tarvo_routing_set_aud_tx_delay(device, us));
}

int qelvo_tarvo_api_set_tx_chn_name(int, int media, char *line, char *reply)
{
    // channel_text knows nothing of the media, so the lambda captures it and inserts it into the
    // routing call. The label and rx name handlers work the same way.
    const int ret = channel_text(line, [media](const char *device, int channel, const char *name) {
        return qelvo_tarvo_routing_set_tx_chnname(device, media, channel, name);
    });
    // The string from media_cmd is a temporary. It lives until the end of this full expression, so
    // the pointer from c_str() stays valid while ack uses it; keeping that pointer in a variable
    // first would leave it dangling.
    return ack(reply, media_cmd("tarvo set %s tx chn name", media).c_str(), ret);
}

int qelvo_tarvo_api_add_tx_chn_label(int, int media, char *line, char *reply)
{
    const int ret = channel_text(line, [media](const char *device, int channel, const char *label) {
        return qelvo_tarvo_routing_add_tx_chnlabel(device, media, channel, label);
    });
    return ack(reply, media_cmd("tarvo add %s tx chn label", media).c_str(), ret);
}

int qelvo_tarvo_api_del_tx_chn_label(int, int media, char *line, char *reply)
{
    // Removal needs the label text as well as the channel number, so both go to the routing call
    // just as they do when a label is added.
    const int ret = channel_text(line, [media](const char *device, int channel, const char *label) {
        return qelvo_tarvo_routing_del_tx_chnlabel(device, media, channel, label);
    });
    return ack(reply, media_cmd("tarvo del %s tx chn label", media).c_str(), ret);
}

int qelvo_tarvo_api_set_aud_tx_chn_mute(int, char *line, char *reply)
{
    // The mute value is accepted over the whole int range and passed on as typed; nothing here
    // reduces it to 0 or 1.
    return ack(reply, "tarvo set aud tx chn mute",
               channel_setter<int>(line, qelvo_api::kInt, qelvo_tarvo_routing_set_aud_tx_chn_mute));
}

int qelvo_tarvo_api_set_aud_tx_chn_enable(int, char *line, char *reply)
{
    return ack(reply, "tarvo set aud tx chn enable",
               channel_setter<int>(line, qelvo_api::kInt, qelvo_tarvo_routing_set_aud_tx_chn_enable));
}

// The int16_t value with the kSigned16 range lets negative levels through and keeps the narrowing
// exact.
int qelvo_tarvo_api_set_aud_tx_chn_reflevel(int, char *line, char *reply)
{
    // Channel 0 sets every tx channel of the device.
    return ack(
        reply, "tarvo set aud tx chn reflevel",
        channel_setter<int16_t>(line, qelvo_api::kSigned16, qelvo_tarvo_routing_set_aud_tx_chn_reflevel));
}

int qelvo_tarvo_api_clear_aud_tx_chn_reflevel(int, char *line, char *reply)
{
    Device device = {};
    Word31 channel = {};
    int n = 0;
    // The channel is the last argument here, as there is no value after it, so it is read with
    // rest and channel_setter cannot be used.
    if (!ArgReader(line).skip(6).word(device).rest(channel).ok() || !number(channel, qelvo_api::kInt, n)) {
        return -1;
    }
    return ack(reply, "tarvo clear aud tx chn reflevel",
               qelvo_tarvo_routing_clear_aud_tx_chn_reflevel(device, n));
}

// For "tarvo add aud tx flow Dev Mix 3 1000 16 1:2:3" the five command words are skipped, then the
// flow name is "Mix", the id 3, the latency 1000 microseconds, the frames per packet 16 and the
// slots "1:2:3". Nothing is sent to the routing side unless all of them pass.
int qelvo_tarvo_api_add_tx_flow(int, int media, char *line, char *reply)
{
    Device device = {};
    Word31 flow_name = {};
    Word3 id = {};
    Word7 latency = {};
    Word7 fpp = {};
    char slots[128] = {};
    int flow_id = 0;
    uint32_t us = 0;
    uint16_t frames = 0;
    // The flow id goes to the routing library as given, 0 included: the library decides.
    if (!ArgReader(line)
             .skip(5)
             .word(device)
             .word(flow_name)
             .word(id)
             .word(latency)
             .word(fpp)
             .rest(slots)
             .ok() ||
        !number(id, qelvo_api::kUnsigned16, flow_id) || !number(latency, qelvo_api::kUnsigned32, us) ||
        !number(fpp, qelvo_api::kUnsigned16, frames) || !qelvo_api::txflow_slots_ok(slots)) {
        return -1;
    }
    // The slots go on as text. Their form was checked above, so a malformed list fails before any
    // flow is touched.
    return ack(reply, media_cmd("tarvo add %s tx flow", media).c_str(),
               qelvo_tarvo_routing_add_tx_flow(device, media, flow_name, flow_id, us, frames, slots));
}

int qelvo_tarvo_api_replace_aud_tx_flow(int, char *line, char *reply)
{
    Device device = {};
    Word3 id = {};
    char slots[128] = {};
    int flow_id = 0;
    // Takes only the id of the flow and its new slot list; latency, frames per packet and name are
    // not part of this command, and the media is fixed to audio.
    if (!ArgReader(line).skip(5).word(device).word(id).rest(slots).ok() ||
        !number(id, qelvo_api::kUnsigned16, flow_id) || !qelvo_api::txflow_slots_ok(slots)) {
        return -1;
    }
    return ack(reply, "tarvo replace aud tx flow",
               qelvo_tarvo_routing_replace_aud_tx_flow(device, flow_id, slots));
}

int qelvo_tarvo_api_del_tx_flow(int, int media, char *line, char *reply)
{
    Device device = {};
    Word3 id = {};
    int flow_id = 0;
    // As with adding, id 0 passes the range check and is left to the routing operation.
    if (!ArgReader(line).skip(5).word(device).rest(id).ok() || !number(id, qelvo_api::kUnsigned16, flow_id)) {
        return -1;
    }
    return ack(reply, media_cmd("tarvo del %s tx flow", media).c_str(),
               qelvo_tarvo_routing_del_tx_flow(device, media, flow_id));
}

int qelvo_tarvo_api_set_aud_rx_performance(int, char *line, char *reply)
{
    return ack(reply, "tarvo set aud rx performance",
               device_latency_fpp(line, 5, qelvo_tarvo_routing_set_aud_rx_performance));
}

int qelvo_tarvo_api_set_rx_chn_sub_2(int, int media, char *line, char *reply)
{
    Device mac = {};
    Word31 rx_channel = {};
    Device tx_device = {};
    Word31 tx_channel = {};
    int rx = 0;
    // Seven words are skipped, one more than for the plain subscription, because the command
    // carries an extra "2" as in "tarvo set aud 2 rx chn sub". The receiving device is given by
    // its MAC text, which has to pass mac_text before the routing call.
    if (!ArgReader(line).skip(7).word(mac).word(rx_channel).word(tx_device).rest(tx_channel).ok() ||
        !qelvo_api::mac_text(mac) || !number(rx_channel, qelvo_api::kInt, rx)) {
        return -1;
    }
    // The tx channel is passed on as text and is not converted, unlike in the plain subscription,
    // where it has to be a number.
    return ack(reply, media_cmd("tarvo set %s 2 rx chn sub", media).c_str(),
               qelvo_tarvo_routing_set_rx_chn_sub_2(mac, media, rx, tx_device, tx_channel));
}

int qelvo_tarvo_api_set_rx_chn_sub(int, int media, char *line, char *reply)
{
    std::printf("%s: %s\n", __func__, line);
    Device device = {};
    Word31 rx_channel = {};
    Device tx = {}; // tx device, or for AES67 the session name
    Word31 tx_channel = {};
    int rx = 0;
    int channel = 0;
    // A tx channel (or session channel) written 0 removes the subscription.
    if (!ArgReader(line).skip(6).word(device).word(rx_channel).word(tx).rest(tx_channel).ok() ||
        !number(rx_channel, qelvo_api::kInt, rx) || !number(tx_channel, qelvo_api::kInt, channel)) {
        return -1;
    }
    // AES67 has its own operation, in which tx is a session name and channel a channel of that
    // session; the media is implied and not passed. For "tarvo set aud rx chn sub A 3 B 0" the
    // other branch runs with rx 3 and channel 0, which removes the subscription of channel 3.
    const int ret = media == 2 ? qelvo_tarvo_routing_set_rx_chn_sub_aes67(device, rx, tx, channel)
                               : qelvo_tarvo_routing_set_rx_chn_sub(device, media, rx, tx, channel);
    return ack(reply, media_cmd("tarvo set %s rx chn sub", media).c_str(), ret);
}

int qelvo_tarvo_api_set_rx_chn_name(int, int media, char *line, char *reply)
{
    const int ret = channel_text(line, [media](const char *device, int channel, const char *name) {
        return qelvo_tarvo_routing_set_rx_chnname(device, media, channel, name);
    });
    return ack(reply, media_cmd("tarvo set %s rx chn name", media).c_str(), ret);
}

int qelvo_tarvo_api_set_aud_rx_chn_mute(int, char *line, char *reply)
{
    return ack(reply, "tarvo set aud rx chn mute",
               channel_setter<int>(line, qelvo_api::kInt, qelvo_tarvo_routing_set_aud_rx_chn_mute));
}

int qelvo_tarvo_api_add_aud_rx_flow_unicast(int, char *line, char *reply)
{
    Device device = {};
    Word3 id = {};
    Device tx_device = {};
    char slots[256] = {};
    uint16_t flow_id = 0;
    // Fewer than four arguments fail at once, as does any that is not what its field expects.
    if (!ArgReader(line).skip(6).word(device).word(id).word(tx_device).rest(slots).ok() ||
        !number(id, qelvo_api::kUnsigned16, flow_id) || !qelvo_api::unicast_slots_ok(slots)) {
        return -1;
    }
    const int ret = qelvo_tarvo_routing_add_aud_rx_flow_unicast(device, flow_id, tx_device, slots);
    // Writes the status from the result instead of using ack, so a nonzero result is answered with
    // "fail" here even when it is positive, while ack would have written "success".
    qelvo_api::write_ack(reply, qelvo_api::kAckCapacity, "tarvo add aud rx flow unicast",
                         ret == 0 ? "success" : "fail");
    return ret;
}

int qelvo_tarvo_api_add_aud_rx_flow_multicast(int, char *line, char *reply)
{
    Device device = {};
    Word3 id = {};
    Word31 tx_flow = {};
    Device tx_device = {};
    char slots[256] = {};
    uint16_t flow_id = 0;
    // The slot list is checked with the multicast form, which differs from the unicast one: an
    // entry can name several slots for one tx channel, as in "1:2@txchan1", and entries are parted
    // by semicolons. Both lists have 255 characters of room.
    if (!ArgReader(line).skip(6).word(device).word(id).word(tx_flow).word(tx_device).rest(slots).ok() ||
        !number(id, qelvo_api::kUnsigned16, flow_id) || !qelvo_api::multicast_slots_ok(slots)) {
        return -1;
    }
    return ack(reply, "tarvo add aud rx flow multicast",
               qelvo_tarvo_routing_add_aud_rx_flow_multicast(device, flow_id, tx_flow, tx_device, slots));
}

int qelvo_tarvo_api_set_aud_unicast_performance(int, char *line, char *reply)
{
    return ack(reply, "tarvo set aud unicast performance",
               device_latency_fpp(line, 5, qelvo_tarvo_routing_set_aud_unicast_performance));
}

int qelvo_tarvo_api_set_aes67_prefix(int, char *line, char *reply)
{
    Device device = {};
    Word15 prefix = {};
    int p = 0;
    // The prefix is limited to a byte by its range before it is passed as an int.
    if (!ArgReader(line).skip(4).word(device).rest(prefix).ok() || !number(prefix, qelvo_api::kByte, p)) {
        return -1;
    }
    return ack(reply, "tarvo set aes67 prefix", qelvo_tarvo_routing_set_aes67_prefix(device, p));
}

int qelvo_tarvo_api_set_aes67_onoff(int, char *line, char *reply)
{
    return ack(reply, "tarvo set aes67",
               device_and_number(line, 3, qelvo_api::kInt, qelvo_tarvo_control_set_aes67_onoff));
}

int qelvo_tarvo_api_set_reboot(int, char *line, char *reply)
{
    // The number after the device is required; a line with the device alone fails to parse and no
    // reboot message is sent.
    return ack(reply, "tarvo set reboot",
               device_and_number(line, 3, qelvo_api::kInt, qelvo_tarvo_control_set_reboot));
}

int qelvo_tarvo_api_store_config(int, char *line, char *reply)
{
    return ack(reply, "tarvo store config", device_only(line, 3, qelvo_tarvo_routing_store_config));
}

int qelvo_tarvo_api_clear_config(int, char *line, char *reply)
{
    // Clearing goes to the conmon client and needs a number after the device, whereas storing is a
    // routing operation that takes the device alone.
    return ack(reply, "tarvo clear config",
               device_and_number(line, 3, qelvo_api::kInt, qelvo_tarvo_control_clear_config));
}

int qelvo_tarvo_api_set_dynamic(int, char *line, char *reply)
{
    return ack(reply, "tarvo set dynamic",
               device_and_number(line, 3, qelvo_api::kUnsigned16, qelvo_tarvo_control_set_dynamic));
}

int qelvo_tarvo_api_set_static(int, char *line, char *reply)
{
    Device device = {};
    Word15 network = {};
    Word15 address = {};
    Word15 netmask = {};
    Word15 gateway = {};
    Word15 dns = {};
    Word15 domain = {};
    int index = 0;
    uint32_t ip = 0;
    uint32_t mask = 0;
    uint32_t gw = 0;
    uint32_t dns_server = 0;
    // Gateway and DNS server written "0" are none; a domain written "0" is no domain.
    if (!ArgReader(line)
             .skip(3)
             .word(device)
             .word(network)
             .word(address)
             .word(netmask)
             .word(gateway)
             .word(dns)
             .rest(domain)
             .ok() ||
        !number(network, qelvo_api::kUnsigned16, index) || !qelvo_api::address(address, ip) ||
        !qelvo_api::address(netmask, mask) || !qelvo_api::optional_address(gateway, gw) ||
        !qelvo_api::optional_address(dns, dns_server)) {
        return -1;
    }
    // A null pointer stands for no domain in the call below. Otherwise the pointer refers to the
    // local buffer, which outlives the call.
    const char *domain_name = std::strcmp(domain, "0") == 0 ? nullptr : domain;
    const int ret = control(device, [&](const char *name) {
        return qelvo_tarvo_control_set_static(name, index, htonl(ip), htonl(mask), htonl(gw),
                                              htonl(dns_server), domain_name);
    });
    return ack(reply, "tarvo set static", ret);
}

int qelvo_tarvo_api_set_network_loopback(int, char *line, char *reply)
{
    Device device = {};
    Word3 on = {};
    int flag = 0;
    // Parsed here and not with device_and_number, because that helper sends through control to the
    // conmon client and this flag goes to a routing operation.
    if (!ArgReader(line).skip(4).word(device).rest(on).ok() || !number(on, qelvo_api::kInt, flag)) {
        return -1;
    }
    return ack(reply, "tarvo set network loopback", qelvo_tarvo_routing_set_network_loopback(device, flag));
}

int qelvo_tarvo_api_set_lock(int, char *line, char *reply)
{
    Device device = {};
    Word3 lock = {};
    int flag = 0;
    if (!ArgReader(line).skip(3).word(device).rest(lock).ok() || !number(lock, qelvo_api::kInt, flag)) {
        return -1;
    }
    // The result comes from the routing side as it is, and the flag is passed on as typed, without
    // being reduced to 0 or 1.
    return ack(reply, "tarvo set lock", qelvo_tarvo_routing_set_lock(device, flag));
}
