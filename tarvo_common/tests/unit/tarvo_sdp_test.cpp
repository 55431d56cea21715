// Unit tests of the SDP descriptor records.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <string>

#include "tarvo_sdp.h"

namespace {

// A descriptor as the SDP reader leaves it for one stereo L24 stream.
tarvo_sdp_descriptor_t one_stream()
{
    // Value-initialising the record zeroes what is not set below. The tests count on that for the
    // group count of 0, the missing clock domain and the blank second media entry.
    tarvo_sdp_descriptor_t d{};
    d.info.sdp_fields =
        TARVO_SDP_FIELD__O | TARVO_SDP_FIELD__C | TARVO_SDP_FIELD__T | TARVO_SDP_FIELD__M_RTPAUDIO;
    d.stream_id.session_id = 0x1122334455667788ull;
    d.stream_id.session_version = 3;
    d.stream_id.addr_type = KVO_AF_INET;
    // inet_addr() gives the address in network byte order. The tests compare the accessors with
    // inet_addr() results too, so no side swaps bytes.
    d.stream_id.origin_addr.addr = inet_addr("192.168.1.5");
    std::strcpy(d.user_name, "-");
    std::strcpy(d.session_name, "Stage left");
    std::strcpy(d.session_info, "two channels");
    d.keyword_tarvo = 1;
    // One description is counted although the array holds two, so index 1 is the first one out of
    // range in the indexed tests.
    d.num_media = 1;
    auto &m = d.media[0];
    m.connection_addr.addr.addr = inet_addr("239.1.2.3");
    m.connection_addr.n_addr = 1;
    m.connection_addr.ttl = 32;
    m.sample_rate = 48000;
    m.packet_time_us = 1000;
    m.encoding = 24;
    m.num_chans = 2;
    // The port is a plain number in host order, unlike the addresses: the accessors are expected
    // to return 5004 as it stands here.
    m.ip_port = {5004, 1};
    m.stream_dir = TARVO_SDP_DIR__RECV_ONLY;
    m.rtp_payload_type = 97;
    // Six distinct enough bytes to notice a shifted copy; the accessor test looks at the third
    // one, 0xc1.
    const uint8_t gm[6] = {0x00, 0x1d, 0xc1, 0x01, 0x02, 0x03};
    std::memcpy(m.clock.grandmaster_uuid.data, gm, 6);
    m.clock.media_clock_offset = 12345;
    std::strcpy(m.media_title, "Main");
    return d;
}

// Reads each value back through its accessor. Session values come from the top level of the
// record, stream values from media[0], the one description that is counted.
TEST(SdpDescriptor, SessionAndStreamAccessors)
{
    const tarvo_sdp_descriptor_t d = one_stream();
    EXPECT_STREQ(tarvo_sdp_get_origin_username(&d), "-");
    EXPECT_STREQ(tarvo_sdp_get_session_name(&d), "Stage left");
    EXPECT_STREQ(tarvo_sdp_get_session_information(&d), "two channels");
    EXPECT_EQ(tarvo_sdp_get_session_id(&d), 0x1122334455667788ull);
    EXPECT_EQ(tarvo_sdp_get_origin_addr(&d), inet_addr("192.168.1.5"));
    EXPECT_TRUE(tarvo_sdp_source_is_tarvo(&d));
    EXPECT_EQ(tarvo_sdp_get_group_mdesc_count(&d), 0);
    EXPECT_EQ(tarvo_sdp_get_stream_dir(&d), TARVO_SDP_DIR__RECV_ONLY);
    EXPECT_STREQ(tarvo_sdp_get_media_title(&d), "Main");
    EXPECT_EQ(tarvo_sdp_get_media_clock_offset(&d), 12345u);
    // The fixture sets no connection address outside media[0], so the address returned for the
    // session is the one of the first media description.
    EXPECT_EQ(tarvo_sdp_get_session_conn_addr(&d), inet_addr("239.1.2.3"));
    EXPECT_EQ(tarvo_sdp_get_stream_num_chans(&d), 2);
    EXPECT_EQ(tarvo_sdp_get_stream_encoding(&d), 24);
    EXPECT_EQ(tarvo_sdp_get_stream_sample_rate(&d), 48000u);
    EXPECT_EQ(tarvo_sdp_stream_get_port(&d), 5004);
    EXPECT_EQ(tarvo_sdp_get_stream_payload_type(&d), 97);

    // No domain on the reference clock line: no domain, the grandmaster still there.
    EXPECT_EQ(tarvo_sdp_get_network_clock_ref_domain(&d), nullptr);
    EXPECT_EQ(tarvo_sdp_get_network_clock_ref(&d)->data[2], 0xc1);
    // The change is made on a copy, since d is const and stays the example without a domain.
    tarvo_sdp_descriptor_t with_domain = d;
    // The domain is text: the one-character name "0" counts as present, and an empty string is
    // what makes the accessor return null.
    std::strcpy(with_domain.media[0].clock.subdomain_name.data, "0");
    // ASSERT, not EXPECT, because the next line reads through the pointer.
    ASSERT_NE(tarvo_sdp_get_network_clock_ref_domain(&with_domain), nullptr);
    EXPECT_STREQ(tarvo_sdp_get_network_clock_ref_domain(&with_domain)->data, "0");
}

TEST(SdpDescriptor, IndexedAccessorsStayInRange)
{
    tarvo_sdp_descriptor_t d = one_stream();
    // Filling in the name of the first group is enough for the id lookup at index 0 to return it.
    std::strcpy(d.group[0].group_name, "primary");
    EXPECT_STREQ(tarvo_sdp_get_mdesc_title(&d, 0), "Main");
    EXPECT_EQ(tarvo_sdp_get_mdesc_conn_addr(&d, 0), inet_addr("239.1.2.3"));
    EXPECT_EQ(tarvo_sdp_get_mdesc_stream_port(&d, 0), 5004);
    EXPECT_EQ(tarvo_sdp_get_mdesc_clock_offset(&d, 0), 12345u);
    EXPECT_STREQ(tarvo_sdp_get_mdesc_id(&d, 0), "primary");

    // Index 1 equals num_media and is therefore refused: numeric accessors answer 0 and text
    // accessors null, with no separate error value.
    EXPECT_EQ(tarvo_sdp_get_mdesc_conn_addr(&d, 1), 0u);
    EXPECT_EQ(tarvo_sdp_get_mdesc_id(&d, 1), nullptr);
    EXPECT_EQ(tarvo_sdp_get_mdesc_title(&d, 1), nullptr);
    EXPECT_EQ(tarvo_sdp_get_mdesc_stream_port(&d, 1), 0);
    EXPECT_EQ(tarvo_sdp_get_mdesc_clock_offset(&d, 1), 0u);

    d.num_media = 200; // never indexes past the two descriptions it holds
    // Index 2 is below the claimed count of 200 but behind the array, so the array size has to win
    // over the count.
    EXPECT_EQ(tarvo_sdp_get_mdesc_title(&d, 2), nullptr);
    EXPECT_EQ(tarvo_sdp_get_mdesc_id(&d, 199), nullptr);
    // Index 1 is inside both the count and the array. The result is a pointer to an empty title,
    // which callers must tell apart from null.
    EXPECT_NE(tarvo_sdp_get_mdesc_title(&d, 1), nullptr);
}

// Takes one reference from empty to filled, back to empty and then to freed, and after that a
// second one that is filled from the start.
TEST(SdpDescriptor, ReferenceLifecycle)
{
    // Allocating without a descriptor succeeds and yields a real but empty reference, so a null
    // descriptor is not an error here.
    tarvo_sdp_descriptor_ref_t *empty = tarvo_sdp_descriptor_alloc(nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(tarvo_sdp_descriptor_ref__is_real(empty));
    EXPECT_EQ(tarvo_sdp_descriptor_from_ref(empty), nullptr);

    const tarvo_sdp_descriptor_t d = one_stream();
    ASSERT_EQ(tarvo_sdp_descriptor_assign(empty, &d), KVO_SUCCESS);
    ASSERT_NE(tarvo_sdp_descriptor_from_ref(empty), nullptr);
    EXPECT_STREQ(tarvo_sdp_get_session_name(tarvo_sdp_descriptor_from_ref(empty)), "Stage left");
    // Assigning null empties the reference but does not release it; the caller still has to free
    // it afterwards.
    ASSERT_EQ(tarvo_sdp_descriptor_assign(empty, nullptr), KVO_SUCCESS);
    EXPECT_EQ(tarvo_sdp_descriptor_from_ref(empty), nullptr);
    EXPECT_EQ(tarvo_sdp_descriptor_free(empty), KVO_SUCCESS);

    tarvo_sdp_descriptor_ref_t *copy = tarvo_sdp_descriptor_alloc(&d);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(tarvo_sdp_get_stream_sample_rate(tarvo_sdp_descriptor_from_ref(copy)), 48000u);
    EXPECT_EQ(tarvo_sdp_descriptor_free(copy), KVO_SUCCESS);
}

TEST(SdpDescriptor, OnlyAllocatedReferencesAreFreed)
{
    // A value-initialised reference does not count as real, so both free and assign refuse it.
    tarvo_sdp_descriptor_ref_t unknown{};
    EXPECT_EQ(tarvo_sdp_descriptor_free(&unknown), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(tarvo_sdp_descriptor_free(nullptr), KVO_ERR_INVALIDPARAMETER);
    EXPECT_FALSE(tarvo_sdp_descriptor_ref__is_real(&unknown));
    const tarvo_sdp_descriptor_t d = one_stream();
    EXPECT_EQ(tarvo_sdp_descriptor_assign(&unknown, &d), KVO_ERR_INVALIDPARAMETER);
    // The refused assign must leave the status alone; otherwise a failed call would turn the
    // record into a usable reference.
    EXPECT_EQ(unknown.valid, TARVO_SDP_DESCRIPTOR_REF_STATUS__UNKNOWN);

    // A real reference inside a caller's own record (here on the stack) is usable but never
    // handed to free().
    tarvo_sdp_descriptor_ref_t embedded{};
    // Setting the status by hand is what makes an embedded record real, and assign accepts it from
    // then on.
    embedded.valid = TARVO_SDP_DESCRIPTOR_REF_STATUS__EMPTY;
    EXPECT_EQ(tarvo_sdp_descriptor_assign(&embedded, &d), KVO_SUCCESS);
    EXPECT_EQ(tarvo_sdp_descriptor_free(&embedded), KVO_ERR_INVALIDPARAMETER);

    // Nor is a reference that was freed already, or a copy of an allocated one.
    tarvo_sdp_descriptor_ref_t *ref = tarvo_sdp_descriptor_alloc(&d);
    ASSERT_NE(ref, nullptr);
    // The copy carries the same field values as the allocated reference, so free cannot decide by
    // contents alone. Its refusal must also leave the original intact, which is released once on
    // the last line.
    tarvo_sdp_descriptor_ref_t copy = *ref;
    EXPECT_EQ(tarvo_sdp_descriptor_free(&copy), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(tarvo_sdp_descriptor_free(ref), KVO_SUCCESS);
}

} // namespace
