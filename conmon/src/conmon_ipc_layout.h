/* Offsets and sizes of every local IPC datagram layout (module-private), shared by the writers and
 * readers, the validator and the printer. Offsets count from the start of the datagram unless a
 * namespace says it describes a record; fields are host order except in carried conmon heads. */
#ifndef CONMON_IPC_LAYOUT_H
#define CONMON_IPC_LAYOUT_H

#include <cstddef>

#include "conmon_ipc.h"

namespace conmon::ipc::layout {

constexpr size_t kName = CONMON_NAME_LENGTH;
constexpr size_t kDnsName = CONMON_DNS_DOMAIN_NAME_LENGTH;
constexpr size_t kInstanceId = 10; // device id (8 bytes), process id u16
constexpr size_t kMaxChannelType = 8;

namespace head {
constexpr size_t kVersion = 0, kSize = 2, kSeqnum = 4, kOpcode = 6, kStatus = 8;
constexpr size_t kEnd = CONMON_IPC_HEAD_SIZE;
} // namespace head

/* Array info: record count, record size, offset of the first record. */
namespace array_info {
constexpr size_t kNum = 0, kRecordSize = 2, kFirst = 4;
} // namespace array_info

/* Network records (relative to the record). */
namespace network_1_0 {
constexpr size_t kInterfaceIndex = 64, kMac = 68, kLinkUp = 74, kLinkSpeed = 76, kIpAddress = 80,
                 kNetmask = 84;
constexpr size_t kSize = 88;
} // namespace network_1_0
namespace network_1_2 {
constexpr size_t kInterfaceIndex = 0, kFlags = 4, kLinkUp = 8, kMac = 10, kLinkSpeed = 16, kIpAddress = 20,
                 kNetmask = 24, kGateway = 28, kDnsServer = 32;
constexpr size_t kSize = 36;
} // namespace network_1_2

/* Endpoint addresses (relative): count, mask, then one 8-byte entry (host u32, port u16) per
 * network. */
namespace addresses {
constexpr size_t kNum = 0, kMask = 2, kFirst = 4, kEntry = 8, kEntryPort = 4;
} // namespace addresses

/* Subscription records (relative). */
namespace subscription {
constexpr size_t kFlags = 0, kChannelType = 2, kDeviceName = 4, kInstanceId = 36, kStatus = 46;
constexpr size_t kPort = 48, kAvailable = 50, kActive = 51, kAddresses = 52; // from 1.1
constexpr size_t kSize1_0 = 48, kSize1_1 = 72;
} // namespace subscription

/* Legacy metering address records (relative) and their 8-byte address entries. */
namespace legacy_record {
constexpr size_t kInstanceId = 0, kNumAddresses = 10, kAddressesOffset = 12;
constexpr size_t kSize = 16, kAddress = 8, kAddressPort = 4;
} // namespace legacy_record

/* The head of a carried conmon message (big-endian, relative to the message). */
namespace carried {
constexpr size_t kClass = 0, kSize = 2, kVendorId = 16;
} // namespace carried

namespace connect_request {
constexpr size_t kName = 10, kKeepalive = 42;
constexpr size_t kSize1_4 = 44;
constexpr size_t kMinSize = kName + 1; // an empty name and its terminator
} // namespace connect_request

namespace connect_response {
constexpr size_t kServerFlags = 10, kDeviceName = 12;
// Below 1.2.
constexpr size_t kInstanceId1_0 = 44, kNumNetworks1_0 = 54, kFixed1_0 = 56;
// From 1.2.
constexpr size_t kDnsDomainName = 44, kInstanceId1_2 = 300, kNetworks = 310, kVersionMajor = 316,
                 kVersionMinor = 317, kVersionBugfix = 318, kVersionBuild = 320, kFixed1_2 = 324;
} // namespace connect_response

/* SET_TARVO_DEVICE_NAME request and TARVO_DEVICE_NAME_CHANGED event. */
namespace device_name {
constexpr size_t kName = 10, kSize = kName + layout::kName;
} // namespace device_name

namespace remote_control_allowed {
constexpr size_t kAllowed = 10, kSize = 12;
} // namespace remote_control_allowed

namespace dns_domain_name {
constexpr size_t kName = 10, kSize = kName + layout::kDnsName;
} // namespace dns_domain_name

/* REGISTER and DEREGISTER requests and responses. */
namespace register_messages {
constexpr size_t kChannelType = 10, kDirection = 12, kPort = 14;
constexpr size_t kSize1_0 = 14, kSize1_1 = 16;
} // namespace register_messages

/* SUBSCRIBE and UNSUBSCRIBE requests: the datagram ends ten bytes past the name's terminator. */
namespace subscribe_request {
constexpr size_t kChannelType = 10, kPort = 12, kName1_0 = 12, kName1_1 = 14;
constexpr size_t kTail = 11;
} // namespace subscribe_request

/* SUBSCRIBE responses and SUBSCRIPTIONS_CHANGED events. */
namespace subscriptions {
constexpr size_t kNum = 10, kDirection = 12;
constexpr size_t kFirst1_0 = 12, kFirst1_1 = 16;
} // namespace subscriptions

namespace send_message {
constexpr size_t kChannelType = 10, kCarried = 12;
// On the control channel.
constexpr size_t kTimeoutSeconds = 12, kTimeoutMicroseconds = 16, kDeviceName = 20, kControlCarried = 52;
} // namespace send_message

namespace send_monitoring_message {
constexpr size_t kChannelType = 10, kFlags = 15, kCarried = 16;
} // namespace send_monitoring_message

namespace networks_changed {
constexpr size_t kNum1_0 = 10, kFirst1_0 = 12;
constexpr size_t kNetworks1_2 = 10, kFirst1_2 = 16;
} // namespace networks_changed

/* CHANNEL_MESSAGE and NAMED_CHANNEL_MESSAGE events. */
namespace channel_message {
constexpr size_t kChannelType = 10, kDirection = 12, kFlags = 15, kCarried = 16;
constexpr size_t kSourceName = 16, kNamedCarried = 48;
} // namespace channel_message

namespace legacy_metering_addresses {
constexpr size_t kChannelType = 10, kDirection = 12, kNumSubscriptions = 14, kNumAddresses = 16, kFirst = 20;
} // namespace legacy_metering_addresses

} // namespace conmon::ipc::layout

#endif
