// Domain packets, error responses, encapsulated control packets and domain lists.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvo_byteorder.h"
#include "zdp_domain.h"
#include "zgcp.h"

namespace {

// A zeroed packet buffer with a write and a read cursor. Unlike a single-message fixture it starts
// no message, so a test can pick the header form and append several messages.
struct Buf {
    alignas(4) std::array<uint8_t, 1024> b{};
    zdp_packet_write_info_t w{};
    zdp_packet_read_info_t r{};
    // Opens the packet with the length written so far. Call it again after appending messages, as
    // r keeps the length it was given.
    const zdp_packet_read_info_t *read()
    {
        EXPECT_EQ(zdp_packet_init_read(&r, b.data(), w.curr_length_bytes), KVO_SUCCESS);
        return &r;
    }
};

// Fills in route and component and leaves the other members zero.
zdp_domain_routing_address_t addr(uint32_t route, uint16_t comp)
{
    zdp_domain_routing_address_t a{};
    a.route_id = route;
    a.component_id = comp;
    return a;
}

// Reads the message the write cursor `m` points at.
struct View {
    zdp_packet_read_info_t p{};
    zdp_message_read_info_t m{};
    // Takes the message length at the time of the call, so it belongs after the last allocation.
    // Bytes stored in place later are still seen, because the view reads the same buffer.
    explicit View(const zdp_message_write_info_t &w)
    {
        EXPECT_EQ(zdp_packet_read_message_from_write_message(&p, &m, &w), KVO_SUCCESS);
    }
};

TEST(ZdpDomainPacket, HeaderHasRoomForToAndFrom)
{
    Buf p;
    // Fills the buffer with a value other than 0, so the zeros checked below must have been
    // written by the header init.
    p.b.fill(0xee);
    ASSERT_EQ(zdp_domain_packet_header_init(&p.w, p.b.data(), p.b.size(), 0), KVO_SUCCESS);
    // 8 bytes of plain header and 16 reserved for the two addresses.
    EXPECT_EQ(zdp_packet_header_length(p.b.data()), 24);
    EXPECT_EQ(std::vector<uint8_t>(p.b.begin() + 8, p.b.begin() + 24), std::vector<uint8_t>(16, 0));
    // Starts over on the same buffer. The last argument adds 8 bytes of header on top of the 24.
    ASSERT_EQ(zdp_domain_packet_header_init(&p.w, p.b.data(), p.b.size(), 8), KVO_SUCCESS);
    EXPECT_EQ(zdp_packet_header_length(p.b.data()), 32);
}

TEST(ZdpDomainPacket, ErrorResponseAnswersEveryMessage)
{
    Buf req;
    ASSERT_EQ(zdp_domain_packet_header_init(&req.w, req.b.data(), req.b.size(), 0), KVO_SUCCESS);
    // The four numbers differ, so a response that swaps only routes or only components, or nothing
    // at all, is noticed.
    const auto to = addr(4, 1), from = addr(9, 2);
    ASSERT_EQ(zdp_packet_write_add_destination_with_source(&req.w, &to, &from), KVO_SUCCESS);
    const zdp_opcode_t ops[] = {ZDP_OP_DEVICE_GENERAL, ZDP_OP_ENCAPSULATED_ZRCP,
                                ZDP_OP_DOMAIN_CONMON_REGISTER};
    zdp_message_write_info_t m{};
    // Gives the requests the ids 100, 101 and 102, which lets the loop below match each answer to
    // its request.
    for (uint16_t i = 0; i < 3; ++i)
        ASSERT_EQ(zdp_packet_allocate_request(&req.w, &m, ops[i], uint16_t(100 + i), 8), KVO_SUCCESS);

    Buf rsp;
    // Walks the request packet and writes one answer per message, all with the same status.
    ASSERT_EQ(zdp_domain_packet_init_error_response_messages(&rsp.w, rsp.b.data(), rsp.b.size(), req.read(),
                                                             ZDP_STATUS_ERROR_PERMISSION_DENIED),
              KVO_SUCCESS);
    // 24 + 36 = 60 bytes. The 8-byte payloads of the requests are not carried over.
    EXPECT_EQ(rsp.w.curr_length_bytes, 24 + 3 * 12);
    zdp_domain_packet_read_routing_headers_t h{};
    ASSERT_EQ(zdp_domain_packet_read_routing_headers(rsp.read(), &h), KVO_SUCCESS);
    EXPECT_EQ(h.dir, ZDP_PACKET_HEADER_FLAG_DIRECTION_RESPONSE);
    // The answer goes to 9/2, where the request came from, and names 4/1 as its source.
    EXPECT_EQ(h.to.route_id, 9u);
    EXPECT_EQ(h.to.component_id, 2);
    EXPECT_EQ(h.from.route_id, 4u);
    // 0 asks for the first message. After that off is both input and output: the offset just read
    // is used to find the next one.
    uint16_t off = 0;
    for (uint16_t i = 0; i < 3; ++i) {
        ASSERT_EQ(zdp_packet_next_message_offset(&rsp.r, &off, off), KVO_SUCCESS);
        zdp_message_read_info_t mr{};
        ASSERT_EQ(zdp_packet_read_message(&rsp.r, &mr, off), KVO_SUCCESS);
        EXPECT_EQ(mr.length_bytes, 12);
        EXPECT_EQ(mr.opcode, ops[i]);
        EXPECT_EQ(zdp_packet_read_response_request_id(&mr), 100 + i);
        EXPECT_EQ(zdp_packet_read_response_status(&mr), ZDP_STATUS_ERROR_PERMISSION_DENIED);
    }
    // The end of the packet is reported as an error code, so a loop over messages has to take
    // KVO_ERR_NOTFOUND as its normal end.
    EXPECT_EQ(zdp_packet_next_message_offset(&rsp.r, &off, off), KVO_ERR_NOTFOUND);

    // Without room for all three answers.
    EXPECT_EQ(zdp_domain_packet_init_error_response_messages(&rsp.w, rsp.b.data(), 24 + 2 * 12, &req.r, 1),
              KVO_ERR_NOMEMORY);
}

TEST(ZdpDomainPacket, ResponseHeaderReversesTheRequest)
{
    Buf req;
    ASSERT_EQ(zdp_domain_packet_header_init(&req.w, req.b.data(), req.b.size(), 0), KVO_SUCCESS);
    const auto to = addr(0xffffffff, 0), from = addr(3, 5);
    ASSERT_EQ(zdp_packet_write_add_destination_with_source(&req.w, &to, &from), KVO_SUCCESS);
    zdp_domain_routing_extensions_t ext{};
    // The addresses are collected from the request first and then handed to the response header
    // init, which does the swap.
    ASSERT_EQ(zdp_domain_packet_get_routing_extensions(req.read(), &ext), KVO_SUCCESS);
    Buf rsp;
    ASSERT_EQ(zdp_domain_packet_header_init_response(&rsp.w, rsp.b.data(), rsp.b.size(), 0, &ext),
              KVO_SUCCESS);
    zdp_domain_packet_read_routing_headers_t h{};
    ASSERT_EQ(zdp_domain_packet_read_routing_headers(rsp.read(), &h), KVO_SUCCESS);
    EXPECT_EQ(h.to.route_id, 3u);
    // The request's destination is used as the source as it stands, even with all bits of the
    // route id set.
    EXPECT_EQ(h.from.route_id, 0xffffffffu);
    EXPECT_EQ(h.dir, ZDP_PACKET_HEADER_FLAG_DIRECTION_RESPONSE);
}

// A routing-control request travels inside a domain request and its answer inside a response.
TEST(ZdpDomainZrcp, RequestAndResponseRoundTrip)
{
    // A control packet with a string in its body.
    zgcp_packet_buf_t *buf = zgcp_packet_buf_alloc(0);
    ASSERT_NE(buf, nullptr);
    zgcp_init(zgcp_head_from_buf(buf), 0x280d, 77, 0x1000);
    // The name is kept as an offset inside the control packet, so it can still be resolved after
    // the packet has been copied elsewhere.
    const zgcp_raw_offset_t name = zgcp_offset_allocate_string(buf, "rx-3");
    ASSERT_NE(name, 0);
    const uint8_t *pkt = reinterpret_cast<const uint8_t *>(zgcp_packet_from_buf(buf));
    // Copies exactly the packet's own size. The vector owns the bytes from here on, which is why
    // buf can be freed at once.
    const std::vector<uint8_t> ctl(pkt, pkt + zgcp_pkt_buf_pkt_size(buf));
    free(buf);

    Buf req;
    ASSERT_EQ(zdp_domain_packet_header_init(&req.w, req.b.data(), req.b.size(), 0), KVO_SUCCESS);
    zdp_message_write_info_t m{};
    ASSERT_EQ(zdp_packet_allocate_request_head(&req.w, &m, ZDP_OP_ENCAPSULATED_ZRCP, 0x55), KVO_SUCCESS);
    ASSERT_EQ(zdp_domain_write_zrcp_message(&m, ctl.data(), ctl.size()), KVO_SUCCESS);
    {
        View v(m);
        // 12 bytes of request head, 8 of payload and the control packet rounded up to a multiple
        // of 4. A 30-byte packet, for example, would make 20 + 32 = 52.
        EXPECT_EQ(v.m.length_bytes, 20 + ((ctl.size() + 3) & ~size_t(3)));
        uint16_t id = 0, len = 0;
        const uint8_t *data = nullptr;
        ASSERT_EQ(zdp_domain_read_zrcp_request(&v.m, &id, &data, &len), KVO_SUCCESS);
        EXPECT_EQ(id, 0x55);
        // The length read back is the true one without the padding. It must be checked before the
        // memcmp below uses it.
        ASSERT_EQ(len, ctl.size());
        EXPECT_EQ(0, memcmp(data, ctl.data(), len));
        // The carried packet reads as a control packet again.
        const auto *head = reinterpret_cast<const zgcp_head_t *>(data);
        // The inner packet passes its own size check at its new place, so wrapping has not changed
        // its header.
        EXPECT_EQ(zgcp_verify_size(head, len), len);
        EXPECT_EQ(zgcp_seqnum(head), 77);
        uint32_t slen = 0;
        // Resolves the old offset against the copy inside the message.
        EXPECT_STREQ(
            zgcp_offset_resolve_str_len(reinterpret_cast<const zgcp_packet_t *>(data), name, 10, &slen),
            "rx-3");
        // The event reader does not take a request, while the response reader just below does.
        EXPECT_EQ(zdp_domain_read_zrcp_event(&v.m, &id, &data, &len), KVO_ERR_INVALIDDATA);
        // Preset to 9 so that the 0 checked afterwards must come from the reader.
        zdp_status_t st = 9;
        ASSERT_EQ(zdp_domain_read_zrcp_response(&v.m, &st, &id, &data, &len), KVO_SUCCESS);
        EXPECT_EQ(st, 0);
    }

    Buf rsp;
    ASSERT_EQ(zdp_domain_packet_header_init(&rsp.w, rsp.b.data(), rsp.b.size(), 0), KVO_SUCCESS);
    // Moves m on to the response packet. The same writer call then serves both directions, since
    // it only adds the payload behind a head that is already there.
    ASSERT_EQ(zdp_packet_allocate_response_head(&rsp.w, &m, ZDP_OP_ENCAPSULATED_ZRCP, 0x55), KVO_SUCCESS);
    ASSERT_EQ(zdp_domain_write_zrcp_message(&m, ctl.data(), ctl.size()), KVO_SUCCESS);
    View v(m);
    zdp_status_t st = 9;
    uint16_t id = 0, len = 0;
    const uint8_t *data = nullptr;
    ASSERT_EQ(zdp_domain_read_zrcp_response(&v.m, &st, &id, &data, &len), KVO_SUCCESS);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(id, 0x55);
    EXPECT_EQ(0, memcmp(data, ctl.data(), len));
}

TEST(ZdpDomainZrcp, ErrorStatusCarriesNoData)
{
    Buf rsp;
    ASSERT_EQ(zdp_packet_init_write(&rsp.w, rsp.b.data(), rsp.b.size()), KVO_SUCCESS);
    zdp_message_write_info_t m{};
    // The last argument is a payload size of 0, so the message is nothing but its 12-byte head
    // with the status in it.
    ASSERT_EQ(zdp_packet_allocate_response(&rsp.w, &m, ZDP_OP_ENCAPSULATED_ZRCP, 8,
                                           ZDP_STATUS_ERROR_INVALID_DATA, 0),
              KVO_SUCCESS);
    View v(m);
    ASSERT_EQ(v.m.length_bytes, 12);
    zdp_status_t st = 0;
    // len and data start out nonzero, which shows that the reader resets them when there is no
    // payload.
    uint16_t id = 0, len = 99;
    const uint8_t *data = v.m.header;
    // Success here means that the response could be read, not that the request was carried out.
    // Callers have to look at the status as well and expect null data.
    ASSERT_EQ(zdp_domain_read_zrcp_response(&v.m, &st, &id, &data, &len), KVO_SUCCESS);
    EXPECT_EQ(st, 5);
    EXPECT_EQ(id, 8);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(len, 0);
    // The same message is no good as a request, though the response reader took it without a
    // payload.
    EXPECT_EQ(zdp_domain_read_zrcp_request(&v.m, &id, &data, &len), KVO_ERR_INVALIDDATA);
}

TEST(ZdpDomainZrcp, WriterAndReaderRefusals)
{
    Buf p;
    // 40 bytes: 8 of packet header and 12 of request head leave 20, and the 8-byte payload takes
    // that down to 12.
    ASSERT_EQ(zdp_packet_init_write(&p.w, p.b.data(), 40), KVO_SUCCESS);
    zdp_message_write_info_t m{};
    ASSERT_EQ(zdp_packet_allocate_request_head(&p.w, &m, ZDP_OP_ENCAPSULATED_ZRCP, 1), KVO_SUCCESS);
    // The length of 0 is refused, yet the checks below find a zeroed 8-byte payload in the
    // message. A caller that gets this error is left with that payload already appended.
    ASSERT_EQ(zdp_domain_write_zrcp_message(&m, "x", 0), KVO_ERR_INVALIDPARAMETER);
    {
        View v(m);
        EXPECT_EQ(v.m.payload_length_bytes, 8);
        EXPECT_EQ(std::vector<uint8_t>(v.m.payload, v.m.payload + 8), std::vector<uint8_t>(8, 0));
    }
    // The packet has room for the payload but not for a 24-byte control packet.
    ASSERT_EQ(zdp_packet_init_write(&p.w, p.b.data(), 40), KVO_SUCCESS);
    ASSERT_EQ(zdp_packet_allocate_request_head(&p.w, &m, ZDP_OP_ENCAPSULATED_ZRCP, 1), KVO_SUCCESS);
    const std::vector<uint8_t> big(24, 1);
    // 24 bytes do not fit in the 12 that remain after the payload.
    EXPECT_EQ(zdp_domain_write_zrcp_message(&m, big.data(), big.size()), KVO_ERR_NOMEMORY);

    // Length or offset pointing outside the message.
    ASSERT_EQ(zdp_packet_init_write(&p.w, p.b.data(), p.b.size()), KVO_SUCCESS);
    ASSERT_EQ(zdp_packet_allocate_request_head(&p.w, &m, ZDP_OP_ENCAPSULATED_ZRCP, 1), KVO_SUCCESS);
    ASSERT_EQ(zdp_domain_write_zrcp_message(&m, big.data(), 8), KVO_SUCCESS);
    // The first payload field is the length of the control packet. 9 is one more than the 8 bytes
    // that were written at the end of the message.
    kvo_store_be16(m.payload, 9);
    // One view is enough for both refusals, as the later stores change field values and not the
    // message length.
    View v(m);
    EXPECT_EQ(zdp_domain_read_zrcp_request(&v.m, nullptr, nullptr, nullptr), KVO_ERR_INVALIDDATA);
    // Puts the correct length back, so that the offset stored next is the only thing wrong.
    kvo_store_be16(m.payload, 8);
    kvo_store_be16(m.payload + 2, 8);
    EXPECT_EQ(zdp_domain_read_zrcp_request(&v.m, nullptr, nullptr, nullptr), KVO_ERR_INVALIDDATA);
}

// label and role are kept as pointers, so the strings must outlive the item. Either may be null.
zdp_domain_list_item_t sample_item(uint16_t id, const char *label, const char *role)
{
    zdp_domain_list_item_t it{};
    it.id = id;
    for (int i = 0; i < 16; ++i)
        it.uuid.data[i] = uint8_t(id + i);
    it.label = label;
    // Copies the eight characters without a NUL. The rest of the 16-byte field is zero from the
    // initializer, and the test compares all 16 bytes.
    memcpy(it.clock_subdomain_name, "studio-a", 8);
    it.policy_flags = ZDP_RAW_DOMAIN_LIST_ITEM__POLICY_FLAG__BROWSE_ADHOC_TARVO |
                      ZDP_RAW_DOMAIN_LIST_ITEM__POLICY_FLAG__BROWSE_DOMAIN_SDP;
    it.access_policy = TARVO_ACCESS_POLICY__READ_ONLY;
    // The mask has to be initialized before single capabilities are set in it. 5 and 20 fall into
    // different bytes of the mask, so a reader that handles just one byte would lose one.
    tarvo_capability_mask_init(&it.capability_mask);
    tarvo_capability_mask_set(&it.capability_mask, 5);
    tarvo_capability_mask_set(&it.capability_mask, 20);
    it.role = role;
    return it;
}

TEST(ZdpDomainList, TwoSlotsThenNoRoom)
{
    Buf p;
    ASSERT_EQ(zdp_packet_init_write(&p.w, p.b.data(), p.b.size()), KVO_SUCCESS);
    zdp_message_write_info_t m{};
    ASSERT_EQ(zdp_packet_allocate_response_head(&p.w, &m, ZDP_OP_DOMAIN_DOMAIN_INFO, 1), KVO_SUCCESS);
    zdp_domain_list_msg_info_t info{};
    info.msg = &m;
    // max fixes the number of item slots when the payload is allocated. The range stays 0, which
    // makes this a list of all items.
    info.domain_list_items.max = 2;
    ASSERT_EQ(zdp_domain_list_msg__payload_allocate(&info), KVO_SUCCESS);
    EXPECT_EQ(kvo_load_be16(m.payload), ZDP_RAW_DOMAIN_LIST__FIELD_FLAG__ALL_ITEMS);
    // The second item has a null label and an empty role, to see how both come back.
    const auto a = sample_item(1, "Main", "admin"), b = sample_item(2, nullptr, "");
    ASSERT_EQ(zdp_domain_list_msg__add_item(&info, &a), KVO_SUCCESS);
    ASSERT_EQ(zdp_domain_list_msg__add_item(&info, &b), KVO_SUCCESS);
    // The two slots are used up although the 1024-byte buffer has space left. This is
    // KVO_ERR_NOBUFS, different from the KVO_ERR_NOMEMORY of a full packet.
    EXPECT_EQ(zdp_domain_list_msg__add_item(&info, &a), KVO_ERR_NOBUFS);

    // Opened after both items are in, so that the view's length covers them.
    View v(m);
    zdp_domain_list_msg_read_info_t r{};
    ASSERT_EQ(zdp_domain_list_msg__read(&v.m, &r), KVO_SUCCESS);
    ASSERT_NE(r.items.offset_array, nullptr);
    // The shortcut getter and the full reader have to end up at the same array.
    EXPECT_EQ(r.items.offset_array, zdp_domain_list_msg__get_all_items(&v.m));
    ASSERT_EQ(r.items.num_elements, 2);
    EXPECT_EQ(r.range.start, 0);

    zdp_domain_list_item_t x{};
    ASSERT_EQ(zdp_domain_list_item__read(&v.m, zdp_array_get_offset(&r.items, 0), &x), KVO_SUCCESS);
    EXPECT_EQ(x.id, 1);
    EXPECT_EQ(0, memcmp(x.uuid.data, a.uuid.data, 16));
    EXPECT_STREQ(x.label, "Main");
    EXPECT_STREQ(x.role, "admin");
    EXPECT_EQ(0, memcmp(x.clock_subdomain_name, a.clock_subdomain_name, 16));
    EXPECT_EQ(x.access_policy, TARVO_ACCESS_POLICY__READ_ONLY);
    EXPECT_EQ(x.policy_flags, a.policy_flags);
    EXPECT_TRUE(tarvo_capability_mask_equals(&x.capability_mask, &a.capability_mask));
    EXPECT_TRUE(tarvo_capability_mask_isset(&x.capability_mask, 20));

    // Reuses x, which still points at "Main" and "admin", so the reader must clear both pointers.
    ASSERT_EQ(zdp_domain_list_item__read(&v.m, zdp_array_get_offset(&r.items, 1), &x), KVO_SUCCESS);
    EXPECT_EQ(x.label, nullptr);
    // The empty role comes back as null. A caller cannot tell an empty string from a missing one.
    EXPECT_EQ(x.role, nullptr);
}

TEST(ZdpDomainList, RangeAndParameterChecks)
{
    Buf p;
    ASSERT_EQ(zdp_packet_init_write(&p.w, p.b.data(), p.b.size()), KVO_SUCCESS);
    zdp_message_write_info_t m{};
    ASSERT_EQ(zdp_packet_allocate_response_head(&p.w, &m, ZDP_OP_DOMAIN_DOMAIN_INFO, 1), KVO_SUCCESS);
    zdp_domain_list_msg_info_t info{};
    info.msg = &m;
    // With no slots and no range there is nothing to describe, and the call is refused.
    EXPECT_EQ(zdp_domain_list_msg__payload_allocate(&info), KVO_ERR_INVALIDPARAMETER);
    // The range now runs from 3 to 0, an end before its start.
    info.range.start = 3;
    EXPECT_EQ(zdp_domain_list_msg__payload_allocate(&info), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(m.payload, nullptr); // nothing appended
    info.range.end = 5;
    ASSERT_EQ(zdp_domain_list_msg__payload_allocate(&info), KVO_SUCCESS);
    // The end can be moved after the payload was allocated: it was 5 and is now 9. The change is
    // made in the message, as the reader below shows.
    ASSERT_EQ(zdp_domain_list_msg__set_range_end(&info, 9), KVO_SUCCESS);
    View v(m);
    zdp_domain_list_msg_read_info_t r{};
    ASSERT_EQ(zdp_domain_list_msg__read(&v.m, &r), KVO_SUCCESS);
    // max was 0, so a list with a range but no item array is valid. Readers have to check this
    // pointer before they use the array.
    EXPECT_EQ(r.items.offset_array, nullptr);
    EXPECT_EQ(r.range.start, 3);
    EXPECT_EQ(r.range.end, 9);
}

// Items written by hand to reach the reader's edge cases.
struct ItemMsg {
    Buf p;
    zdp_message_write_info_t m{};
    uint8_t *item = nullptr;
    uint16_t item_off = 0;
    ItemMsg()
    {
        EXPECT_EQ(zdp_packet_init_write(&p.w, p.b.data(), p.b.size()), KVO_SUCCESS);
        EXPECT_EQ(zdp_packet_allocate_response(&p.w, &m, ZDP_OP_DOMAIN_DOMAIN_INFO, 1, 0, 4), KVO_SUCCESS);
        // Stores the item's offset in the payload's first two bytes. Later heap allocations land
        // behind the item, and without any the item is the end of the message.
        item = zdp_message_allocate_on_heap(&m, m.payload, 56);
        item_off = kvo_load_be16(m.payload);
    }
};

TEST(ZdpDomainList, ItemReaderEdges)
{
    {
        ItemMsg t; // no POLICY: browse the domain
        kvo_store_be16(t.item, ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_ID);
        // The id is read from item + 20 only because its flag is set. The policy field has no
        // flag, which brings in the default checked below.
        kvo_store_be16(t.item + 20, 42);
        View v(t.m);
        zdp_domain_list_item_t x{};
        ASSERT_EQ(zdp_domain_list_item__read(&v.m, t.item_off, &x), KVO_SUCCESS);
        EXPECT_EQ(x.id, 42);
        EXPECT_EQ(x.policy_flags, uint32_t(ZDP_RAW_DOMAIN_LIST_ITEM__POLICY_FLAG__BROWSE_DOMAIN_TARVO));
    }
    {
        ItemMsg t; // role text running to the end of the message without a NUL
        kvo_store_be16(t.item, ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_ROLE);
        uint8_t off[2];
        // Allocated last, so the eight letters reach the end of the message. The offset goes to a
        // local slot first and is then copied unchanged, already in wire byte order.
        uint8_t *role = zdp_message_allocate_on_heap(&t.m, off, 8);
        memset(role, 'r', 8);
        memcpy(t.item + 48, off, 2);
        View v(t.m);
        zdp_domain_list_item_t x{};
        // The reader must look for the NUL inside the message and give up at its end.
        EXPECT_EQ(zdp_domain_list_item__read(&v.m, t.item_off, &x), KVO_ERR_INVALIDDATA);
    }
    {
        ItemMsg t; // legacy mask only, in the written layout
        kvo_store_be16(t.item, ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_LEGACY_CAPABILITY_MASK);
        uint8_t *legacy = zdp_message_allocate_on_heap(&t.m, t.item + 40, 10);
        // The length 4 comes first, then 4 bytes of valid capabilities and 4 of set ones. Bits
        // count from the lowest: 0xff 0x0f makes 0 to 11 valid, and 0x21 sets 0 and 5.
        const uint8_t bytes[10] = {0, 4, 0xff, 0x0f, 0, 0, 0x21, 0, 0, 0};
        memcpy(legacy, bytes, 10);
        View v(t.m);
        zdp_domain_list_item_t x{};
        ASSERT_EQ(zdp_domain_list_item__read(&v.m, t.item_off, &x), KVO_SUCCESS);
        EXPECT_TRUE(tarvo_capability_mask_isset(&x.capability_mask, 0));
        EXPECT_TRUE(tarvo_capability_mask_isset(&x.capability_mask, 5));
        EXPECT_FALSE(tarvo_capability_mask_isset(&x.capability_mask, 1));
        // 12 is the first capability beyond the valid ones.
        EXPECT_FALSE(tarvo_capability_mask_isvalid(&x.capability_mask, 12));
    }
    {
        ItemMsg t; // legacy mask whose offset runs out of the message
        kvo_store_be16(t.item, ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_LEGACY_CAPABILITY_MASK);
        // The item is 56 bytes long and ends the message, so 4 bytes remain from this offset. The
        // mask in the case above takes 10.
        kvo_store_be16(t.item + 40, uint16_t(t.item_off + 52));
        View v(t.m);
        zdp_domain_list_item_t x{};
        EXPECT_EQ(zdp_domain_list_item__read(&v.m, t.item_off, &x), KVO_ERR_INVALIDDATA);
    }
    {
        ItemMsg t;
        View v(t.m);
        zdp_domain_list_item_t x{};
        // Starting 40 bytes into the item leaves 16 bytes, too few for a whole item.
        EXPECT_EQ(zdp_domain_list_item__read(&v.m, uint16_t(t.item_off + 40), &x), KVO_ERR_INVALIDDATA);
        // Offset 0 is an error here. It is not read as an absent item.
        EXPECT_EQ(zdp_domain_list_item__read(&v.m, 0, &x), KVO_ERR_INVALIDDATA);
    }
}

// The legacy mask that the writer emits reads back as the same mask.
TEST(ZdpDomainList, LegacyMaskHasOneLayout)
{
    Buf p;
    ASSERT_EQ(zdp_packet_init_write(&p.w, p.b.data(), p.b.size()), KVO_SUCCESS);
    zdp_message_write_info_t m{};
    ASSERT_EQ(zdp_packet_allocate_response(&p.w, &m, ZDP_OP_DOMAIN_DOMAIN_INFO, 1, 0, 4), KVO_SUCCESS);
    // The role is null so that its flag stays clear, while the other parts are written.
    const auto a = sample_item(7, "L", nullptr);
    ASSERT_EQ(zdp_domain_list_item__write(&m, m.payload, &a), KVO_SUCCESS);
    const uint16_t off = kvo_load_be16(m.payload);
    uint8_t *item = m.header + off;
    const uint16_t flags = kvo_load_be16(item);
    // Looks at the low 11 bits only. 0x7ff less 0x200 is 0x5ff, so bit 9 is the one missing.
    EXPECT_EQ(flags & 0x7ff, 0x5ff); // everything but ROLE
    // Keep only the legacy mask, as an older peer would send it.
    kvo_store_be16(item, flags & ~(ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_VALID_CAPABILITIES));
    const uint8_t *legacy = m.header + kvo_load_be16(item + 40);
    // The writer puts the same length of 4 in front that the hand-made mask in the test above
    // uses.
    EXPECT_EQ(kvo_load_be16(legacy), 4);
    View v(m);
    zdp_domain_list_item_t x{};
    // With the newer mask's flag cleared the reader has to fall back on the legacy one.
    ASSERT_EQ(zdp_domain_list_item__read(&v.m, off, &x), KVO_SUCCESS);
    EXPECT_TRUE(tarvo_capability_mask_equals(&x.capability_mask, &a.capability_mask));
    // Also compares the valid bits byte by byte, so that a reader which restored only the set
    // capabilities would be noticed.
    EXPECT_EQ(0, memcmp(x.capability_mask.valid_caps, a.capability_mask.valid_caps, 4));
}

} // namespace
