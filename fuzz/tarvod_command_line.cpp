// tarvod's command port as a client's bytes reach it: split into commands, cleaned, dispatched to
// the handlers over a fake operation layer. Every reply must be one valid JSON object of valid
// UTF-8 within the capacity it was given. The device "dev" has audio and video channels, its sample
// rates and encodings, and audio and video tx flows, so that the listings carry them. The first
// byte sets the size of the pieces the bytes arrive in.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fake_ops.h"
#include "support/command_port.h"

namespace {

template <size_t N>
void set(char (&field)[N], const char *text)
{
    std::snprintf(field, N, "%s", text);
}

// The device's channel caches and tx flows, as the routing glue fills them for an active device.
void add_channels_and_flows(tarvo_dev_t *dev)
{
    static tarvo_txchn_params_t audio_tx[4], video_tx[1];
    static tarvo_rxchn_params_t audio_rx[4], video_rx[1];
    static tarvo_txflow_t audio_flows[2], video_flows[1];
    for (int i = 0; i < 4; ++i) {
        tarvo_txchn_params_t &t = audio_tx[i];
        std::snprintf(t.name, sizeof t.name, "Out%d", i + 1);
        std::snprintf(t.defname, sizeof t.defname, "%02d", i + 1);
        t.s32Id = i + 1;
        t.bEnable = true;
        t.reflevel = 4;
        set(t.azMediaType, "audio");
        tarvo_rxchn_params_t &r = audio_rx[i];
        std::snprintf(r.name, sizeof r.name, "In%d", i + 1);
        std::snprintf(r.defname, sizeof r.defname, "%02d", i + 1);
        r.s32Id = i + 1;
        r.enStatus = i < 2 ? TARVO_RXSTATUS_DYNAMIC : TARVO_RXSTATUS_NONE;
        set(r.azMediaType, "audio");
        if (i < 2) {
            std::snprintf(r.azSub, sizeof r.azSub, "Out%d@dev", i + 1);
            set(r.azSubDev, "dev");
            std::snprintf(r.azSubChn, sizeof r.azSubChn, "Out%d", i + 1);
            set(r.azStatus, "Dynamic");
        }
    }
    set(video_tx[0].name, "Cam");
    video_tx[0].s32Id = 1;
    set(video_tx[0].azMediaType, "video");
    set(video_tx[0].azVideoSubType, "raw");
    set(video_rx[0].name, "Monitor");
    video_rx[0].s32Id = 1;
    set(video_rx[0].azMediaType, "video");
    set(video_rx[0].azVideoSubType, "raw");
    dev->routing_info_audio = {ZR_DEVICE_STATE_ACTIVE, 4, 4, nullptr, audio_rx, nullptr, audio_tx};
    dev->routing_info_video = {ZR_DEVICE_STATE_ACTIVE, 1, 1, nullptr, video_rx, nullptr, video_tx};
    dev->stSrateStatus = {48000, 3, {44100, 48000, 96000}};
    dev->stEncStatus = {24, 2, {24, 32}};
    for (int i = 0; i < 2; ++i) {
        tarvo_txflow_t &f = audio_flows[i];
        std::snprintf(f.name, sizeof f.name, "flow%d", i + 1);
        f.id = static_cast<tarvo_id_t>(i + 1);
        f.bManual = 1;
        f.u32NumSlots = 2;
        f.s32SlotId[0] = 2 * i + 1;
        f.s32SlotId[1] = 2 * i + 2;
        f.u32NumInterfaces = 1;
        std::snprintf(f.ip[0], sizeof f.ip[0], "239.1.1.%d:4321", i + 1);
    }
    set(video_flows[0].name, "cam");
    video_flows[0].type = 1;
    video_flows[0].id = 1;
    video_flows[0].u32NumSlots = 1;
    video_flows[0].s32SlotId[0] = 1;
    dev->pAudTxFlow = audio_flows;
    dev->u32NumAudTxFlows = 2;
    dev->pVidTxFlow = video_flows;
    dev->u32NumVidTxFlows = 1;
    dev->bGetFlows = 1;
}

bool setup()
{
    // The dispatcher echoes every command on standard output.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    fake_ops::set_recording(false);
    tarvo_dev_t *dev = fake_ops::add_device("dev", "001dc1aabbcc");
    std::snprintf(dev->stIntfStatus.stNet[1].azMAC, sizeof dev->stIntfStatus.stNet[1].azMAC, "001dc1aabbcd");
    add_channels_and_flows(dev);
    fake_ops::add_session("dev");
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = setup();
    (void)ready;
    if (size == 0) {
        return 0;
    }
    fuzz_support::run_command_port(data + 1, size - 1, data[0] % 64 + 1);
    return 0;
}
