/* The receiver's check of every local IPC datagram: the head, then one rule per opcode. */
#include <cstring>

#include "conmon_ipc.h"
#include "conmon_ipc_io.h"
#include "conmon_ipc_layout.h"
#include "kvo_byteorder.h"

using conmon::ipc::Reader;
namespace L = conmon::ipc::layout;

namespace {

// Decides whether a received datagram may be processed, and translates between IPC status codes,
// kvo errors and text. conmon_ipc_validate checks the head first and only then builds a Datagram,
// which it passes to the rule that kRules lists for the opcode. Each rule checks sizes, and where
// needed ranges and name terminators, against the layout that the datagram's version selects. The
// result is kOk or the status code that describes the first failed check, so the order of the
// checks decides which error is given.
constexpr conmon_ipc_status_t kOk = 0;
constexpr conmon_ipc_status_t kVersion = CONMON_IPC_SC_ERR_VERSION;
constexpr conmon_ipc_status_t kSize = CONMON_IPC_SC_ERR_SIZE;
constexpr conmon_ipc_status_t kStatus = CONMON_IPC_SC_ERR_STATUS;
constexpr conmon_ipc_status_t kData = CONMON_IPC_SC_ERR_DATA;
constexpr conmon_ipc_status_t kNotsupported = CONMON_IPC_SC_ERR_NOTSUPPORTED;

/* A datagram whose head has passed: what the rules look at. */
struct Datagram {
    // Refers to the Reader on conmon_ipc_validate's stack, so a Datagram lives only for that call.
    Reader &r;
    size_t size;
    uint16_t version;
    uint16_t opcode;
    uint16_t status;

    bool request() const { return status == CONMON_IPC_SC_REQUEST; }
    bool response() const { return status == CONMON_IPC_SC_RESPONSE; }
    bool event() const { return status == CONMON_IPC_SC_EVENT; }
    // The version tests are cumulative: a 1.2 datagram satisfies v11 as well as v12.
    bool v11() const { return version >= CONMON_IPC_VERSION_1_1_0; }
    bool v12() const { return version >= CONMON_IPC_VERSION_1_2_0; }
    bool below(size_t minimum) const { return size < minimum; }
    /* size == fixed + record * count, the count read at `at`. */
    bool exactly(size_t fixed, size_t record, size_t at) const
    {
        // Equality rejects both missing records and trailing bytes. A 1.0 networks event with a
        // count of 2 must have 12 + 88 * 2 = 188 bytes; 187 and 189 both fail.
        return size == fixed + record * static_cast<size_t>(r.h16_or0(at));
    }
};

using Rule = conmon_ipc_status_t (*)(Datagram &d);

/* The carried head at `at` (inside the datagram, checked by the caller's minimum size) gives a
 * size that indexes nothing outside the 1472-byte message and fits the datagram. */
conmon_ipc_status_t carried_check(Datagram &d, size_t at)
{
    const uint8_t *h = d.r.view(at, CONMON_MESSAGE_HEAD_SIZE);
    if (h == nullptr) {
        return kSize;
    }
    uint16_t carried = kvo_load_be16(h + L::carried::kSize);
    // The size includes the carried head itself, so a value below the head size is inconsistent.
    if (carried < CONMON_MESSAGE_HEAD_SIZE || carried > CONMON_MESSAGE_MAX_SIZE) {
        return kData;
    }
    // Bytes after the carried message are allowed. With a carried size of 100 at offset 12, the
    // datagram must have at least 112 bytes.
    return d.size >= static_cast<size_t>(carried) + at ? kOk : kData;
}

bool name_ends(Reader &r, size_t off)
{
    return r.name_in(off, L::kName) != nullptr;
}

// Leaves out 0, unlike register_request and send_message, which test only the upper limit of 8.
bool channel_type_in_range(uint16_t ct)
{
    return ct >= 1 && ct <= L::kMaxChannelType;
}

conmon_ipc_status_t subscriptions_room(Datagram &d)
{
    uint16_t num = 0;
    // The count is read with a checked call because event_only leads here without any minimum size
    // test.
    if (!d.r.h16(L::subscriptions::kNum, &num)) {
        return kSize;
    }
    // Records grew from 48 to 72 bytes in 1.1 and the first one moved from 12 to 16. Three
    // subscriptions need 16 + 72 * 3 = 232 bytes from 1.1 on, and 12 + 48 * 3 = 156 before. Longer
    // datagrams pass.
    size_t need = d.v11()
                      ? L::subscriptions::kFirst1_1 + L::subscription::kSize1_1 * static_cast<size_t>(num)
                      : L::subscriptions::kFirst1_0 + L::subscription::kSize1_0 * static_cast<size_t>(num);
    return d.size >= need ? kOk : kSize;
}

// For opcodes with nothing to check after the head: any size and any of request, response or event
// is accepted.
conmon_ipc_status_t valid(Datagram &)
{
    return kOk;
}

// The minimum is a template argument so that each instance fits the plain Rule pointer in kRules.
// It does not look at the status, so requests, responses and events must all reach the size. For
// remote_control_allowed 11 bytes fail and 12 pass.
template <size_t Minimum>
conmon_ipc_status_t at_least(Datagram &d)
{
    return d.below(Minimum) ? kSize : kOk;
}

/* Opcodes that are only ever events. */
template <Rule Check>
conmon_ipc_status_t event_only(Datagram &d)
{
    // The status is tested first, so a request or response gets kStatus even when its size is
    // wrong too.
    return d.event() ? Check(d) : kStatus;
}

/* Opcodes whose responses carry nothing to check and that are never events. */
template <Rule Check>
conmon_ipc_status_t request_checked(Datagram &d)
{
    // Responses are accepted before Check runs, since a bare acknowledgement would fail the size
    // test meant for requests.
    if (d.response()) {
        return kOk;
    }
    return d.event() ? kStatus : Check(d);
}

// Handles requests and responses, each with its own layout; an event gives kStatus.
conmon_ipc_status_t connect(Datagram &d)
{
    if (d.request()) {
        const char *name = d.r.name_in(L::connect_request::kName, L::kName);
        if (name == nullptr) {
            return kData;
        }
        // The minimum of 11 already counts the terminator, so a four-character name needs 15
        // bytes. The keepalive field is not required here.
        return d.size >= L::connect_request::kMinSize + std::strlen(name) ? kOk : kSize;
    }
    if (!d.response()) {
        return kStatus;
    }
    namespace C = L::connect_response;
    // Before 1.2 the records have a fixed size of 88 bytes and follow 56 fixed bytes, so one
    // network makes 144.
    if (!d.v12()) {
        if (d.below(C::kFixed1_0)) {
            return kSize;
        }
        return d.exactly(C::kFixed1_0, L::network_1_0::kSize, C::kNumNetworks1_0) ? kOk : kData;
    }
    if (d.below(C::kFixed1_2)) {
        return kSize;
    }
    // From 1.2 the datagram itself states where its records start and how large they are. With a
    // first offset of 324, a record size of 36 and a count of 2, the size must be 324 + 72 = 396.
    // The cast makes the multiplication unsigned: 65535 * 65535 would overflow a 32-bit int.
    size_t need = d.r.h16_or0(C::kNetworks + L::array_info::kFirst) +
                  static_cast<size_t>(d.r.h16_or0(C::kNetworks + L::array_info::kRecordSize)) *
                      d.r.h16_or0(C::kNetworks + L::array_info::kNum);
    return d.size == need ? kOk : kData;
}

conmon_ipc_status_t register_request(Datagram &d)
{
    namespace G = L::register_messages;
    // The port was added in 1.1 and raises the minimum from 14 to 16 bytes.
    if (d.below(d.v11() ? G::kSize1_1 : G::kSize1_0)) {
        return kSize;
    }
    // Type 0 is accepted, and direction must be 0 or 1.
    return d.r.h16_or0(G::kChannelType) <= L::kMaxChannelType && d.r.h16_or0(G::kDirection) <= 1 ? kOk
                                                                                                 : kData;
}

conmon_ipc_status_t subscribe(Datagram &d)
{
    namespace S = L::subscribe_request;
    if (d.request()) {
        const size_t name_at = d.v11() ? S::kName1_1 : S::kName1_0;
        // Longer than the fields before the name and an empty name's terminator.
        if (d.size <= name_at + 1) {
            return kSize;
        }
        if (!channel_type_in_range(d.r.h16_or0(S::kChannelType)) || !name_ends(d.r, name_at)) {
            return kData;
        }
        return kOk;
    }
    if (d.response()) {
        // Only a SUBSCRIBE response can carry a subscription list. One that ends at the head is
        // complete, as is any UNSUBSCRIBE response.
        if (d.opcode == CONMON_IPC_OP_SUBSCRIBE && d.size > L::head::kEnd) {
            return subscriptions_room(d);
        }
        return kOk;
    }
    return kStatus;
}

conmon_ipc_status_t send_message(Datagram &d)
{
    namespace S = L::send_message;
    // This minimum covers the ordinary layout and guarantees that the channel type can be read;
    // the longer control layout is tested separately below.
    if (d.below(S::kCarried + CONMON_MESSAGE_HEAD_SIZE)) {
        return kSize;
    }
    uint16_t ct = d.r.h16_or0(S::kChannelType);
    if (ct != CONMON_CHANNEL_TYPE_CONTROL) {
        return ct <= L::kMaxChannelType ? carried_check(d, S::kCarried) : kData;
    }
    // Control messages carry a timeout and device name first, so their carried head starts at 52.
    // A failure here counts as bad data, not as a size error.
    if (!name_ends(d.r, S::kDeviceName) || d.below(S::kControlCarried + CONMON_MESSAGE_HEAD_SIZE)) {
        return kData;
    }
    return carried_check(d, S::kControlCarried);
}

conmon_ipc_status_t send_monitoring_message(Datagram &d)
{
    namespace M = L::send_monitoring_message;
    if (d.below(M::kCarried + CONMON_MESSAGE_HEAD_SIZE)) {
        return kSize;
    }
    return channel_type_in_range(d.r.h16_or0(M::kChannelType)) ? carried_check(d, M::kCarried) : kData;
}

conmon_ipc_status_t networks_changed(Datagram &d)
{
    namespace N = L::networks_changed;
    if (!d.v12()) {
        if (d.below(N::kFirst1_0)) {
            return kSize;
        }
        return d.exactly(N::kFirst1_0, L::network_1_0::kSize, N::kNum1_0) ? kOk : kData;
    }
    // The 6-byte array info starts at offset 10, so records begin at 16. Only its count is used
    // here; the record size is taken as 36, and two networks make 16 + 36 * 2 = 88 bytes.
    if (d.below(N::kFirst1_2)) {
        return kSize;
    }
    return d.exactly(N::kFirst1_2, L::network_1_2::kSize, N::kNetworks1_2 + L::array_info::kNum) ? kOk
                                                                                                 : kData;
}

conmon_ipc_status_t channel_message(Datagram &d)
{
    namespace C = L::channel_message;
    // The named form has a 32-byte source name before the carried message, so both the minimum and
    // the carried check must use the same offset.
    size_t at = d.opcode == CONMON_IPC_OP_NAMED_CHANNEL_MESSAGE ? C::kNamedCarried : C::kCarried;
    if (d.below(at + CONMON_MESSAGE_HEAD_SIZE)) {
        return kSize;
    }
    /* Type and direction index the receiver's 9 x 2 handler table. */
    if (d.r.h16_or0(C::kChannelType) >= CONMON_NUM_CHANNELS ||
        d.r.h16_or0(C::kDirection) >= CONMON_NUM_CHANNEL_DIRECTIONS) {
        return kData;
    }
    return carried_check(d, at);
}

conmon_ipc_status_t legacy_metering_addresses(Datagram &d)
{
    namespace G = L::legacy_metering_addresses;
    if (d.below(G::kFirst)) {
        return kSize;
    }
    // Both counts are widened to size_t before the multiplication. Two records and three addresses
    // must give exactly 20 + 16 * 2 + 8 * 3 = 76 bytes.
    size_t records = d.r.h16_or0(G::kNumSubscriptions), addresses = d.r.h16_or0(G::kNumAddresses);
    return d.size == G::kFirst + L::legacy_record::kSize * records + L::legacy_record::kAddress * addresses
               ? kOk
               : kData;
}

struct OpcodeRule {
    conmon_ipc_opcode_t opcode;
    Rule rule;
};

// The list of opcodes the receiver accepts: one without a row ends in kNotsupported, so a new
// opcode needs a rule here even if it has nothing to check. The first match is used.
constexpr OpcodeRule kRules[] = {
    {CONMON_IPC_OP_NULL, valid},
    {CONMON_IPC_OP_DISCONNECT, valid},
    {CONMON_IPC_OP_ENABLE_TX_METERING, valid},
    {CONMON_IPC_OP_DISABLE_TX_METERING, valid},
    {CONMON_IPC_OP_CLEAR_REMOTE, valid},
    {CONMON_IPC_OP_CONNECT, connect},
    {CONMON_IPC_OP_SET_TARVO_DEVICE_NAME, at_least<L::device_name::kSize>},
    {CONMON_IPC_OP_TARVO_DEVICE_NAME_CHANGED, at_least<L::device_name::kSize>},
    {CONMON_IPC_OP_SET_REMOTE_CONTROL_ALLOWED, at_least<L::remote_control_allowed::kSize>},
    {CONMON_IPC_OP_DNS_DOMAIN_NAME_CHANGED, at_least<L::dns_domain_name::kSize>},
    {CONMON_IPC_OP_REGISTER, request_checked<register_request>},
    {CONMON_IPC_OP_DEREGISTER, request_checked<register_request>},
    {CONMON_IPC_OP_SUBSCRIBE, subscribe},
    {CONMON_IPC_OP_UNSUBSCRIBE, subscribe},
    {CONMON_IPC_OP_SEND_MESSAGE, request_checked<send_message>},
    {CONMON_IPC_OP_SEND_MONITORING_MESSAGE_FLAGS, request_checked<send_monitoring_message>},
    {CONMON_IPC_OP_NETWORKS_CHANGED, event_only<networks_changed>},
    {CONMON_IPC_OP_CHANNEL_MESSAGE, event_only<channel_message>},
    {CONMON_IPC_OP_NAMED_CHANNEL_MESSAGE, event_only<channel_message>},
    {CONMON_IPC_OP_LEGACY_METERING_ADDRESSES, event_only<legacy_metering_addresses>},
    {CONMON_IPC_OP_SUBSCRIPTIONS_CHANGED, event_only<subscriptions_room>},
};

// Row 0 is the name for value 0, and it is returned without looking at its id. The scan starts at
// the next row and ends at a null name, which each map must therefore have. A value not found
// gives null, and callers must handle that.
const char *map_text(const conmon_uint16_map_t *map, uint16_t value)
{
    if (value == 0) {
        return map[0].name;
    }
    for (const conmon_uint16_map_t *row = map + 1; row->name != nullptr; ++row) {
        if (row->id == value) {
            return row->name;
        }
    }
    return nullptr;
}

} // namespace

extern "C" {

conmon_ipc_status_t conmon_ipc_validate(const conmon_ipc_message_t *msg, size_t size)
{
    // Comes before the head is read: the getters below need a complete head, and the size must fit
    // the message buffer.
    if (msg == nullptr || size < L::head::kEnd || size > sizeof msg->data) {
        return kSize;
    }
    uint16_t version = conmon_ipc_message_get_version(msg);
    // Only the top four bits, the major version, must be 1: 0x1fff passes and 0x2000 does not.
    if ((version >> 12) != 1) {
        return kVersion;
    }
    // The size stated in the head must equal the received size, so the rules can work with either
    // one.
    if (conmon_ipc_message_get_size(msg) != size) {
        return kSize;
    }
    uint16_t status = conmon_ipc_message_get_status_and_flags(msg) & CONMON_IPC_STATUS_CODE_MASK;
    // Error replies are accepted on the head alone, before the opcode lookup, so even one with an
    // unknown opcode passes.
    if (status > CONMON_IPC_SC_EVENT) {
        return kOk;
    }
    Reader r(msg);
    Datagram d{r, size, version, conmon_ipc_message_get_opcode(msg), status};
    for (const OpcodeRule &row : kRules) {
        if (row.opcode == d.opcode) {
            return row.rule(d);
        }
    }
    return kNotsupported;
}

// Flag bits are masked off first, so a status taken straight from a head can be passed. Several
// codes share one error, so the original code cannot always be recovered.
kvo_error_t conmon_ipc_status_to_error(uint16_t status)
{
    switch (status & CONMON_IPC_STATUS_CODE_MASK) {
    case CONMON_IPC_SC_REQUEST:
    case CONMON_IPC_SC_RESPONSE:
    case CONMON_IPC_SC_EVENT:
        return KVO_SUCCESS;
    case CONMON_IPC_SC_ERR_VERSION:
        return KVO_ERR_VERSION;
    case CONMON_IPC_SC_ERR_SIZE:
    case CONMON_IPC_SC_ERR_OPCODE:
    case CONMON_IPC_SC_ERR_STATUS:
    case CONMON_IPC_SC_ERR_DATA:
        return KVO_ERR_INVALIDDATA;
    case CONMON_IPC_SC_ERR_NOTSUPPORTED:
        return KVO_ERR_NOTSUPPORTED;
    case CONMON_IPC_SC_ERR_TIMEDOUT:
        return KVO_ERR_TIMEDOUT;
    case CONMON_IPC_SC_ERR_STATE:
        return KVO_ERR_INVALIDSTATE;
    case CONMON_IPC_SC_ERR_NOBUFS:
        return KVO_ERR_NOBUFS;
    case CONMON_IPC_SC_ERR_NOTFOUND:
        return KVO_ERR_NOTFOUND;
    default:
        return KVO_ERR_SYSTEM;
    }
}

// The caller chooses the success code, as success may have to become a request, response or event
// status. This is not an exact inverse of conmon_ipc_status_to_error: KVO_ERR_INVALIDPARAMETER
// becomes CONMON_IPC_SC_ERR_DATA, which maps back to KVO_ERR_INVALIDDATA.
conmon_ipc_status_t conmon_ipc_status_from_error(kvo_error_t error, conmon_ipc_status_t status_if_success)
{
    switch (error) {
    case KVO_SUCCESS:
        return status_if_success;
    case KVO_ERR_INVALIDPARAMETER:
    case KVO_ERR_INVALIDDATA:
        return CONMON_IPC_SC_ERR_DATA;
    case KVO_ERR_INVALIDSTATE:
        return CONMON_IPC_SC_ERR_STATE;
    case KVO_ERR_NOTSUPPORTED:
        return CONMON_IPC_SC_ERR_NOTSUPPORTED;
    case KVO_ERR_TIMEDOUT:
        return CONMON_IPC_SC_ERR_TIMEDOUT;
    case KVO_ERR_NOTFOUND:
        return CONMON_IPC_SC_ERR_NOTFOUND;
    case KVO_ERR_NOBUFS:
        return CONMON_IPC_SC_ERR_NOBUFS;
    default:
        return CONMON_IPC_SC_ERR_INTERNAL;
    }
}

const char *conmon_ipc_status_to_string(uint16_t status)
{
    return map_text(CONMON_IPC_STATUS_MAP, status & CONMON_IPC_STATUS_CODE_MASK);
}

const char *conmon_ipc_opcode_to_string(conmon_ipc_opcode_t opcode)
{
    return map_text(CONMON_IPC_OPCODE_MAP, opcode);
}

} // extern "C"
