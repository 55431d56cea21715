// Devices opened by name while the board's responder restarts again and again: the resolves and
// address queries open when it goes hear of it as an error, and the devices are found again once
// it is back, reopened as an application retries a resolve that failed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../../src/zr_private.h"
#include "kvo_env.h"
#include "kvo_event_loop.h"
#include "routing.h"
#include "testlab/testlab.h"

namespace {

const std::vector<std::string> kTxt = {"txtvers=1", "zrcp_vers=2.8.13", "router_vers=4.2.1"};

int g_answers = 0;
kvo_error_t g_answer = KVO_SUCCESS;

void on_answer(zr_device_t *, tarvo_request_id_t, kvo_error_t result)
{
    g_answers++;
    g_answer = result;
}

// The routing session in the board, its devices by name.
struct Session {
    Session()
    {
        setenv("AVAHI_COMPAT_NOWARN", "1", 1);
        EXPECT_EQ(KVO_SUCCESS, kvo_env_new(KVO_ENV_ADOPT_ALL, &env));
        EXPECT_EQ(KVO_SUCCESS, zr_devices_new(env, &devices));
    }
    ~Session()
    {
        for (const auto &[name, d] : open)
            zr_device_close(d);
        run_until([] { return false; }, 50);
        EXPECT_EQ(KVO_SUCCESS, zr_devices_delete(devices));
        kvo_env_delete(env);
    }

    bool run_until(const std::function<bool()> &done, int timeout_ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            kvo_utime_t wait{0, 50000};
            kvo_event_loop_process(env->events, &wait, nullptr);
        }
        return true;
    }

    // Closes the device of that name, if open, and opens it by name again: false when no resolve
    // could start (the responder is not there yet).
    bool reopen(const std::string &name)
    {
        if (const auto it = open.find(name); it != open.end()) {
            zr_device_close(it->second);
            open.erase(it);
        }
        zr_device_t *d = nullptr;
        if (zr_device_open_remote(devices, name.c_str(), &d) != KVO_SUCCESS)
            return false;
        open[name] = d;
        return true;
    }

    // A resolve or address query of the device is open.
    bool looking(const std::string &name) const
    {
        const zr_device_addresses_t &a = open.at(name)->addresses;
        for (unsigned i = 0; i < a.n; ++i)
            if (a.a[i].flags & (ZR_DEVICE_ADDRESS_FLAG_RESOLVING | ZR_DEVICE_ADDRESS_FLAG_QUERYING))
                return true;
        return false;
    }

    bool resolved(const std::string &name) const
    {
        const auto it = open.find(name);
        return it != open.end() && zr_device_get_state(it->second) >= ZR_DEVICE_STATE_RESOLVED;
    }

    // Opened anew, and again whenever its resolve ends without an address, as an application
    // retries (the responder may still be starting, the advert still on its way); then asked for
    // its capabilities, which makes it ACTIVE.
    bool found(const std::string &name)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (bool first = true; first || !resolved(name); first = false) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            if (!first)
                run_until([] { return false; }, 500); // a retry waits a moment
            if (reopen(name))
                run_until([&] { return resolved(name) || !looking(name); }, 30000);
        }
        zr_device_t *d = open.at(name);
        g_answers = 0;
        tarvo_request_id_t id = nullptr;
        if (zr_device_query_capabilities(d, on_answer, &id) != KVO_SUCCESS)
            return false;
        if (run_until([] { return g_answers > 0; }, 20000))
            return g_answer == KVO_SUCCESS && zr_device_get_state(d) == ZR_DEVICE_STATE_ACTIVE;
        zr_device_cancel_request(d, id);
        return false;
    }

    kvo_env_t *env = nullptr;
    zr_devices_t *devices = nullptr;
    std::map<std::string, zr_device_t *> open;
};

} // namespace

// "stage" is advertised from the start; "late" only after the restarts, so that its resolve is
// open whenever the responder goes.
TEST(RoutingResponderRestartLab, DevicesOpenedByNameAreFoundAgain)
{
    testlab::TempDir dir;
    testlab::Options o;
    o.board_avahi = true;
    o.timeout_seconds = 400;
    if (!testlab::inside())
        o.published = {
            {1, testlab::write_service_file(dir.path(), "stage", "_davoruzi-zrc._udp", 14440, kTxt)}};
    TESTLAB_RUN_IN_BOARD(o);

    const std::string desc = R"({"bind": "0.0.0.0", "devices": [{"name": "stage", "port": 14440},)"
                             R"( {"name": "late", "port": 14441}]})";
    const std::string file = dir.path() + "/devices.json", out = dir.path() + "/devices.out";
    ASSERT_EQ(0, testlab::sh("printf '%s' " + testlab::quote(desc) + " > " + testlab::quote(file)));
    ASSERT_EQ(0, testlab::spawn_on_node("peer1",
                                        "/usr/bin/python3 -B " + testlab::quote(TARVO_DEVICE_SIM) +
                                            " --description " + testlab::quote(file),
                                        out));
    // A request sent before the devices listen is lost: nothing resends it.
    ASSERT_NE(
        testlab::wait_for_output("cat " + testlab::quote(out), "\"ready\": true", 20000).find("\"ready\""),
        std::string::npos);
    Session s;
    ASSERT_TRUE(s.found("stage"));

    constexpr int kRestarts = 4;
    for (int round = 1; round <= kRestarts; ++round) {
        ASSERT_TRUE(s.reopen("stage")) << "round " << round;
        ASSERT_TRUE(s.reopen("late")) << "round " << round;
        ASSERT_TRUE(s.looking("late")) << "round " << round;
        ASSERT_TRUE(testlab::board_avahi_kill()) << "round " << round;
        ASSERT_TRUE(s.run_until([&] { return !s.looking("stage") && !s.looking("late"); }, 30000))
            << "round " << round << ": the lost responder was not heard of";
        ASSERT_TRUE(testlab::board_avahi_wait_gone()) << "round " << round;
        ASSERT_TRUE(testlab::board_avahi_start()) << "round " << round;
        EXPECT_TRUE(s.found("stage")) << "round " << round;
    }

    // The directory the peer's daemon publishes: the one holding stage's advert (every node's
    // command gets a directory of that name).
    const std::string services =
        testlab::sh_out("dirname \"$(grep -l '<name>stage</name>' /run/testlab/" + testlab::lab_name() +
                        "/peer1.*/services/*.service | head -n 1)\" | tr -d '\\n'");
    ASSERT_NE(services, ".");
    // Moved in whole: the peer's daemon reads the directory when a file arrives.
    const std::string late =
        testlab::write_service_file(dir.path(), "late", "_davoruzi-zrc._udp", 14441, kTxt);
    ASSERT_EQ(0, testlab::sh("mv " + late + " " + services + "/"));
    EXPECT_TRUE(s.found("late")) << testlab::sh_out("avahi-browse -rpt _davoruzi-zrc._udp 2>&1");
}
