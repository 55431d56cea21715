// The command port of the real daemon in the lab's board node: loopback only, the help reply byte
// for byte, the listing's "seq" across connections, a routing row failing for a device it does not
// know, the conmon rows handing the device text to the conmon client as typed (a MAC text of a known
// device too), a refused message answered "failure", and the numbers of the conmon rows as the
// messages carry them.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "api_client.h"
#include "tarvod_lab.h"
#include "testlab/testlab.h"

namespace {

// The result of connecting to address:6888: 0, or the errno.
int connect_error(const char *address)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(6888);
    inet_pton(AF_INET, address, &addr.sin_addr);
    const int ret = connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0 ? 0 : errno;
    close(fd);
    return ret;
}

TEST(TarvodCommandsLab, LoopbackOnlyHelpListingAndUnknownDevices)
{
    testlab::Options options;
    options.eth1_addresses = true; // the board has 169.254.20.1 on eth1
    TESTLAB_RUN_IN_BOARD(options);
    tarvod_lab::Board board;
    ASSERT_TRUE(board.ok());
    ASSERT_TRUE(board.start());
    ASSERT_TRUE(board.wait_listening(20000)) << board.log();

    EXPECT_EQ(connect_error("127.0.0.1"), 0);
    EXPECT_EQ(connect_error("169.254.20.1"), ECONNREFUSED);

    EXPECT_EQ(board.command("help!"), api_test::read_file(TARVO_API_GOLDEN "/help.json"));

    // "seq" counts listings on every connection.
    const auto seq = [&] {
        const std::string reply = board.command("tarvo get devices!");
        const size_t at = reply.find("\"seq\":\t");
        if (at == std::string::npos) {
            return -1L;
        }
        // Not a number: -1, which the checks below refuse.
        const char *digits = reply.c_str() + at + 7;
        char *end = nullptr;
        const long n = std::strtol(digits, &end, 10);
        return end != digits ? n : -1L;
    };
    const long first = seq();
    ASSERT_GE(first, 0) << board.log();
    EXPECT_EQ(seq(), first + 1);

    // A routing row needs the device in the table.
    EXPECT_EQ(api_test::ack_of(board.command("tarvo ping nodev!")).status, "failure");
    EXPECT_TRUE(board.running()) << board.log();
}

// The control messages the daemon handed to the conmon server: device name, vendor type, whether
// the message sets a value (queries set none) and the body's numbers.
struct Control {
    std::string device;
    std::string type;
    bool sets;
    std::map<std::string, double> numbers;
};

std::vector<Control> controls(const tarvod_lab::Board &board)
{
    std::vector<Control> out;
    cJSON *sent = board.conmon_sent();
    const cJSON *d = nullptr;
    cJSON_ArrayForEach(d, sent)
    {
        const auto text = [](const cJSON *o, const char *name) {
            const cJSON *m = cJSON_GetObjectItemCaseSensitive(o, name);
            return cJSON_IsString(m) ? std::string(m->valuestring) : std::string();
        };
        const cJSON *body = cJSON_GetObjectItemCaseSensitive(d, "body");
        const cJSON *valid = cJSON_GetObjectItemCaseSensitive(body, "valid_fields");
        if (text(d, "opcode") == "SEND_MESSAGE" && cJSON_IsObject(body)) {
            Control c{text(d, "device_name"),
                      text(body, "type"),
                      cJSON_IsNumber(valid) && valid->valueint != 0,
                      {}};
            const cJSON *m = nullptr;
            cJSON_ArrayForEach(m, body)
            {
                if (cJSON_IsNumber(m)) {
                    c.numbers[m->string] = m->valuedouble;
                }
            }
            out.push_back(c);
        }
    }
    cJSON_Delete(sent);
    return out;
}

// One number of a message's body; -1 when it has none (a check then fails instead of throwing).
double number(const Control &c, const std::string &key)
{
    const auto it = c.numbers.find(key);
    return it == c.numbers.end() ? -1 : it->second;
}

TEST(TarvodCommandsLab, ConmonRowsSendToTheDeviceAsTypedWithTheNumbersMapped)
{
    TESTLAB_RUN_IN_BOARD();
    tarvod_lab::BoardOptions options;
    options.conmon_script = R"({"devices": [{"name": "sim-0001", "instance_id": "001d000000000001/0001",
        "status": [{"type": "INTERFACE_STATUS", "networks": [{"mac": "00:1d:c1:00:00:01", "ip": "169.254.10.7",
                    "netmask": "255.255.0.0", "speed": 1000}]}]}]})";
    tarvod_lab::Board board(options);
    ASSERT_TRUE(board.ok());
    tarvod_lab::PeerDevices devices(1, 1, 1);
    ASSERT_TRUE(devices.ok());
    ASSERT_TRUE(board.start());
    ASSERT_TRUE(board.wait_listening(20000)) << board.log();
    ASSERT_TRUE(board.wait_log("qelvo_tarvo_cm_subscribe_response: [sim-0001] result 0", 60000))
        << board.log();
    board.conmon_command(R"({"cmd": "status", "device": "sim-0001", "type": "INTERFACE_STATUS"})");
    ASSERT_TRUE(tarvod_lab::eventually(
        [&] {
            return board.command("tarvo get devices sim-0001!").find("\"primac\":\t\"001dc1000001\"") !=
                   std::string::npos;
        },
        20000))
        << board.command("tarvo get devices!");

    // The device text goes out as typed, for the conmon client to judge: the MAC text of a device the
    // table holds is not turned into its name, and a name the table does not hold is sent too.
    EXPECT_EQ(api_test::ack_of(board.command("tarvo set enc sim-0001 +16!")).status, "success");
    EXPECT_EQ(api_test::ack_of(board.command("tarvo set enc 001DC1000001 24!")).status, "success");
    EXPECT_EQ(api_test::ack_of(board.command("tarvo set enc nobody 48!")).status, "success");
    const auto sets_enc = [&] {
        std::vector<Control> out;
        for (const Control &c : controls(board)) {
            if (c.type == "ENC_CONTROL" && c.sets) {
                out.push_back(c);
            }
        }
        return out;
    };
    ASSERT_TRUE(tarvod_lab::eventually([&] { return sets_enc().size() >= 3; }, 20000));
    const std::vector<Control> sent = sets_enc();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].device, "sim-0001");
    EXPECT_EQ(number(sent[0], "new_value"), 16);
    EXPECT_EQ(sent[1].device, "001DC1000001");
    EXPECT_EQ(number(sent[1], "new_value"), 24);
    EXPECT_EQ(sent[2].device, "nobody");
    EXPECT_EQ(number(sent[2], "new_value"), 48);

    // Any non-zero reboot mode is a factory reset (1), any non-zero clear-config mode keeps the IP
    // settings (action mask 2); blanks before "!" end a number.
    for (const char *line : {"tarvo set reboot sim-0001 2!", "tarvo clear config sim-0001 2!",
                             "tarvo set srate sim-0001 44100 !"}) {
        EXPECT_EQ(api_test::ack_of(board.command(line)).status, "success") << line;
    }
    // The field of the first message of the type that sets it (the poller's queries carry 0).
    const auto sent_value = [&](const char *type, const char *field) {
        for (const Control &c : controls(board)) {
            const auto value = c.numbers.find(field);
            if (c.type == type && value != c.numbers.end() && value->second != 0) {
                return value->second;
            }
        }
        return -1.0;
    };
    ASSERT_TRUE(tarvod_lab::eventually(
        [&] {
            return sent_value("SYS_RESET", "mode") >= 0 &&
                   sent_value("CLEAR_CONFIG_CONTROL", "action") >= 0 &&
                   sent_value("SRATE_CONTROL", "new_value") >= 0;
        },
        20000));
    EXPECT_EQ(sent_value("SYS_RESET", "mode"), 1);
    EXPECT_EQ(sent_value("CLEAR_CONFIG_CONTROL", "action"), 2);
    EXPECT_EQ(sent_value("SRATE_CONTROL", "new_value"), 44100);

    // Without the conmon server the client refuses the message: a failure, not a success.
    board.conmon_enable(false);
    board.conmon_kill();
    EXPECT_TRUE(tarvod_lab::eventually(
        [&] { return api_test::ack_of(board.command("tarvo set reboot nobody 0!")).status == "failure"; },
        30000))
        << board.log();
    EXPECT_TRUE(board.running()) << board.log();
}

} // namespace
