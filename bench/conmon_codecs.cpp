// The conmon readers on their largest inputs, each beside an unchecked piecewise read of the same
// fields from the same bytes: a full 96-record SUBSCRIPTIONS_CHANGED block (validated, then every
// record read into a subscription record) and a CLOCKING_STATUS with its ext2 and ext3 blocks
// (every port of each block). The ratios are what counts (target: within 2x); neither side may
// touch the heap.
#include <benchmark/benchmark.h>

#include "alloc_count.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "conmon.h"
#include "kvo_byteorder.h"

namespace {

constexpr uint16_t kSubs = 96;
constexpr uint16_t kPorts = 8;

// Both messages are filled once before main and only read afterwards, so each pair of rows works
// on the same bytes.
conmon_ipc_message_t g_block;
conmon_message_body_t g_clock;

// Reads a field in host byte order, as the block's header and records store it. The memcpy makes
// any alignment valid. The clocking message is big-endian and is read with kvo_load_be16 instead.
uint16_t h16(const uint8_t *p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void make_block()
{
    static conmon_client_subscription_t subs[kSubs];
    const conmon_client_subscription_t *ptrs[kSubs];
    for (uint16_t i = 0; i < kSubs; ++i) {
        conmon_client_subscription_t &s = subs[i];
        std::memset(&s, 0, sizeof s);
        s.flags = 0xFF;
        s.channel_type = CONMON_CHANNEL_TYPE_STATUS;
        // Character 7 is the first digit of the number, '4' for Device-42. Both rows add it to
        // their sums, so the name has to be really copied.
        std::snprintf(s.device_name, sizeof s.device_name, "Device-%02u", i);
        kvo_store_be64(s.instance_id.device_id.data, 0x001dc1fffe000000ull + i);
        s.instance_id.process_id = i;
        s.status = CONMON_RXSTATUS_UNICAST;
        s.addresses.num_networks = 2;
        s.addresses.network_mask = 3;
        // Each record gets its own addresses: record 95 has 0x0A000060 on the first network and
        // 0x0B000060 on the second.
        s.addresses.addresses[0] = {0x0A000001u + i, 8700, 0};
        s.addresses.addresses[1] = {0x0B000001u + i, 8700, 0};
        s.connections_available = 3;
        s.connections_active = 1;
        ptrs[i] = &s;
    }
    conmon_ipc_write_subscriptions_changed(&g_block, CONMON_IPC_VERSION_CURR, 1, CONMON_CHANNEL_DIRECTION_RX,
                                           kSubs, ptrs);
}

// Builds the message front to back. Each init call returns the length so far, which is where the
// next block starts, so the order of the calls is fixed. The ext3 call also needs ext2_at, the
// offset at which the ext2 block was placed.
void make_clock()
{
    std::memset(&g_clock, 0, sizeof g_clock);
    conmon_morvessa_port_status_t *ports;
    conmon_morvessa_clocking_status_ext_t *ext;
    size_t len = conmon_morvessa_init_clocking_status(&g_clock, kPorts, &ports, &ext);
    kvo_store_be16(ext->capabilities, 0x1c5);
    // The name fills its 16 bytes exactly and leaves no room for a terminator, so readers have to
    // add one to their own copy.
    std::memcpy(ext->subdomain_name, "SubDomain-Name-1", 16);
    for (uint16_t i = 0; i < kPorts; ++i) {
        kvo_store_be16(ports[i].state, i % 11);
    }
    conmon_morvessa_clocking_status_ext2_data_t *e2;
    conmon_morvessa_port_status_ext2_t *p2;
    size_t ext2_at = len;
    len = conmon_morvessa_init_clocking_status_ext2(&g_clock, kPorts, len, &e2, &p2);
    conmon_morvessa_clocking_status_ext3_data_t *e3;
    conmon_morvessa_port_status_ext3_t *p3;
    conmon_morvessa_init_clocking_status_ext3(&g_clock, kPorts, ext2_at, len, &e3, &p3);
    // The flags include 0x10, the bit the piecewise row tests before it reads priority 1. Without
    // it that row would add 0 instead of 128.
    kvo_store_be32(e3->clocking_v2_params.valid_flags, 0x3F);
    e3->clocking_v2_params.v2_priority1 = 128;
    for (uint16_t i = 0; i < kPorts; ++i) {
        kvo_store_be16(p2[i].port_id, i + 1);
        kvo_store_be16(p2[i].port_state, 9);
        p2[i].castness = 1;
        // Bit 1 marks the network index as valid and bit 2 the sync interval, as the piecewise row
        // tests them. Both are set, so neither row falls back to a default.
        kvo_store_be16(p3[i].valid_fields, 3);
        kvo_store_be16(p3[i].network_index, i & 1);
        p3[i].ext_port_status.sync_interval = -3;
    }
}

void BM_ConmonSubscriptionsValidateAndRead(benchmark::State &state)
{
    const unsigned long before = bench::allocations();
    const size_t size = conmon_ipc_message_get_size(&g_block);
    for (auto _ : state) {
        // The validation result goes into the sum, so the compiler cannot drop the call.
        // Validation runs in each iteration, as it would for each message received.
        unsigned sum = conmon_ipc_validate(&g_block, size);
        conmon_channel_direction_t dir = 0;
        uint16_t num = 0;
        conmon_ipc_read_subscription_changes(&g_block, &dir, &num);
        for (uint16_t i = 0; i < num; ++i) {
            conmon_client_subscription_t s;
            conmon_ipc_read_subscription_change(&g_block, i, &s);
            sum += s.status + s.instance_id.process_id + s.addresses.addresses[1].port +
                   s.connections_active + static_cast<unsigned char>(s.device_name[7]);
        }
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
    }
    // Checked once after the loop, so a single allocation in any iteration fails the row.
    if (bench::allocations() != before) {
        state.SkipWithError("the reader allocated");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ConmonSubscriptionsValidateAndRead);

// The same records into the same structure with bare loads: no size, count or name checks.
void BM_ConmonSubscriptionsPiecewise(benchmark::State &state)
{
    const uint8_t *d = g_block.data;
    const size_t size = h16(d + 2);
    for (auto _ : state) {
        unsigned sum = 0;
        const uint16_t num = h16(d + 10);
        for (uint16_t i = 0; i < num; ++i) {
            // Records are 72 bytes long and start at offset 16, so record 95 begins at 6856 and
            // ends at 6928.
            const uint8_t *r = d + 16 + 72 * i;
            conmon_client_subscription_t s;
            // Clearing the record first ends the name with a zero, since at most 31 characters are
            // copied below, and leaves the addresses zero when the flag says there are none.
            std::memset(&s, 0, sizeof s);
            const uint16_t flags = h16(r);
            s.channel_type = h16(r + 2);
            std::memcpy(s.device_name, r + 4, strnlen(reinterpret_cast<const char *>(r + 4), 31));
            std::memcpy(s.instance_id.device_id.data, r + 36, 8);
            s.instance_id.process_id = h16(r + 44);
            s.status = h16(r + 46);
            s.port = h16(r + 48);
            s.connections_available = r[50];
            s.connections_active = r[51];
            if (flags & CONMON_IPC_SUBSCRIPTION_FLAG_ADDRESSES) {
                s.addresses.num_networks = h16(r + 52);
                s.addresses.network_mask = h16(r + 54);
                // Each address takes 8 bytes, the host at 56 and the port at 60 for the first
                // network, 64 and 68 for the second. The second ends at 72, the end of the record.
                for (int k = 0; k < 2; ++k) {
                    std::memcpy(&s.addresses.addresses[k].host, r + 56 + 8 * k, 4);
                    s.addresses.addresses[k].port = h16(r + 60 + 8 * k);
                }
            }
            s.flags = 0xFF;
            sum += s.status + s.instance_id.process_id + s.addresses.addresses[1].port +
                   s.connections_active + static_cast<unsigned char>(s.device_name[7]);
        }
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ConmonSubscriptionsPiecewise);

void BM_ConmonClockingAccessors(benchmark::State &state)
{
    const unsigned long before = bench::allocations();
    const conmon_message_body_t *b = &g_clock;
    for (auto _ : state) {
        unsigned sum = conmon_morvessa_clocking_status_get_clock_state(b) +
                       conmon_morvessa_clocking_status_get_capabilities(b);
        conmon_morvessa_subdomain_name_buf_t name;
        const char *n = conmon_morvessa_clocking_status_get_subdomain_name(b, name);
        // The last character of the full name, '1', is added only if the accessor returned a name.
        sum += n != nullptr ? static_cast<unsigned char>(n[15]) : 0;
        const uint16_t ports = conmon_morvessa_clocking_status_num_ports(b);
        for (uint16_t i = 0; i < ports; ++i) {
            sum += conmon_morvessa_port_status_get_port_state(
                conmon_morvessa_clocking_status_port_at_index(b, i), b);
        }
        // The ports are walked twice: above by the count of the basic block, with its short
        // records, and here by the total count, with the ext2 and ext3 records of the same index
        // side by side.
        const uint16_t total = conmon_morvessa_clocking_status_total_num_ports(b);
        for (uint16_t i = 0; i < total; ++i) {
            auto *p2 = conmon_morvessa_port_status_ext2_get_port_at_index(b, i);
            auto *p3 = conmon_morvessa_port_status_ext3_get_port_at_index(b, i);
            // Starts at 0, the value the piecewise row uses for a port whose sync interval is not
            // marked valid.
            int8_t sync = 0;
            conmon_morvessa_clocking_status_get_v2_port_sync_interval(b, &sync, p3);
            sum += conmon_morvessa_clocking_status_get_port_id(b, p2) +
                   conmon_morvessa_clocking_status_get_port_state(b, p2) +
                   conmon_morvessa_clocking_status_get_port_path_type(b, p2) +
                   conmon_morvessa_clocking_status_get_port_network_index(b, p3) +
                   static_cast<unsigned>(sync);
        }
        uint8_t p1 = 0;
        conmon_morvessa_clocking_status_get_v2_priority1(b, &p1);
        sum += p1;
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
    }
    // The snapshot was taken before the loop, so this covers all accessor calls of the row.
    if (bench::allocations() != before) {
        state.SkipWithError("the accessors allocated");
    }
}
BENCHMARK(BM_ConmonClockingAccessors);

// The same fields by fixed offsets: the version, offsets and counts are trusted as they are.
void BM_ConmonClockingPiecewise(benchmark::State &state)
{
    const uint8_t *d = g_clock.data;
    for (auto _ : state) {
        // The message holds the offset of its ext block at 46. The capabilities are the first
        // field there, and the name follows 12 bytes in.
        const size_t ext = kvo_load_be16(d + 46);
        unsigned sum = kvo_load_be16(d + 8) + kvo_load_be16(d + ext);
        char name[17];
        std::memcpy(name, d + ext + 12, 16);
        name[16] = '\0';
        sum += static_cast<unsigned char>(name[15]);
        const uint16_t ports = kvo_load_be16(d + 44);
        for (uint16_t i = 0; i < ports; ++i) {
            // The basic port records are 4 bytes each from offset 48, with the state first, so 8
            // ports end at offset 80.
            sum += kvo_load_be16(d + 48 + 4 * i);
        }
        // Two block headers follow the 32-byte ext block, 8 bytes apart, and each begins with the
        // offset of its data. The data in turn gives the offset of its port records.
        const size_t head2 = ext + 32;
        const size_t data2 = kvo_load_be16(d + head2);
        const size_t data3 = kvo_load_be16(d + head2 + 8);
        const uint16_t total = kvo_load_be16(d + data2);
        const size_t rec2 = kvo_load_be16(d + data2 + 4);
        const size_t rec3 = kvo_load_be16(d + data3 + 4), size3 = kvo_load_be16(d + data3 + 6);
        for (uint16_t i = 0; i < total; ++i) {
            const uint8_t *p2 = d + rec2 + 16 * i;
            // The ext3 record size is read from the message, while ext2 records are taken as 16
            // bytes.
            const uint8_t *p3 = d + rec3 + size3 * i;
            const uint16_t valid = kvo_load_be16(p3);
            // The cast to int8_t keeps the sign: the stored byte 0xFD reads as -3, not 253. Adding
            // it as unsigned wraps in a defined way, just as in the accessor row.
            const int8_t sync = (valid & 2) ? static_cast<int8_t>(p3[8]) : 0;
            sum += kvo_load_be16(p2 + 2) + kvo_load_be16(p2 + 12) + p2[6] +
                   ((valid & 1) ? kvo_load_be16(p3 + 2) : 0xFFFF) + static_cast<unsigned>(sync);
        }
        // The clock parameters start 36 bytes into the ext3 data with their valid flags. Priority
        // 1 lies 16 bytes further on and counts only if its flag is set.
        sum += (kvo_load_be32(d + data3 + 36) & 0x10) ? d[data3 + 36 + 16] : 0;
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ConmonClockingPiecewise);

// The constructor of this static object runs before main, so both messages are complete before any
// row starts.
struct Setup {
    Setup()
    {
        make_block();
        make_clock();
    }
} g_setup;

} // namespace

BENCHMARK_MAIN();
