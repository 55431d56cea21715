// Receive templates: the message head, walking its lists, and reading template flows and
// channel lists into the routing model.
#include <algorithm>

#include "zrcp_internal.h"
#include "zrcp_rxtemplate.h"
#include "zrcp_sockaddr.h"

using namespace zrcp;

// The structs are laid straight over packet bytes by pointer casts, so padding or a resized field
// would shift what the readers below pick up; these checks turn that into a build error.
static_assert(sizeof(zrcp_rx_templates_msg_t) == ZRCP_RX_TEMPLATES_MSG_SIZE);
static_assert(sizeof(zrcp_rx_template_flow_t) == ZRCP_RX_TEMPLATE_FLOW_SIZE);
static_assert(sizeof(zrcp_rx_template_channel_t) == ZRCP_RX_TEMPLATE_CHANNEL_SIZE);
static_assert(sizeof(zrcp_rx_interface_t) == ZRCP_RX_INTERFACE_SIZE);

namespace {

constexpr uint32_t kMsgEnd = ZRCP_RX_TEMPLATES_MSG_SIZE;
// Byte positions of the two list heads, counted from the start of the packet. The writing side
// keeps its own copies of both numbers, so a change here must be made there too.
constexpr size_t kFlowsField = 12;
constexpr size_t kChansField = 14;

const uint8_t *msg_field(const zgcp_packet_t *packet, size_t at)
{
    // A packet shorter than the message head has no list heads to read, so both iterators end at
    // once on it.
    if (!packet || zgcp_size(&packet->head) < kMsgEnd)
        return nullptr;
    return reinterpret_cast<const uint8_t *>(packet) + at;
}

// The item at `next`: the first of a list (curr NULL) anywhere behind the message head.
// After that a list keeps the direction of its first link: our writer pushes each item to the
// front, so its lists run backwards through the packet, while a peer that appends in order
// makes them run forwards. Every later item must lie strictly further on in that direction
// (behind curr's bytes going forwards), so a list can neither loop nor revisit an item.
const void *list_step(const zgcp_packet_t *packet, const uint8_t *head_link, const void *curr,
                      zgcp_raw_offset_t next, zgcp_offset_align_t align, size_t min_size)
{
    zgcp_offset_walk_t walk;
    if (!curr) {
        zgcp_offset_walk_init(&walk, packet, kMsgEnd, ZGCP_WALK_FORWARD);
        return zgcp_offset_walk_next(&walk, next, align, min_size);
    }
    // The iterators have already checked that curr lies inside the packet, so its offset can be
    // compared with the links.
    const uint32_t at = offset_of(packet, curr);
    const uint32_t first = zgcp_raw_offset_to_host(zgcp_raw_offset_load(head_link));
    // On the first item only the next link can show the direction; later, curr's own place
    // relative to the first item does. With a head link of 300 and a next of 200, 200 > 300 is
    // false, so the walk goes backwards; at 200 the test 200 > 300 is false again and the
    // direction holds.
    const bool forward = at == first ? zgcp_raw_offset_to_host(next) > at : at > first;
    if (forward) {
        zgcp_offset_walk_init(&walk, packet, at + static_cast<uint32_t>(min_size), ZGCP_WALK_FORWARD);
    } else {
        zgcp_offset_walk_init(&walk, packet, kMsgEnd, ZGCP_WALK_BACKWARD);
        // The init call takes only a lower bound, so the upper one is set after it. Without it a
        // backward link could point at curr again or at something already visited.
        walk.upper_bound = at;
    }
    return zgcp_offset_walk_next(&walk, next, align, min_size);
}

// A name field: empty for offset 0, a string that does not resolve or one too long for a name.
void read_name(const zgcp_packet_t *packet, const uint8_t *field, tarvo_name_t out)
{
    out[0] = '\0';
    uint32_t len = 0;
    const char *s = zgcp_get_string(packet, zgcp_raw_offset_load(field), kMsgEnd, 0, &len);
    // A length equal to the size of the name type is refused too, because the copy takes len + 1
    // bytes to bring the terminator along.
    if (s && len < sizeof(tarvo_name_t))
        std::memcpy(out, s, size_t{len} + 1);
}

kvo_error_t read_interfaces(const zgcp_packet_t *packet, const zrcp_rx_template_flow_t *t, zrm_rxflow_t *flow,
                            const zrcp_zrm_rxflow_limits_t *limits)
{
    // Cleared first and set again only at the end, so an error half way leaves a count of 0 and
    // not a count covering half-read interfaces.
    flow->num_interfaces = 0;
    const zgcp_raw_offset_t off = zgcp_raw_offset_load(t->_interfaces);
    if (!off)
        return KVO_SUCCESS;
    // Only the fixed head is checked here, since the count that gives the full size sits inside
    // it. The whole record is checked once that count is known.
    const auto *rec = static_cast<const uint8_t *>(
        zgcp_offset_resolve(packet, off, kMsgEnd, ZGCP_OFFSET_ALIGN_WORD, ZRCP_RX_INTERFACES_HEAD_SIZE));
    if (!rec)
        return KVO_ERR_INVALIDDATA;
    const unsigned count = rec[1];
    if (!packet_holds(packet, rec, ZRCP_RX_INTERFACES_HEAD_SIZE + ZRCP_RX_INTERFACE_SIZE * size_t{count}))
        return KVO_ERR_INVALIDDATA;
    // Only the interface records the flow really has are written.
    const unsigned room = flow->interfaces ? flow->max_interfaces : 0;
    // Surplus interfaces are dropped without an error: a count of 4 with max_intf 2 and room for 3
    // reads 2. The size check above still used the full count of 4.
    const unsigned n = std::min({count, unsigned{limits ? limits->max_intf : 0u}, room});
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t *e = rec + ZRCP_RX_INTERFACES_HEAD_SIZE + ZRCP_RX_INTERFACE_SIZE * i;
        zrm_xflow_interface_t *intf = flow->interfaces[i];
        if (!intf)
            return KVO_ERR_INVALIDPARAMETER;
        // An entry holds its status in byte 0 and an address offset from byte 2. Offset 0 means no
        // address and is accepted, while an offset that does not resolve fails the whole read.
        const zgcp_raw_offset_t addr_off = zgcp_raw_offset_load(e + 2);
        const zrcp_sockaddr_t *sa = nullptr;
        if (addr_off) {
            sa = zrcp_sockaddr_resolve(packet, addr_off, kMsgEnd);
            if (!sa)
                return KVO_ERR_INVALIDDATA;
        }
        // An address of another family that resolves is not an error; the interface just gets a
        // null address.
        if (sa && sa->_family == ZRCP_ADDR_INET)
            kvo_sockaddr_init_inet(&intf->address, zrcp_sockaddr_inaddr_raw(sa), kvo_load_be16(sa->_port));
        else
            kvo_sockaddr_init_null(&intf->address);
        intf->status = e[0];
    }
    flow->num_interfaces = static_cast<uint16_t>(n);
    return KVO_SUCCESS;
}

} // namespace

extern "C" {

zgcp_size_t zrcp_rx_templates_init(zgcp_packet_buf_t *buf)
{
    // Returns 0 when the buffer cannot take the message head, otherwise the size of the empty
    // message.
    if (!buf || zgcp_pkt_buf_pkt_size(buf) < ZGCP_HEAD_SIZE || !zgcp_set_msg_size(buf, kMsgEnd))
        return 0;
    uint8_t *p = bytes(buf);
    // Zeroing everything behind the packet head also zeroes both list heads, which makes the lists
    // empty. The writers rely on this, as they copy the old list head into each new item's next
    // link.
    std::memset(p + ZGCP_HEAD_SIZE, 0, kMsgEnd - ZGCP_HEAD_SIZE);
    p[ZGCP_HEAD_SIZE] = kMsgEnd - ZGCP_HEAD_SIZE;
    return kMsgEnd;
}

const zrcp_rx_template_flow_t *zrcp_rx_template_next_flow(const zgcp_packet_t *packet,
                                                          const zrcp_rx_template_flow_t *curr)
{
    // Pass NULL to start and the previous result to go on. curr is checked against the packet
    // before its next link is read, because it comes from the caller. A NULL result does not tell
    // a finished list from a broken link.
    const uint8_t *head = msg_field(packet, kFlowsField);
    if (!head || (curr && !packet_holds(packet, curr, ZRCP_RX_TEMPLATE_FLOW_SIZE)))
        return nullptr;
    const uint8_t *link = curr ? curr->_next : head;
    return static_cast<const zrcp_rx_template_flow_t *>(list_step(
        packet, head, curr, zgcp_raw_offset_load(link), ZGCP_OFFSET_ALIGN_DWORD, ZRCP_RX_TEMPLATE_FLOW_SIZE));
}

const zrcp_rx_template_channels_t *zrcp_rx_template_next_chans(const zgcp_packet_t *packet,
                                                               const zrcp_rx_template_channels_t *curr)
{
    // Works like the flow iterator on the other list head. Channel lists that hang off a flow are
    // not in this list; they are reached through that flow's own offset.
    const uint8_t *head = msg_field(packet, kChansField);
    if (!head || (curr && !packet_holds(packet, curr, ZRCP_RX_TEMPLATE_CHANNELS_HEAD_SIZE)))
        return nullptr;
    const uint8_t *link = curr ? curr->_next : head;
    return static_cast<const zrcp_rx_template_channels_t *>(
        list_step(packet, head, curr, zgcp_raw_offset_load(link), ZGCP_OFFSET_ALIGN_WORD,
                  ZRCP_RX_TEMPLATE_CHANNELS_HEAD_SIZE));
}

zrcp_id_t zrcp_rx_template_flow_id(const zrcp_rx_template_flow_t *t)
{
    return t ? kvo_load_be16(t->_id) : 0;
}
zrcp_id_t zrcp_rx_template_chans_flow_id(const zrcp_rx_template_channels_t *l)
{
    return l ? kvo_load_be16(l->_id) : 0;
}

kvo_error_t zrcp_rx_template_read_chans(const zgcp_packet_t *packet, const zrcp_rx_template_channels_t *list,
                                        zrcp_zrm_rx_chans_t *chans)
{
    // chans->n is the capacity of chans->chan on entry and the number of entries filled on
    // success, so set it again before reusing the struct.
    if (!packet || !list || !chans)
        return KVO_ERR_INVALIDPARAMETER;
    if (!packet_holds(packet, list, ZRCP_RX_TEMPLATE_CHANNELS_HEAD_SIZE))
        return KVO_ERR_INVALIDDATA;
    const auto *l = reinterpret_cast<const uint8_t *>(list);
    // The subtraction cannot wrap, because the check above showed that the list head ends inside
    // the packet.
    const size_t room =
        zgcp_size(&packet->head) - offset_of(packet, list) - ZRCP_RX_TEMPLATE_CHANNELS_HEAD_SIZE;
    // The count claimed by the packet is capped by the caller's capacity and by the whole records
    // that fit in the remaining bytes. A claim of 10 with a capacity of 4 and room for 6 reads 4
    // and still succeeds.
    const unsigned n =
        std::min<size_t>({kvo_load_be16(list->_nchan), chans->n, room / ZRCP_RX_TEMPLATE_CHANNEL_SIZE});
    chans->flow = kvo_load_be16(list->_id);
    zrcp_zrm_rx_channel_t *out = chans->chan;
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t *e = l + ZRCP_RX_TEMPLATE_CHANNELS_HEAD_SIZE + ZRCP_RX_TEMPLATE_CHANNEL_SIZE * i;
        out[i].chan_id = kvo_load_be16(e);
        out[i].status = e[3];
        out[i].slot_id = kvo_load_be16(e + 4);
        // A name that cannot be read becomes empty and does not fail the list.
        read_name(packet, e + 6, out[i].sub);
    }
    chans->n = n;
    return KVO_SUCCESS;
}

kvo_error_t zrcp_rx_template_read_flow(const zgcp_packet_t *packet, const zrcp_rx_template_flow_t *t,
                                       zrm_rxflow_t *flow, const zrcp_zrm_rxflow_limits_t *limits,
                                       zrcp_zrm_rx_chans_t *flow_chans)
{
    if (!packet || !t || !flow || !limits)
        return KVO_ERR_INVALIDPARAMETER;
    if (!packet_holds(packet, t, ZRCP_RX_TEMPLATE_FLOW_SIZE))
        return KVO_ERR_INVALIDDATA;
    // Fields are written as they are read, so after an error return flow may already hold some of
    // the new values.
    flow->r.identity.id = kvo_load_be16(t->_id);
    flow->config_flags = static_cast<zrm_rxflow_config_flags_t>(kvo_load_be32(t->_flags));
    flow->manual_flags = kvo_load_be32(t->_manual_flags);
    read_name(packet, t->_name, flow->r.identity.configured_name);
    read_name(packet, t->_tx_device, flow->tx_device);
    read_name(packet, t->_tx_flowname, flow->tx_flow);
    flow->audio.requested_fpp = kvo_load_be16(t->_fpp_goal);
    flow->audio.actual_fpp = kvo_load_be16(t->_fpp);
    flow->latency_ns = kvo_load_be32(t->_latency_ns);
    // The whole format is reset first. is_set stays 0 so that the plain audio member filled below
    // is the one in use, which is also how the writer's audio_format chooses.
    flow->format = tarvo_media_format_t{};
    flow->format.head.media_type = TARVO_MEDIA__AUDIO;
    flow->format.head.is_set = 0;
    flow->format.formats.audio.samplerate = zrcp_channel_format_rate(&t->_format);
    flow->format.formats.audio.encoding = zrcp_channel_format_encoding(&t->_format);
    flow->status = t->_status;
    flow->rxchannels.num_slots = kvo_load_be16(t->_nslots);
    // An interface error ends the read before flow_chans is touched.
    if (const kvo_error_t err = read_interfaces(packet, t, flow, limits))
        return err;
    if (!flow_chans)
        return KVO_SUCCESS;
    const zgcp_raw_offset_t chans_off = zgcp_raw_offset_load(t->_chans);
    // A flow without a channel list is valid. n must be cleared here, since it still holds the
    // caller's capacity and would otherwise be taken for a number of channels.
    if (!chans_off) {
        flow_chans->flow = 0;
        flow_chans->n = 0;
        return KVO_SUCCESS;
    }
    // Only the list head is checked at this point; the channel reader bounds the records behind
    // it.
    const auto *list = static_cast<const zrcp_rx_template_channels_t *>(zgcp_offset_resolve(
        packet, chans_off, kMsgEnd, ZGCP_OFFSET_ALIGN_WORD, ZRCP_RX_TEMPLATE_CHANNELS_HEAD_SIZE));
    if (!list)
        return KVO_ERR_INVALIDDATA;
    return zrcp_rx_template_read_chans(packet, list, flow_chans);
}

} // extern "C"
