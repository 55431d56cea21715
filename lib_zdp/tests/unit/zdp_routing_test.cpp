// Routing header extensions: golden bytes, the inbound routing decision and the text rendering.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "kvo_byteorder.h"
#include "zdp.h"

namespace {

// Both w and r refer to buf, so an object must stay in place while either is in use. The area size
// defaults to 16, room for one TO and one FROM address of 8 bytes.
struct Packet {
    alignas(4) std::array<uint8_t, 256> buf{};
    zdp_packet_write_info_t w{};
    zdp_packet_read_info_t r{};

    // Checks use EXPECT because the ASSERT macros return from the function, which a constructor
    // does not allow.
    explicit Packet(size_t ext = 16, uint8_t dir = ZDP_PACKET_HEADER_FLAG_DIRECTION_NONE)
    {
        // A non-zero fill makes bytes the library leaves untouched visible: zeros in the expected
        // areas below were written by the library, and 0xcc behind the area shows that nothing ran
        // over.
        buf.fill(0xcc);
        EXPECT_EQ(zdp_packet_init_write_with_extension(&w, buf.data(), buf.size(), ext), KVO_SUCCESS);
        // The direction goes into the header, so init has to come first; a zero direction leaves
        // the flags as init wrote them.
        if (dir)
            zdp_packet_write_apply_direction(&w, dir);
    }
    // Returns the area as a copy, from the end of the fixed 8 bytes to the header length, unused
    // tail included. Later changes to the packet do not alter a vector already taken.
    std::vector<uint8_t> area() const
    {
        return {buf.begin() + 8, buf.begin() + zdp_packet_header_length(buf.data())};
    }
    // Sets up r anew at each call, so the view matches what has been written so far. The pointer
    // returned refers to this object and stays usable as long as it lives.
    const zdp_packet_read_info_t *read()
    {
        EXPECT_EQ(zdp_packet_init_read(&r, buf.data(), w.curr_length_bytes), KVO_SUCCESS);
        return &r;
    }
};

// Takes host-order values; turning them into big-endian bytes is left to the library under test.
zdp_domain_routing_address_t addr(uint32_t route, uint16_t comp)
{
    zdp_domain_routing_address_t a{};
    a.route_id = route;
    a.component_id = comp;
    return a;
}

TEST(ZdpDomainRouting, GoldenBytesOfToAndFrom)
{
    Packet p;
    // Every byte differs, so a swapped order or a mix-up of route and component shows in the
    // comparison. An address extension is 2 + 4 + 2 = 8 bytes.
    const auto to = addr(0x01020304, 0x0506), from = addr(0xa0b0c0d0, 0xe0f0);
    ASSERT_EQ(zdp_packet_write_add_destination_with_source(&p.w, &to, &from), KVO_SUCCESS);
    const std::vector<uint8_t> want = {8, 0x40, 1,    2,    3,    4,    5,    6,
                                       8, 0x41, 0xa0, 0xb0, 0xc0, 0xd0, 0xe0, 0xf0};
    EXPECT_EQ(p.area(), want);
    // Both 8-byte extensions fill the 16-byte area, so a third has no room.
    EXPECT_EQ(zdp_packet_write_add_routing_address(&p.w, ZDP_DOMAIN_ROUTING_DIR__TO, &to), KVO_ERR_NOMEMORY);
    // The area is full here too, yet the answer is a parameter error: the direction is checked
    // before the room.
    EXPECT_EQ(zdp_packet_header_extension_routing_add_address(p.buf.data(), zdp_domain_routing_dir_t(2), &to),
              KVO_ERR_INVALIDPARAMETER);

    zdp_domain_packet_read_routing_headers_t r{};
    ASSERT_EQ(zdp_domain_packet_read_routing_headers(p.read(), &r), KVO_SUCCESS);
    EXPECT_EQ(r.to.route_id, 0x01020304u);
    EXPECT_EQ(r.to.component_id, 0x0506);
    EXPECT_EQ(r.from.route_id, 0xa0b0c0d0u);
    EXPECT_EQ(r.from.component_id, 0xe0f0);
}

// The order in the packet does not matter between FROM and TO, but among several TO addresses the
// first one counts: 3 is returned, not 5.
TEST(ZdpDomainRouting, FromBeforeToAndSecondToIgnored)
{
    Packet p(24);
    const auto a = addr(1, 2), b = addr(3, 4), c = addr(5, 6);
    ASSERT_EQ(zdp_packet_write_add_routing_address(&p.w, ZDP_DOMAIN_ROUTING_DIR__FROM, &a), KVO_SUCCESS);
    ASSERT_EQ(zdp_packet_write_add_routing_address(&p.w, ZDP_DOMAIN_ROUTING_DIR__TO, &b), KVO_SUCCESS);
    ASSERT_EQ(zdp_packet_write_add_routing_address(&p.w, ZDP_DOMAIN_ROUTING_DIR__TO, &c), KVO_SUCCESS);
    zdp_domain_packet_read_routing_headers_t r{};
    ASSERT_EQ(zdp_domain_packet_read_routing_headers(p.read(), &r), KVO_SUCCESS);
    EXPECT_EQ(r.to.route_id, 3u);
    EXPECT_EQ(r.from.route_id, 1u);
}

TEST(ZdpDomainRouting, NoExtensionAreaIsNotFound)
{
    // The bytes are not initialised here; init for writing fills in the 8-byte header before
    // anything is read.
    alignas(4) uint8_t b[8];
    zdp_packet_write_info_t w{};
    ASSERT_EQ(zdp_packet_init_write(&w, b, sizeof b), KVO_SUCCESS);
    zdp_packet_read_info_t r{};
    ASSERT_EQ(zdp_packet_init_read(&r, b, sizeof b), KVO_SUCCESS);
    zdp_domain_packet_read_routing_headers_t h{};
    // A packet without an extension area is not damaged, it just carries no addresses, hence its
    // own code.
    EXPECT_EQ(zdp_domain_packet_read_routing_headers(&r, &h), KVO_ERR_NOTFOUND);
}

// The answer goes back where the request came from: FROM 9/2 becomes TO 9/2, and TO 4/1 becomes
// FROM 4/1.
TEST(ZdpDomainRouting, ReverseAddressOfARequest)
{
    Packet req;
    const auto to = addr(4, 1), from = addr(9, 2);
    ASSERT_EQ(zdp_packet_write_add_destination_with_source(&req.w, &to, &from), KVO_SUCCESS);
    zdp_domain_routing_extensions_t ext{};
    ASSERT_EQ(zdp_domain_packet_get_routing_extensions(req.read(), &ext), KVO_SUCCESS);

    Packet rsp;
    ASSERT_EQ(zdp_packet_write_add_reverse_address(&rsp.w, &ext), KVO_SUCCESS);
    zdp_domain_packet_read_routing_headers_t r{};
    ASSERT_EQ(zdp_domain_packet_read_routing_headers(rsp.read(), &r), KVO_SUCCESS);
    EXPECT_EQ(r.to.route_id, 9u);
    EXPECT_EQ(r.to.component_id, 2);
    EXPECT_EQ(r.from.route_id, 4u);
    EXPECT_EQ(r.from.component_id, 1);
}

// The routing decision for packets from the domain manager (source == zdm component 1) and from
// local components.
TEST(ZdpDomainRouting, InboundDecision)
{
    constexpr uint16_t ZDM = 1;
    // Here me is the receiver's own client id, with 0 for not yet known, src the component the
    // packet came from, and dest the component it is to be handed to.
    struct Case {
        const char *what;
        uint8_t dir;
        zdp_domain_routing_address_t to, from;
        uint32_t me;
        uint16_t src;
        kvo_error_t want;
        uint16_t dest;
    };
    // From the manager, a packet must name a route other than 0 that matches me, or any such route
    // while me is 0; it then goes to the component in TO. From a local component, a route equal to
    // me stays local: 9/4 goes to component 4. Another route goes to the manager: 7/3 gives 1. A
    // local request must also not carry a foreign FROM: with me 9 and src 3, route 12 or component
    // 6 is refused, 9/3 passes. Requests arriving through the manager may have a remote FROM.
    const Case cases[] = {
        {"zdm: route 0 refused", 0, addr(0, 5), addr(0, 0), 9, ZDM, KVO_ERR_INVALIDDATA, 0},
        {"zdm: other client", 0, addr(7, 5), addr(0, 0), 9, ZDM, KVO_ERR_HOSTUNREACH, 0},
        {"zdm: any client when mine is unknown", 0, addr(7, 5), addr(0, 0), 0, ZDM, KVO_SUCCESS, 5},
        {"zdm: invalid component", 0, addr(7, 0xffff), addr(0, 0), 0, ZDM, KVO_ERR_INVALIDDATA, 0},
        {"zdm: request from a remote device is delivered", ZDP_PACKET_HEADER_FLAG_DIRECTION_REQUEST,
         addr(9, 5), addr(12, 3), 9, ZDM, KVO_SUCCESS, 5},
        {"local: loop back refused", 0, addr(0, 3), addr(0, 0), 9, 3, KVO_ERR_INVALIDDATA, 0},
        {"local: other client goes to zdm", 0, addr(7, 3), addr(0, 0), 9, 3, KVO_SUCCESS, ZDM},
        {"local: to a sibling", 0, addr(9, 4), addr(0, 0), 9, 3, KVO_SUCCESS, 4},
        {"local: request with foreign FROM route", ZDP_PACKET_HEADER_FLAG_DIRECTION_REQUEST, addr(7, 5),
         addr(12, 3), 9, 3, KVO_ERR_INVALIDDATA, 0},
        {"local: request with foreign FROM component", ZDP_PACKET_HEADER_FLAG_DIRECTION_REQUEST, addr(7, 5),
         addr(0, 6), 9, 3, KVO_ERR_INVALIDDATA, 0},
        {"local: request with own FROM", ZDP_PACKET_HEADER_FLAG_DIRECTION_REQUEST, addr(7, 5), addr(9, 3), 9,
         3, KVO_SUCCESS, ZDM},
    };
    for (const Case &c : cases) {
        Packet p(16, c.dir);
        ASSERT_EQ(zdp_packet_write_add_destination_with_source(&p.w, &c.to, &c.from), KVO_SUCCESS);
        zdp_domain_packet_read_routing_headers_t r{};
        EXPECT_EQ(brenna_zdp_route_inbound_packet(p.read(), c.me, c.src, ZDM, &r), c.want) << c.what;
        // On a refusal the destination carries no meaning, so the zeros in those rows are not
        // compared.
        if (c.want == KVO_SUCCESS) {
            EXPECT_EQ(r.dest, c.dest) << c.what;
        }
    }
}

TEST(ZdpDomainRouting, ReturnPathAndAddressRewrites)
{
    Packet p(16, ZDP_PACKET_HEADER_FLAG_DIRECTION_REQUEST);
    // The start values differ from the final ones in each rewritten field, so a call that changed
    // nothing would show up in the bytes.
    const auto to = addr(0xffffffff, 0), from = addr(0, 0);
    ASSERT_EQ(zdp_packet_write_add_destination_with_source(&p.w, &to, &from), KVO_SUCCESS);
    zdp_domain_packet_read_routing_headers_t r{};
    ASSERT_EQ(zdp_domain_packet_read_routing_headers(p.read(), &r), KVO_SUCCESS);
    // These calls write into the packet through what the read found. The first fills in the FROM
    // component, the second the FROM route, the third the whole TO address; the area is then
    // compared without building the packet again.
    ASSERT_EQ(brenna_zdp_apply_return_path_from_local(&r, 5), KVO_SUCCESS);
    ASSERT_EQ(brenna_zdp_set_source_client_id(&r, 0x11223344), KVO_SUCCESS);
    ASSERT_EQ(brenna_zdp_set_dest_address(&r, 0x55667788, 0x99aa), KVO_SUCCESS);
    const std::vector<uint8_t> want = {8, 0x40, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa,
                                       8, 0x41, 0x11, 0x22, 0x33, 0x44, 0,    5};
    EXPECT_EQ(p.area(), want);
    // Headers that were not read from a packet have no TO extension to rewrite, and the call
    // reports that instead of writing.
    zdp_domain_packet_read_routing_headers_t none{};
    EXPECT_EQ(brenna_zdp_set_dest_component_id(&none, 1), KVO_ERR_NOTFOUND);
}

TEST(ZdpRoutingExtension, NameAndAddressGoldenBytes)
{
    Packet p(24);
    // The name takes 2 + 5 + 1 = 8 bytes with its NUL.
    ASSERT_EQ(zdp_packet_header_extension_routing_add_name(
                  p.buf.data(), ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_FROM, "abcde"),
              KVO_SUCCESS);
    // A null name is stored as an empty one: 2 + 1 bytes, rounded up to 4.
    ASSERT_EQ(zdp_packet_header_extension_routing_add_name(
                  p.buf.data(), ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_TO, nullptr),
              KVO_SUCCESS);
    // The address on the wire has 48 bits, so the top 16 bits of the argument, 0xff01, are dropped
    // and reading gives 0x02030405a6b7.
    ASSERT_EQ(zdp_packet_write_add_routing_zdp_address_pkt_hdr_extension(
                  &p.w, ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_TO, 0xff0102030405a6b7ull),
              KVO_SUCCESS);
    // The extensions take 8 + 4 + 8 = 20 of the 24 bytes. The last four are zeros although the
    // buffer was filled with 0xcc, so the unused tail reads as the end of the list.
    const std::vector<uint8_t> want = {8, 0x14, 'a',  'b',  'c',  'd',  'e',  0,    4, 0x04, 0, 0,
                                       8, 0x07, 0x02, 0x03, 0x04, 0x05, 0xa6, 0xb7, 0, 0,    0, 0};
    EXPECT_EQ(p.area(), want);
    EXPECT_EQ(p.buf[32], 0xcc); // the byte behind the area is not touched

    zdp_packet_header_extension_read_info_t ei{};
    ASSERT_EQ(zdp_packet_header_extension_read_first(p.read(), &ei), KVO_SUCCESS);
    const char *name = nullptr;
    ASSERT_EQ(zdp_packet_header_extension_read_routing_name(ei.current.extension, &name), KVO_SUCCESS);
    EXPECT_STREQ(name, "abcde");
    ASSERT_EQ(zdp_packet_header_extension_read_next(&ei), KVO_SUCCESS);
    ASSERT_EQ(zdp_packet_header_extension_read_routing_name(ei.current.extension, &name), KVO_SUCCESS);
    EXPECT_STREQ(name, "");
    ASSERT_EQ(zdp_packet_header_extension_read_next(&ei), KVO_SUCCESS);
    zdp_routing_address_long_t a = 0;
    ASSERT_EQ(zdp_packet_header_extension_read_routing_zdp_address(ei.current.extension, &a), KVO_SUCCESS);
    EXPECT_EQ(a, 0x02030405a6b7ull);
    zdp_routing_address_raw_t raw{};
    ASSERT_EQ(zdp_packet_header_extension_read_routing_zdp_address_raw(ei.current.extension, &raw),
              KVO_SUCCESS);
    // The raw and the integer form of the address must agree.
    EXPECT_EQ(zdp_routing_address_long_from_raw(&raw), a);
    zdp_routing_index_t idx;
    // The current extension holds an address; reading it as an index is refused, so its bytes are
    // not taken for a wrong kind of value.
    EXPECT_EQ(zdp_packet_header_extension_read_routing_index(ei.current.extension, &idx),
              KVO_ERR_INVALIDDATA);
}

TEST(ZdpRoutingExtension, NameNeedsTerminatorInsideExtension)
{
    // The six letters fill the extension to its end at byte 15, leaving no room for a NUL. Handing
    // them out as a C string would let the caller read on past the packet.
    alignas(4) uint8_t b[16] = {0, 16, 0, 1, 0x10, 0, 0, 8, 8, 0x04, 'a', 'b', 'c', 'd', 'e', 'f'};
    zdp_packet_read_info_t r{};
    ASSERT_EQ(zdp_packet_init_read(&r, b, sizeof b), KVO_SUCCESS);
    zdp_packet_header_extension_read_info_t ei{};
    ASSERT_EQ(zdp_packet_header_extension_read_first(&r, &ei), KVO_SUCCESS);
    const char *name = nullptr;
    EXPECT_EQ(zdp_packet_header_extension_read_routing_name(ei.current.extension, &name),
              KVO_ERR_INVALIDDATA);
    char text[256];
    // The text rendering is bounded by the extension length and not by a NUL, so it can still show
    // a name the reader refuses.
    EXPECT_NE(
        std::string(brenna_routing_headers_to_string(&r, text, sizeof text, nullptr)).find("Name abcdef"),
        std::string::npos);
}

TEST(ZdpRoutingExtension, NameTooLongForTheArea)
{
    Packet p(244);
    // With its two leading bytes and the NUL the name needs 253 bytes, 256 after rounding: more
    // than the 244-byte area and more than a one-byte length can express.
    const std::string name(250, 'n');
    EXPECT_EQ(zdp_packet_header_extension_routing_add_name(
                  p.buf.data(), ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_TO, name.c_str()),
              KVO_ERR_NOMEMORY);
    // Direction 4 is outside the valid range, so the cast value is refused before anything is
    // written.
    EXPECT_EQ(zdp_packet_header_extension_routing_add_index(p.buf.data(),
                                                            zdp_packet_header_extension_routing_dir_t(4), 1),
              KVO_ERR_INVALIDPARAMETER);
}

TEST(ZdpRoutingExtension, IdsIndexesAndWalk)
{
    Packet p(48);
    tarvo_instance_id_t id{};
    for (int i = 0; i < 8; ++i)
        id.device_id.data[i] = uint8_t(0x10 + i);
    id.process_id = 0x4242;
    // The id extension is 12 bytes: length, type, two bytes of process id and eight of device id.
    // Being added first, it is the TO that the walk returns.
    ASSERT_EQ(zdp_packet_write_add_routing_id_pkt_hdr_extension_from_instance_id(
                  &p.w, ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_TO, &id),
              KVO_SUCCESS);
    // A missing device id is refused and adds nothing, as the count of five extensions below
    // confirms.
    EXPECT_EQ(zdp_packet_write_add_routing_id_pkt_hdr_extension(
                  &p.w, ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_TO, nullptr, 1),
              KVO_ERR_INVALIDPARAMETER);
    ASSERT_EQ(brenna_zdp_add_local_routing_headers(&p.w, 3, 4), KVO_SUCCESS);
    ASSERT_EQ(zdp_packet_write_add_routing_index_pkt_hdr_extension(
                  &p.w, ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_FROM, 6),
              KVO_SUCCESS);
    ASSERT_EQ(zdp_packet_write_add_routing_null_pkt_hdr_extension(
                  &p.w, ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_RETURNED_VIA),
              KVO_SUCCESS);
    ASSERT_EQ(zdp_packet_write_add_routing_index_pkt_hdr_extension(
                  &p.w, ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_FROM, 7),
              KVO_SUCCESS);

    // The walk sees the id, the indexes 3 and 4, FROM index 6 and then RETURNED_VIA, where it
    // stops. That makes five extensions, two of them FROM. Index 7 lies behind the stop, so it is
    // neither counted nor taken as the last FROM.
    brenna_zdp_routing_extension_pointers_t x{};
    ASSERT_EQ(brenna_zdp_packet_get_routing_extensions(p.read(), &x), KVO_SUCCESS);
    tarvo_instance_id_t back{};
    ASSERT_EQ(zdp_packet_header_extension_read_routing_id(x.to.ext, &back), KVO_SUCCESS);
    EXPECT_EQ(0, memcmp(&back.device_id, &id.device_id, 8));
    EXPECT_EQ(back.process_id, 0x4242);
    zdp_routing_index_t idx = 0;
    ASSERT_EQ(zdp_packet_header_extension_read_routing_index(x.last_from.ext, &idx), KVO_SUCCESS);
    EXPECT_EQ(idx, 6); // the walk ends at RETURNED_VIA
    EXPECT_EQ(x.from_exts, 2);
    EXPECT_EQ(x.routing_exts, 5);
    EXPECT_EQ(x.total_exts, 5);

    ASSERT_EQ(zdp_packet_write_update_to_return_routing_hdr_extension(&p.w), KVO_SUCCESS);
    // The type changes from 0x02 to 0x22: the upper half carries the direction and the lower half,
    // the kind of address, stays. A second call finds no TO in front and is refused.
    EXPECT_EQ(p.buf[9], 0x22);
    EXPECT_EQ(zdp_packet_write_update_to_return_routing_hdr_extension(&p.w), KVO_ERR_INVALIDPARAMETER);
    // The length of 12 stays, so the extensions behind keep their place. The direction stays as
    // well, while the kind and the ten data bytes become 0.
    ASSERT_EQ(zdp_packet_header_extension_routing_convert_to_null(p.buf.data() + 8), KVO_SUCCESS);
    EXPECT_EQ(p.buf[8], 12);
    EXPECT_EQ(p.buf[9], 0x20);
    EXPECT_EQ(p.buf[10], 0);
    EXPECT_EQ(p.buf[19], 0);

    ASSERT_EQ(brenna_device_request_clear_routing_header(&p.w), KVO_SUCCESS);
    // Clearing wipes the contents but not the space: the area is still 48 bytes, and the messages
    // behind it would not have to move.
    EXPECT_EQ(p.area(), std::vector<uint8_t>(48, 0));
}

TEST(ZdpRoutingExtension, LocalAddressSlices)
{
    struct Case {
        const char *what;
        // An id is shifted left by 48 - prefix_len - slice_len and joined to the prefix. With 16
        // and 8 the shift is 24, so id 3 becomes 3 << 24; with 32 and 16 it is 0.
        unsigned prefix_len, slice_len;
        uint16_t to, from;
        kvo_error_t want;
        uint64_t to_addr;
    };
    // The sizes 40 and 16 would need a shift of -8. Id 0x100 does not fit 8 bits: shifted by 24 it
    // would set bit 32, the lowest bit of the prefix 0xabcd. The FROM id 0x10 in 4 bits fails in
    // the same way.
    const Case cases[] = {
        {"ids below the prefix", 16, 8, 3, 4, KVO_SUCCESS, 0xabcd00000000ull | 3ull << 24},
        {"whole address", 32, 16, 0xffff, 1, KVO_SUCCESS, 0xabcd0000ffffull},
        {"negative shift", 40, 16, 1, 1, KVO_ERR_INVALIDPARAMETER, 0},
        {"prefix above 48", 49, 0, 0, 0, KVO_ERR_INVALIDPARAMETER, 0},
        {"id spills into the prefix", 16, 8, 0x100, 1, KVO_ERR_INVALIDPARAMETER, 0},
        {"from spills too", 16, 4, 1, 0x10, KVO_ERR_INVALIDPARAMETER, 0},
    };
    for (const Case &c : cases) {
        Packet p;
        EXPECT_EQ(brenna_zdp_add_local_routing_headers_zdp_address(&p.w, 0xabcd00000000ull, c.prefix_len,
                                                                   c.slice_len, c.to, c.from),
                  c.want)
            << c.what;
        // A refused row has no address to compare.
        if (c.want != KVO_SUCCESS)
            continue;
        brenna_zdp_routing_extension_pointers_t x{};
        ASSERT_EQ(brenna_zdp_packet_get_routing_extensions(p.read(), &x), KVO_SUCCESS);
        zdp_routing_address_long_t a = 0;
        ASSERT_EQ(zdp_packet_header_extension_read_routing_zdp_address(x.to.ext, &a), KVO_SUCCESS);
        EXPECT_EQ(a, c.to_addr) << c.what;
    }
}

TEST(ZdpRoutingExtension, CopyRoutingHeader)
{
    // Two index extensions of 4 bytes fill src exactly. The 16-byte area of dst has room for them,
    // the 4-byte area of small does not.
    Packet src(8), dst(16), small(4);
    ASSERT_EQ(brenna_zdp_add_local_routing_headers(&src.w, 1, 2), KVO_SUCCESS);
    ASSERT_EQ(brenna_zdp_copy_routing_header(&dst.w, src.read()), KVO_SUCCESS);
    EXPECT_EQ(0, memcmp(dst.buf.data() + 8, src.buf.data() + 8, 8));
    EXPECT_EQ(brenna_zdp_copy_routing_header(&small.w, src.read()), KVO_ERR_RANGE);
    alignas(4) uint8_t plain[8];
    zdp_packet_write_info_t w{};
    ASSERT_EQ(zdp_packet_init_write(&w, plain, sizeof plain), KVO_SUCCESS);
    zdp_packet_read_info_t r{};
    ASSERT_EQ(zdp_packet_init_read(&r, plain, sizeof plain), KVO_SUCCESS);
    // A source without an extension area is a parameter error here, not an empty copy.
    EXPECT_EQ(brenna_zdp_copy_routing_header(&dst.w, &r), KVO_ERR_INVALIDPARAMETER);
}

// Lookup callback for the text rendering: a null result means the index has no name.
const char *index_name(zdp_routing_index_t index)
{
    return index == 2 ? "router" : nullptr;
}

TEST(ZdpRoutingText, HeadersTextAndDescriptions)
{
    // The extensions take 8 + 4 of 16 bytes; the zeros behind them end the listing and are not
    // shown as an entry.
    Packet p(16);
    const auto to = addr(1, 2);
    ASSERT_EQ(zdp_packet_write_add_routing_address(&p.w, ZDP_DOMAIN_ROUTING_DIR__TO, &to), KVO_SUCCESS);
    ASSERT_EQ(zdp_packet_write_add_routing_index_pkt_hdr_extension(
                  &p.w, ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_TO, 2),
              KVO_SUCCESS);
    char text[512];
    const std::string s = brenna_routing_headers_to_string(p.read(), text, sizeof text, index_name);
    // Here t counts the extensions and r those of the routing kind. The domain address, type 0x40,
    // adds to t alone and gets no routing line, which gives t=2 r=1.
    EXPECT_EQ(s, "exttype 0x40 (8 bytes):\n"
                 "exttype 0x01 (4 bytes):\n routing TO 1 Index 2 (router)\n\t0x 04010002"
                 "t=2 r=1");

    Packet q(24);
    ASSERT_EQ(zdp_packet_write_add_routing_zdp_address_pkt_hdr_extension(
                  &q.w, ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_FROM, 0x0102030405a6ull),
              KVO_SUCCESS);
    const uint8_t id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(zdp_packet_header_extension_routing_add_tarvo_id(
                  q.buf.data(), ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_TO, 7, id),
              KVO_SUCCESS);
    const uint8_t *e = q.buf.data() + 8;
    EXPECT_STREQ(zdp_packet_header_extension_routing_to_string(e, text, sizeof text),
                 "exttype 0x17 (8 bytes):\n routing FROM 7 Address 0x 01020304 05a6\n\t0x 08170102 030405a6");
    // The second extension starts 8 bytes after the first, which is the first one's length.
    EXPECT_STREQ(
        zdp_packet_header_extension_routing_to_string(e + 8, text, sizeof text),
        "exttype 0x02 (12 bytes):\n routing TO 2 ID 7 0x0102030405060708\n\t0x 0c020007 01020304 05060708");
    // A short buffer is cut and terminated.
    char tiny[10];
    // Ten bytes hold nine characters and the NUL.
    EXPECT_STREQ(zdp_packet_header_extension_routing_to_string(e, tiny, sizeof tiny), "exttype 0");

    alignas(4) uint8_t plain[8];
    zdp_packet_write_info_t w{};
    ASSERT_EQ(zdp_packet_init_write(&w, plain, sizeof plain), KVO_SUCCESS);
    zdp_packet_read_info_t r{};
    ASSERT_EQ(zdp_packet_init_read(&r, plain, sizeof plain), KVO_SUCCESS);
    // Even without extensions the text is not empty: the counts are still written.
    EXPECT_STREQ(brenna_routing_headers_to_string(&r, text, sizeof text, nullptr), "t=0 r=0");
    EXPECT_STREQ(zdp_packet_header_extension_routing_dir_to_string(4), "???");
    EXPECT_STREQ(zdp_packet_header_extension_routing_subtype_to_string(3), "???");
    EXPECT_STREQ(zdp_packet_header_extension_routing_subtype_to_string(7), "ZDP_ADDR");
}

// Shared between the callback and the test, since the callback has no parameter for test data. It
// keeps its value between calls, so it must be cleared before each check.
std::string logged;

void capture(kvo_log_t *, const char *, kvo_loglevel_t, const char *text, size_t len)
{
    // Uses the length given and replaces the previous text, so just the latest message is kept.
    // Finding both the index and the counts below thus shows that they came in one message.
    logged.assign(text, len);
}

TEST(ZdpRoutingText, LogRoutingHeaders)
{
    Packet p(8);
    ASSERT_EQ(brenna_zdp_add_local_routing_headers(&p.w, 2, 3), KVO_SUCCESS);
    kvo_log_t *log = kvo_log_new();
    ASSERT_NE(log, nullptr);
    kvo_log_set_custom_fn(log, capture);
    // The threshold lets INFO through and holds back VERBOSE, which the two calls below test in
    // turn.
    kvo_log_set_threshold(log, KVO_LOGTYPE_CUSTOM, KVO_LOGLEVEL_DEBUG);
    logged.clear();
    brenna_log_routing_headers(p.read(), log, KVO_LOGLEVEL_INFO, index_name);
    EXPECT_NE(logged.find("Index 2 (router)"), std::string::npos);
    EXPECT_NE(logged.find("t=2 r=2"), std::string::npos);
    // Without this the text of the first call would remain and the check for silence would fail.
    logged.clear();
    brenna_log_routing_headers(p.read(), log, KVO_LOGLEVEL_VERBOSE, index_name);
    EXPECT_TRUE(logged.empty());
    kvo_log_delete(log);
}

} // namespace
