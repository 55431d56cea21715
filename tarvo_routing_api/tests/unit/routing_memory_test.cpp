// What a device's limits make the routing client hold: a device whose limits need more than one
// device may hold is refused before its records are made while the others keep working, a real
// product's limits are admitted, and a flow's slots stay within its media type's records.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kvo_env.h"
#include "kvo_event_loop.h"
#include "kvo_log.h"
#include "routing.h"
#include "tarvo_device_sim.h"

namespace {

std::vector<std::string> g_warnings;
int g_answers = 0;

void on_answer(zr_device_t *, tarvo_request_id_t, kvo_error_t)
{
    ++g_answers;
}

void capture(kvo_log_t *, const char *, kvo_loglevel_t level, const char *text, size_t len)
{
    if (level <= KVO_LOGLEVEL_WARNING)
        g_warnings.emplace_back(text, len);
}

// A device with four channels each way, one tx flow and the given extra description keys.
std::string device(const std::string &name, const std::string &extra = "")
{
    return R"({"name": ")" + name + R"(", "media": true, "tx_channel_count": 4, "rx_channel_count": 4,
        "tx_flows": {"1": {"name": "f1", "flags": 0, "addrs": [{"addr": "239.69.0.1", "port": 5004}], "slots": [1, 2]}})" +
           extra + "}";
}

struct MemoryFixture : ::testing::Test {
    void SetUp() override
    {
        // Under qemu-user the simulator's child process cannot be started from the emulated test.
        if (std::getenv("TARVO_EMULATED"))
            GTEST_SKIP() << "the device simulator does not run under user-mode emulation";
        g_warnings.clear();
        g_answers = 0;
    }
    void TearDown() override
    {
        for (auto &d : opened) {
            if (d)
                zr_device_close(d);
        }
        if (devices) {
            step();
            EXPECT_EQ(zr_devices_delete(devices), KVO_SUCCESS);
        }
        if (env)
            kvo_env_delete(env);
        sim.reset();
    }
    void start(const std::vector<std::string> &descriptions)
    {
        std::string desc = R"({"devices": [)";
        for (size_t i = 0; i < descriptions.size(); ++i)
            desc += (i ? "," : "") + descriptions[i];
        desc += "]}";
        std::string err;
        sim = tarvo_sim::DeviceSim::start(desc, &err);
        ASSERT_TRUE(sim) << err;
        ASSERT_EQ(kvo_env_new(KVO_ENV_ADOPT_ALL, &env), KVO_SUCCESS);
        kvo_log_set_custom_fn(env->log, capture);
        kvo_log_set_threshold(env->log, KVO_LOGTYPE_CUSTOM, KVO_LOGLEVEL_WARNING);
        ASSERT_EQ(zr_devices_new(env, &devices), KVO_SUCCESS);
    }
    // Opens every device by address and queries it; true once every query has ended.
    bool open_all()
    {
        for (const tarvo_sim::SimDevice &d : sim->devices()) {
            uint32_t host = inet_addr(d.addr.c_str());
            uint16_t port = d.port;
            zr_device_t *dev = nullptr;
            EXPECT_EQ(zr_device_open_addresses_ports(devices, 1, &host, &port, &dev), KVO_SUCCESS);
            EXPECT_EQ(zr_device_query_capabilities(dev, on_answer, nullptr), KVO_SUCCESS);
            opened.push_back(dev);
        }
        return run_until([this] { return g_answers == static_cast<int>(opened.size()); });
    }
    // Reads one component; true once its answer came.
    bool update(zr_device_t *dev, zr_device_component_t component)
    {
        const int before = g_answers;
        tarvo_request_id_t id = nullptr;
        if (zr_device_update_component(dev, on_answer, &id, component) != KVO_SUCCESS)
            return false;
        return !id || run_until([before] { return g_answers > before; });
    }
    bool run_until(const std::function<bool()> &pred, int timeout_ms = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            step();
        }
        return true;
    }
    void step()
    {
        kvo_utime_t delay{0, 20000};
        kvo_event_loop_process(env->events, &delay, nullptr);
    }
    bool warned(const std::string &part) const
    {
        for (const auto &w : g_warnings) {
            if (w.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    std::unique_ptr<tarvo_sim::DeviceSim> sim;
    kvo_env_t *env = nullptr;
    zr_devices_t *devices = nullptr;
    std::vector<zr_device_t *> opened;
};

// 65,535 flows each way of 65,535 slots would need terabytes of records: the device is refused
// with one warning that names it and the bytes, and the devices beside it keep working.
TEST_F(MemoryFixture, DeviceBeyondTheCeilingIsRefusedAndTheOthersKeepWorking)
{
    start({device("small"),
           device("huge",
                  R"(, "max_tx_flows": 65535, "max_rx_flows": 65535, "tx_slots": 65535, "rx_slots": 65535)"),
           device("second")});
    ASSERT_TRUE(open_all());
    zr_device_t *small = opened[0], *huge = opened[1], *second = opened[2];
    EXPECT_EQ(zr_device_get_state(huge), ZR_DEVICE_STATE_ERROR);
    EXPECT_EQ(zr_device_get_error_state_error(huge), KVO_ERR_NOBUFS);
    EXPECT_STREQ(zr_device_get_error_state_action(huge),
                 "Querying capabilities: limits beyond what one device may hold");
    ASSERT_EQ(g_warnings.size(), 1u) << g_warnings[0];
    // Opened by address, it is named by its address.
    const tarvo_sim::SimDevice &sim_huge = sim->devices()[1];
    EXPECT_TRUE(warned("build_model: device " + sim_huge.addr + ":" + std::to_string(sim_huge.port)))
        << g_warnings[0];
    EXPECT_TRUE(warned(" refused: its limits need ")) << g_warnings[0];
    EXPECT_TRUE(warned("bytes of routing records, more than the 67108864 one device may hold"));
    for (zr_device_t *dev : {small, second}) {
        ASSERT_EQ(zr_device_get_state(dev), ZR_DEVICE_STATE_ACTIVE);
        for (unsigned c = 0; c < ZR_DEVICE_COMPONENT_COUNT; ++c)
            ASSERT_TRUE(update(dev, static_cast<zr_device_component_t>(c)));
        EXPECT_EQ(zr_device_get_state(dev), ZR_DEVICE_STATE_ACTIVE);
        EXPECT_EQ(zr_device_num_rxchannels(dev), 4);
        EXPECT_EQ(zr_device_num_txflows(dev), 1);
    }
}

// A large real product, 1,024 channels and 1,024 flows of 64 slots each way on two interfaces, is
// admitted.
TEST_F(MemoryFixture, ALargeProductsLimitsAreAdmitted)
{
    start({device("large", R"(, "tx_channel_count": 1024, "rx_channel_count": 1024, "max_tx_flows": 1024,
        "max_rx_flows": 1024, "tx_slots": 64, "rx_slots": 64, "interfaces": 2)")});
    ASSERT_TRUE(open_all());
    zr_device_t *dev = opened[0];
    ASSERT_EQ(zr_device_get_state(dev), ZR_DEVICE_STATE_ACTIVE);
    EXPECT_TRUE(g_warnings.empty());
    uint16_t max = 0;
    EXPECT_EQ(zr_device_max_txflows(dev, &max), KVO_SUCCESS);
    EXPECT_EQ(max, 1024);
    EXPECT_EQ(zr_device_max_rxflows(dev, &max), KVO_SUCCESS);
    EXPECT_EQ(max, 1024);
}

// A media type's flow records have that media type's slots: a video flow the device lists with
// more slots than video allows (but no more than audio's) fills only the slots its record has.
TEST_F(MemoryFixture, FlowSlotsStayWithinTheirMediaTypesRecord)
{
    start({device(
        "av", R"(, "tx_slots": 16, "video": {"tx_channels": {"1": {"name": "cam1"}, "2": {"name": "cam2"}},
        "tx_slots": 2, "tx_flows": {"1": {"flags": 0, "addrs": [{"addr": "239.69.2.1", "port": 5004}],
                                          "slots": [1, 2, 1, 2, 1]}}})")});
    ASSERT_TRUE(open_all());
    zr_device_t *dev = opened[0];
    ASSERT_EQ(zr_device_get_state(dev), ZR_DEVICE_STATE_ACTIVE);
    ASSERT_TRUE(update(dev, ZR_DEVICE_COMPONENT_TXCHANNELS));
    ASSERT_TRUE(update(dev, ZR_DEVICE_COMPONENT_TXFLOWS));
    EXPECT_EQ(zr_device_get_state(dev), ZR_DEVICE_STATE_ACTIVE);
    ASSERT_EQ(zr_device_num_media_txflows(dev, TARVO_MEDIA__VIDEO), 1);
    zr_txflow_t *flow = nullptr;
    ASSERT_EQ(zr_device_media_txflow_at_index(dev, TARVO_MEDIA__VIDEO, 0, &flow), KVO_SUCCESS);
    uint16_t slots = 0;
    EXPECT_EQ(zr_txflow_num_slots(flow, &slots), KVO_SUCCESS);
    EXPECT_EQ(slots, 5);
    for (uint16_t s = 0; s < slots; ++s) {
        SCOPED_TRACE(s);
        zr_txchannel_t *c = nullptr;
        ASSERT_EQ(zr_txflow_channel_at_slot(flow, s, &c), KVO_SUCCESS);
        EXPECT_EQ(c != nullptr, s < 2);
    }
    zr_txflow_release(&flow);
}

} // namespace
