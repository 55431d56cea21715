// The label table over arbitrary sequences of labels, table sizes and rollbacks: every add and
// lookup must agree with a model that stores each label once, ignoring ASCII case, in first-seen
// spelling, and the packet must hold exactly the stored copies.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "zgcp.h"
#include "zrcp.h"

namespace {

std::string folded(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return s;
}

uint16_t host_of(zgcp_raw_offset_t raw)
{
    uint8_t b[2];
    std::memcpy(b, &raw, 2);
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

} // namespace

// Input: two bytes of table size (1 to 1024, tables tight and roomy alike), then records of
// one op byte and a label up to the next NUL: bit 0 of the op adds (else looks up), bit 1 first
// undoes the newest quarter of the entries and the bytes behind them, as the template writer does.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const unsigned max = 1u + ((data[0] << 8 | data[1]) % 1024u);
    std::vector<zrcp_util_label_t> storage(max);
    zrcp_util_labels_t table{0, max, storage.data()};
    struct Buf {
        zgcp_packet_buf_prefix_t prefix;
        alignas(4) uint8_t packet[2048];
    } mem{};
    mem.prefix.bufsize = sizeof mem.packet;
    auto *buf = reinterpret_cast<zgcp_packet_buf_t *>(&mem);
    zgcp_init(zgcp_head_from_buf(buf), ZRCP_VERSION_CURR, 1, ZRCP_OP_RX_query);
    const zgcp_packet_t *packet = zgcp_packet_from_buf(buf);

    // The model: folded label -> (offset, spelling), and the entries in the order stored.
    std::map<std::string, std::pair<uint16_t, std::string>> model;
    std::vector<std::string> order;
    for (size_t i = 2; i < size;) {
        const uint8_t op = data[i++];
        const size_t start = i;
        while (i < size && data[i] != 0)
            ++i;
        const std::string label(reinterpret_cast<const char *>(data + start), i - start);
        ++i;
        if ((op & 2) && !order.empty()) {
            const size_t keep = order.size() - (order.size() + 3) / 4;
            const uint16_t cut = model.at(order[keep]).first;
            for (size_t k = keep; k < order.size(); ++k)
                model.erase(order[k]);
            order.resize(keep);
            table.n = static_cast<unsigned>(keep);
            zgcp_set_msg_size(buf, cut);
        }
        const std::string key = folded(label);
        const auto it = model.find(key);
        if (!(op & 1)) {
            const uint16_t want = label.empty() || it == model.end() ? 0 : it->second.first;
            if (host_of(zrcp_util_get_label(packet, &table, label.c_str())) != want)
                __builtin_trap();
            continue;
        }
        const uint16_t before = static_cast<uint16_t>(zgcp_pkt_buf_pkt_size(buf));
        zgcp_raw_offset_t off = 0;
        const bool ok = zrcp_util_add_label(buf, &table, label.c_str(), &off);
        if (label.empty()) {
            if (!ok || off != 0)
                __builtin_trap();
        } else if (it != model.end()) {
            if (!ok || host_of(off) != it->second.first)
                __builtin_trap();
        } else if (ok) {
            if (host_of(off) != before || zgcp_pkt_buf_pkt_size(buf) != before + label.size() + 1u)
                __builtin_trap();
            model.emplace(key, std::pair{before, label});
            order.push_back(key);
        } else if (order.size() < max && before + label.size() + 1u <= sizeof mem.packet) {
            __builtin_trap(); // refused with room in the table and the packet
        }
        if (table.n != order.size())
            __builtin_trap();
    }
    // Every stored copy is where the model put it, in its first spelling.
    for (const auto &[key, at] : model) {
        if (std::memcmp(mem.packet + at.first, at.second.c_str(), at.second.size() + 1) != 0)
            __builtin_trap();
    }
    return 0;
}
