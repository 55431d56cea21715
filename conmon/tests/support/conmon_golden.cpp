/* Loading the simulator encoder's golden datagrams and building the inputs they were made from. */
#include "conmon_golden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "conmon_sim_process.h"
#include "kvo_byteorder.h"

namespace conmon_test {

namespace {

uint32_t ip(const char *text)
{
    uint32_t a = 0;
    kvo_inet_aton(text, &a);
    return a;
}

// Starting from a zeroed struct leaves the members that are not set here at 0, so the encoded
// result does not depend on what was on the stack.
conmon_address_t addr(const char *host, uint16_t port)
{
    conmon_address_t a{};
    a.host = ip(host);
    a.port = port;
    return a;
}

} // namespace

// The entries are read on the first call and kept in a function-local static, so later calls only
// search the map. The caller gets a copy. EXPECT is used because an ASSERT cannot return from a
// function with a result, so the end iterator has to be handled again below.
std::vector<uint8_t> golden(const std::string &name)
{
    static const std::map<std::string, std::vector<uint8_t>> all = [] {
        std::map<std::string, std::vector<uint8_t>> m;
        for (auto &g : conmon_sim::read_golden()) {
            m[g.first] = std::vector<uint8_t>(g.second.begin(), g.second.end());
        }
        return m;
    }();
    auto it = all.find(name);
    EXPECT_NE(it, all.end()) << "no golden entry " << name << " in " << conmon_sim::golden_file();
    return it != all.end() ? it->second : std::vector<uint8_t>{};
}

// The first network fills each field that is set here, while the second leaves its flags, up
// state, gateway and DNS server at 0. Together they cover both set and empty fields.
conmon_networks_t golden_networks()
{
    conmon_networks_t n{};
    n.num_networks = 2;
    const uint8_t mac0[6] = {0x00, 0x1d, 0xc1, 0x12, 0x34, 0x56};
    const uint8_t mac1[6] = {0x00, 0x1d, 0xc1, 0x12, 0x34, 0x57};
    conmon_network_t &a = n.networks[0];
    a.interface_index = 2;
    a.flags = CONMON_NETWORK_FLAG_STATIC;
    a.is_up = 1;
    std::memcpy(a.mac_address, mac0, 6);
    a.link_speed = 1000;
    a.ip_address = ip("169.254.10.1");
    a.netmask = ip("255.255.0.0");
    a.gateway = ip("169.254.0.1");
    a.dns_server = ip("169.254.0.2");
    conmon_network_t &b = n.networks[1];
    b.interface_index = 3;
    std::memcpy(b.mac_address, mac1, 6);
    b.link_speed = 100;
    b.ip_address = ip("169.254.20.1");
    b.netmask = ip("255.255.0.0");
    return n;
}

// The device id is stored big-endian whatever the host's order: 0x001dc1fffe0000a1 becomes 00 1d
// c1 ff fe 00 00 a1. The process id stays a host-order number.
conmon_instance_id_t instance(uint64_t device, uint16_t process)
{
    conmon_instance_id_t id;
    kvo_store_be64(id.device_id.data, device);
    id.process_id = process;
    return id;
}

// The fully filled record: the flags have all eight low bits set, and network mask 3 is bits 0 and
// 1, one for each of the two addresses.
conmon_client_subscription_t golden_sub_a()
{
    conmon_client_subscription_t s{};
    s.flags = 0xFF;
    s.channel_type = CONMON_CHANNEL_TYPE_STATUS;
    std::strcpy(s.device_name, "Device-01");
    s.instance_id = instance(0x001dc1fffe0000a1ull, 0x0101);
    s.status = CONMON_RXSTATUS_UNICAST;
    s.addresses.num_networks = 2;
    s.addresses.network_mask = 3;
    s.addresses.addresses[0] = addr("169.254.10.5", 8700);
    s.addresses.addresses[1] = addr("169.254.20.5", 8701);
    s.connections_available = 3;
    s.connections_active = 1;
    return s;
}

// The sparse record. The instance id, addresses and connection counts are not flagged and stay 0.
conmon_client_subscription_t golden_sub_b()
{
    conmon_client_subscription_t s{};
    s.flags = CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_CHANNEL_TYPE |
              CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_DEVICE_NAME | CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_PORT |
              CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_STATUS;
    s.channel_type = CONMON_CHANNEL_TYPE_STATUS;
    std::strcpy(s.device_name, "Device-02");
    s.status = CONMON_RXSTATUS_UNRESOLVED;
    return s;
}

// The length is asked of the finished body, so the result holds the message and not the whole
// buffer.
std::vector<uint8_t> golden_query()
{
    conmon_message_body_t b{};
    conmon_morvessa_init_query_message(&b, CONMON_MORVESSA_MESSAGE_TYPE_VERSIONS_QUERY, 1000000);
    return std::vector<uint8_t>(b.data, b.data + conmon_morvessa_query_message_get_size(&b));
}

// Clearing first makes the bytes past a short datagram read 0 instead of what an earlier load left
// there.
void load(conmon_ipc_message_t &msg, const std::vector<uint8_t> &bytes)
{
    std::memset(&msg, 0, sizeof msg);
    std::memcpy(msg.data, bytes.data(), std::min(bytes.size(), sizeof msg.data));
}

// The size comes from the message itself, so it is capped: a message claiming more than the buffer
// is not read past its end.
std::vector<uint8_t> bytes_of(const conmon_ipc_message_t &msg)
{
    size_t n = std::min<size_t>(conmon_ipc_message_get_size(&msg), sizeof msg.data);
    return std::vector<uint8_t>(msg.data, msg.data + n);
}

} // namespace conmon_test
