// The dispatcher: the 48 command forms tried in a fixed order, the first match's handler run under
// the network lock, and the failure replies. The listing takes the lock itself, only while it
// copies the tables: the main loop does not wait while it builds its reply.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "qelvo_tarvo_api.h"
#include "qelvo_tarvo_api_reply.h"
#include "qelvo_tarvo_net_lock.h"

namespace {

using Handler = int (*)(int fd, int media, char *line, char *reply, int size);

struct Row {
    const char *text;
    bool whole_line;
    Handler handler;
    int media;
    const char *failure; // the "cmd" of the failure reply
    bool uses_library;   // the handler may call the network library
    bool takes_lock;     // the handler takes the network lock itself, for as long as it needs it
};

// Adapters from the handlers' own forms to one row form.
template <int (*F)(int, char *, char *)>
int plain(int fd, int, char *line, char *reply, int)
{
    return F(fd, line, reply);
}

template <int (*F)(int, int, char *, char *)>
int with_media(int fd, int media, char *line, char *reply, int)
{
    return F(fd, media, line, reply);
}

int help(int fd, int, char *line, char *reply, int size)
{
    return qelvo_tarvo_api_help(fd, line, reply, size);
}

template <bool All>
int devices(int fd, int, char *line, char *reply, int size)
{
    return qelvo_tarvo_api_get_devices(fd, line, reply, size, All);
}

#define P(text, f)                                                                                           \
    {                                                                                                        \
        text, false, plain<f>, 0, text, true, false                                                          \
    }
#define M(text, f, media)                                                                                    \
    {                                                                                                        \
        text, false, with_media<f>, media, text, true, false                                                 \
    }

// Order matters where one text begins another: "tarvo get devices!" before "tarvo get devices",
// "tarvo upgrade query" before "tarvo upgrade", the two "tarvo set aes67 ..." rows before
// "tarvo set aes67". A prefix row matches whatever follows its text ("tarvo set lock" also takes
// "tarvo set lockdown").
const Row kRows[] = {
    {"help!", true, help, 0, "help", false, false},
    {"tarvo get devices!", true, devices<true>, 0, "tarvo get devices", false, true},
    {"tarvo get devices", false, devices<false>, 0, "tarvo get devices", false, true},
    P("tarvo set name", qelvo_tarvo_api_set_name),
    P("tarvo ping", qelvo_tarvo_api_ping),
    P("tarvo set preferred", qelvo_tarvo_api_set_preferred),
    P("tarvo set srate", qelvo_tarvo_api_set_srate),
    P("tarvo upgrade query", qelvo_tarvo_api_upgrade_query),
    P("tarvo upgrade", qelvo_tarvo_api_upgrade),
    P("tarvo set enc", qelvo_tarvo_api_set_enc),
    P("tarvo set aud tx performance", qelvo_tarvo_api_set_aud_tx_performance),
    P("tarvo set aud tx delay", qelvo_tarvo_api_set_aud_tx_delay),
    M("tarvo set aud tx chn name", qelvo_tarvo_api_set_tx_chn_name, 0),
    M("tarvo add aud tx chn label", qelvo_tarvo_api_add_tx_chn_label, 0),
    M("tarvo del aud tx chn label", qelvo_tarvo_api_del_tx_chn_label, 0),
    M("tarvo set vid tx chn name", qelvo_tarvo_api_set_tx_chn_name, 1),
    M("tarvo add vid tx chn label", qelvo_tarvo_api_add_tx_chn_label, 1),
    M("tarvo del vid tx chn label", qelvo_tarvo_api_del_tx_chn_label, 1),
    P("tarvo set aud tx chn mute", qelvo_tarvo_api_set_aud_tx_chn_mute),
    P("tarvo set aud tx chn enable", qelvo_tarvo_api_set_aud_tx_chn_enable),
    P("tarvo set aud tx chn reflevel", qelvo_tarvo_api_set_aud_tx_chn_reflevel),
    P("tarvo clear aud tx chn reflevel", qelvo_tarvo_api_clear_aud_tx_chn_reflevel),
    M("tarvo add aud tx flow", qelvo_tarvo_api_add_tx_flow, 0),
    M("tarvo add vid tx flow", qelvo_tarvo_api_add_tx_flow, 1),
    P("tarvo replace aud tx flow", qelvo_tarvo_api_replace_aud_tx_flow),
    M("tarvo del aud tx flow", qelvo_tarvo_api_del_tx_flow, 0),
    M("tarvo del vid tx flow", qelvo_tarvo_api_del_tx_flow, 1),
    P("tarvo set aud rx performance", qelvo_tarvo_api_set_aud_rx_performance),
    M("tarvo set vid 2 rx chn sub", qelvo_tarvo_api_set_rx_chn_sub_2, 1),
    M("tarvo set vid rx chn sub", qelvo_tarvo_api_set_rx_chn_sub, 1),
    M("tarvo set aud 2 rx chn sub", qelvo_tarvo_api_set_rx_chn_sub_2, 0),
    M("tarvo set aud rx chn sub", qelvo_tarvo_api_set_rx_chn_sub, 0),
    M("tarvo set aes67 rx chn sub", qelvo_tarvo_api_set_rx_chn_sub, 2),
    M("tarvo set vid rx chn name", qelvo_tarvo_api_set_rx_chn_name, 1),
    M("tarvo set aud rx chn name", qelvo_tarvo_api_set_rx_chn_name, 0),
    P("tarvo set aud rx chn mute", qelvo_tarvo_api_set_aud_rx_chn_mute),
    P("tarvo add aud rx flow unicast", qelvo_tarvo_api_add_aud_rx_flow_unicast),
    P("tarvo add aud rx flow multicast", qelvo_tarvo_api_add_aud_rx_flow_multicast),
    P("tarvo set aud unicast performance", qelvo_tarvo_api_set_aud_unicast_performance),
    P("tarvo set aes67 prefix", qelvo_tarvo_api_set_aes67_prefix),
    P("tarvo set aes67", qelvo_tarvo_api_set_aes67_onoff),
    P("tarvo set reboot", qelvo_tarvo_api_set_reboot),
    P("tarvo store config", qelvo_tarvo_api_store_config),
    P("tarvo clear config", qelvo_tarvo_api_clear_config),
    P("tarvo set dynamic", qelvo_tarvo_api_set_dynamic),
    P("tarvo set static", qelvo_tarvo_api_set_static),
    P("tarvo set network loopback", qelvo_tarvo_api_set_network_loopback),
    P("tarvo set lock", qelvo_tarvo_api_set_lock),
};
static_assert(std::size(kRows) == 48);

#undef P
#undef M

bool matches(const Row &row, const char *line)
{
    return row.whole_line ? std::strcmp(line, row.text) == 0
                          : std::strncmp(line, row.text, std::strlen(row.text)) == 0;
}

} // namespace

int Main_FUNC_TcpserverProc(int fd, char *line, char *reply, int size)
{
    if (std::strstr(line, "tarvo get devices!") == nullptr) {
        std::printf("pBuffData %s\n", line);
    }
    const size_t capacity = size > 0 ? static_cast<size_t>(size) : 0;
    for (const Row &row : kRows) {
        if (!matches(row, line)) {
            continue;
        }
        if (!row.takes_lock) {
            qelvo_tarvo_net_lock();
        }
        const int ret = row.handler(fd, row.media, line, reply, size);
        if (!row.takes_lock) {
            if (row.uses_library) {
                qelvo_tarvo_net_used();
            }
            qelvo_tarvo_net_unlock();
        }
        if (ret < 0) {
            qelvo_api::write_ack(reply, capacity, row.failure, "failure");
        }
        return 0;
    }
    qelvo_api::write_ack(reply, capacity, qelvo_api::valid_utf8(line).c_str(), "failure");
    return 0;
}

int Main_FUNC_TcpserverReplySize(const char *line)
{
    static constexpr char kListing[] = "tarvo get devices";
    if (std::strncmp(line, kListing, sizeof kListing - 1) == 0) {
        return QELVO_TARVO_REPLY_CAPACITY;
    }
    return static_cast<int>(qelvo_api::kAckCapacity);
}
