// The status-message table, its dispatcher and the parsers that copy the status messages of a
// device into the device record's status caches.
//
// Bodies are read through the vendor accessors, which never read outside the 1448-byte body. What
// arrived may be shorter: the dispatcher hands the parsers a copy zeroed past the received size,
// so fields beyond it read as absent, and the parsers keep every record and count a body declares
// within that size.
#include "qelvo_tarvo_conmon_kvo_print_msg.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "conmon.h"
#include "kvo_byteorder.h"
#include "log4cpp_wrap.h"
#include "qelvo_tarvo_error.h"

namespace {

// The dispatcher drops a body shorter than this, because the message type it looks up is read from
// the head.
constexpr size_t kHeadSize = CONMON_MORVESSA_MESSAGE_HEAD_SIZE;
// A CLOCKING_STATUS longer than this carries the port list.
constexpr uint16_t kClockingPortListAbove = 89;
// Size of a ValueList text with its terminator, so 1023 characters of values and commas fit. With
// five-digit rates that is 170 whole values (170 x 6 - 1 = 1019 characters) before the cut.
constexpr size_t kValueListText = 1024;

// A record of n bytes the caller holds lies wholly inside the received part of the body.
bool within(const conmon_message_body_t *body, uint16_t size, const void *record, size_t n)
{
    // Accessors answer null for a record they do not find, so null counts as not received and
    // callers need no test of their own.
    if (record == nullptr) {
        return false;
    }
    // The offset is unsigned, so a record in front of the body gives a huge value and fails the
    // first test. That test must come first, since it keeps size - off from wrapping. With size
    // 100 and n 16, offset 84 passes (16 <= 16) and offset 88 fails (16 > 12).
    const auto off = static_cast<uintptr_t>(static_cast<const uint8_t *>(record) - body->data);
    return off <= size && n <= static_cast<size_t>(size) - off;
}

// A terminated text built in a caller's buffer without printf: the parsers run for every status
// message. What does not fit is cut off; the buffer stays terminated.
class Text {
public:
    // The buffer is emptied at once, so building a Text over a field discards what the field held.
    // A size of 0 is allowed and writes nothing.
    Text(char *buf, size_t size) : buf_(buf), size_(size)
    {
        if (size_ != 0) {
            buf_[0] = '\0';
        }
    }
    // Appends nothing unless all n characters fit.
    bool fits(size_t n) const { return len_ + n < size_; }
    // Appends up to n characters and cuts at the end of the buffer; the other appending methods
    // end up here, so this is the one place that keeps the length below the size.
    Text &chars(const char *s, size_t n)
    {
        // The strict comparison keeps one byte for the terminator. With size 16 and 12 characters
        // written, a request for 4 is cut to 3. The inner test covers a size of 0, where size_ -
        // len_ - 1 would wrap to a huge count.
        n = len_ + n < size_ ? n : (size_ > len_ ? size_ - len_ - 1 : 0);
        std::memcpy(buf_ + len_, s, n);
        len_ += n;
        if (size_ != 0) {
            buf_[len_] = '\0';
        }
        return *this;
    }
    // A null text appends nothing and the chain goes on, so names that may be missing can be
    // passed directly.
    Text &str(const char *s) { return s != nullptr ? chars(s, std::strlen(s)) : *this; }
    // Division yields the lowest digit first, so the digits are filled from the end of the array:
    // 407 stores 7, then 0, then 4 in front of them. Twenty places hold the largest 64-bit value.
    Text &dec(uint64_t v)
    {
        char digits[20];
        size_t n = 0;
        // The test stands at the end so that 0 still yields one digit.
        do {
            digits[sizeof digits - ++n] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        return chars(digits + sizeof digits - n, n);
    }
    // s left-aligned in a column of width characters.
    Text &column(const char *s, size_t width)
    {
        // Only padding is added: a text longer than the column is written whole and shifts what
        // follows, as printf does with a width. Unlike str, this method needs a non-null s,
        // because its length is taken below.
        str(s);
        for (size_t n = std::strlen(s); n < width; n++) {
            chars(" ", 1);
        }
        return *this;
    }
    // High half first, in lower case: 0xA7 becomes "a7". Callers that must not split the pair ask
    // fits beforehand.
    Text &hex2(uint8_t b)
    {
        static const char kHex[] = "0123456789abcdef";
        const char two[2] = {kHex[b >> 4], kHex[b & 0xF]};
        return chars(two, 2);
    }
    Text &hex(const uint8_t *bytes, size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            hex2(bytes[i]);
        }
        return *this;
    }
    size_t len() const { return len_; }

private:
    // Borrowed from the caller, and must outlive this object.
    char *buf_;
    // Whole size of the buffer, terminator included.
    size_t size_;
    // Characters written so far. For a non-empty buffer this stays below size_, and buf_[len_] is
    // the terminator.
    size_t len_ = 0;
};

// How many of a list's count u32 values arrived. The body's size accessor gives the list's offset
// plus 4 x count (in 16 bits, so the offset is recovered exactly from it).
uint16_t received_count(uint16_t count, uint16_t declared_size, uint16_t body_size)
{
    // With a count of 20 and a declared size of 100 the list starts at 100 - 80 = 20. A size that
    // overflowed 16 bits works too: offset 24 and count 16380 make 65544, stored as 8, and 8 -
    // 65520 taken modulo 65536 is 24 again.
    const auto offset = static_cast<uint16_t>(declared_size - 4u * count);
    // A list starting at or past the received end has no values. This return also keeps the
    // subtraction below from wrapping.
    if (offset >= body_size) {
        return 0;
    }
    // Rounds down, so a value of which only some bytes arrived is not counted. A list at offset 20
    // in a body of 60 bytes has room for (60 - 20) / 4 = 10 values.
    const size_t room = (static_cast<size_t>(body_size) - offset) / 4;
    return room < count ? static_cast<uint16_t>(room) : count;
}

// Overwrites the field and cuts the text to N - 1 characters; a null text leaves the field empty.
// The field is cleared before the text is read, so text must not point into it.
template <size_t N>
void set_text(char (&field)[N], const char *text)
{
    Text(field, N).str(text);
}

// Texts replaced only when they differ, so an unchanged text leaves the cache untouched.
template <size_t N>
void replace_text(char (&field)[N], const char *text)
{
    // A null text means the message lacks the item, and the cached text stays. The comparison ends
    // at N - 1 characters because no more can be stored; otherwise a text too long for the field
    // would look changed each time.
    if (text != nullptr && std::strncmp(field, text, N - 1) != 0) {
        set_text(field, text);
    }
}

// Writes "major.minor.bugfix" from one packed word, for example 0x04020105 as "4.2.261".
template <size_t N>
void set_version(char (&field)[N], uint32_t value)
{
    const tarvo_version_t v = tarvo_version_from_uint32_8_8_16(value);
    Text(field, N).dec(v.major).str(".").dec(v.minor).str(".").dec(v.bugfix);
}

// As set_version, for versions that come already split up and with a build number as fourth part.
template <size_t N>
void set_version_build(char (&field)[N], const tarvo_version_t &v, tarvo_version_build_t build)
{
    Text(field, N).dec(v.major).str(".").dec(v.minor).str(".").dec(v.bugfix).str(".").dec(build);
}

// A comma-separated list of values, cut when the text is full.
class ValueList {
public:
    void add(uint32_t value)
    {
        // The comma goes in front of each value but the first, so the text has no trailing comma.
        // When the buffer is full the last value may be cut within its digits, and later calls
        // change nothing.
        if (text_.len() != 0) {
            text_.str(",");
        }
        text_.dec(value);
    }
    const char *str() const { return buf_; }

private:
    char buf_[kValueListText];
    // Points into buf_ of this same object. A copied ValueList would go on writing into the buffer
    // of the original, so lists are used where they are declared.
    Text text_{buf_, sizeof buf_};
};

// Shows an eight-byte identifier both as hex and as text, since such ids may hold readable
// characters or plain binary.
void conmon_kvo_print_id64(const char *what, const tarvo_id64_t &id)
{
    char text[sizeof id.data + 1];
    for (size_t i = 0; i < sizeof id.data; i++) {
        const uint8_t c = id.data[i];
        // Bytes outside printable ASCII become dots, so control characters of a device do not
        // reach the terminal.
        text[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    text[sizeof id.data] = '\0';
    std::printf(">> %s=%02x%02x%02x%02x%02x%02x%02x%02x (%s)\n", what, id.data[0], id.data[1], id.data[2],
                id.data[3], id.data[4], id.data[5], id.data[6], id.data[7], text);
}

void conmon_kvo_print_upgrade_file_info(const conmon_morvessa_upgrade_source_file_t &file)
{
    // The address is copied byte by byte in memory order, without a swap, so the first octet must
    // be the first byte of addr_inet.
    uint8_t a[4];
    std::memcpy(a, &file.addr_inet, sizeof a);
    char address[16];
    ip_address_to_string(a, address, sizeof address);
    // The file name may be null, and safe_string stands in for it, because passing null for %s is
    // undefined.
    std::printf(">> file: protocol=%u address=%s port=%u name='%s' length=%" PRIu32 "\n",
                static_cast<unsigned>(file.protocol), address, static_cast<unsigned>(file.port),
                safe_string(file.filename), file.file_len);
}

const char *upgrade_state_name(uint32_t state)
{
    static const char *const names[] = {"None", "Get-file", "End-Done", "End-Fail", "Flash-write"};
    // The state comes from the device, so it is checked against the table before it is used as an
    // index.
    return state < sizeof names / sizeof names[0] ? names[state] : "???";
}

template <size_t N>
void set_address(char (&field)[N], uint32_t stored)
{
    // The bytes are taken in memory order, so the caller passes the address as the body stores it,
    // not converted to host order.
    uint8_t a[4];
    std::memcpy(a, &stored, sizeof a);
    char text[16];
    // Goes through replace_text, so a repeated status with the same address does not rewrite the
    // cached text.
    replace_text(field, ip_address_to_string(a, text, sizeof text));
}

// The status kind a message marks as received.
int32_t done_bit(uint16_t type)
{
    // The CONMON_MSG_* values are bit positions, not masks, hence the shifts. The dispatcher ORs
    // the result into s32DoneConmonFlag, so the 0 for other types changes nothing there.
    switch (type) {
    case CONMON_MORVESSA_MESSAGE_TYPE_INTERFACE_STATUS:
        return 1 << CONMON_MSG_INTERFACE;
    case CONMON_MORVESSA_MESSAGE_TYPE_VERSIONS_STATUS:
        return 1 << CONMON_MSG_VERSION;
    case CONMON_MORVESSA_MESSAGE_TYPE_MANF_VERSIONS_STATUS:
        return 1 << CONMON_MSG_MANFVERSION;
    case CONMON_MORVESSA_MESSAGE_TYPE_SRATE_STATUS:
        return 1 << CONMON_MSG_SRATE;
    case CONMON_MORVESSA_MESSAGE_TYPE_CLOCKING_STATUS:
        return 1 << CONMON_MSG_CLOCK;
    case CONMON_MORVESSA_MESSAGE_TYPE_ENC_STATUS:
        return 1 << CONMON_MSG_ENC;
    case CONMON_MORVESSA_MESSAGE_TYPE_LOCK_STATUS:
        return 1 << CONMON_MSG_LOCK;
    case CONMON_MORVESSA_MESSAGE_TYPE_AES67_STATUS:
        return 1 << CONMON_MSG_AES67;
    default:
        return 0;
    }
}

// One clock identity: PTPv2 when the message has it, else PTPv1.
template <size_t N>
void set_identity(char (&v2_field)[N], char (&v1_field)[N], const conmon_morvessa_v2_clock_uuid_t *v2,
                  const conmon_morvessa_clock_uuid_t *v1, const char *missing)
{
    // Only the field of the protocol found is written; the other field keeps its text. When the
    // message has neither identity, both fields stay as they were and only a line is printed.
    if (v2 != nullptr) {
        Text(v2_field, N).str("0x").hex(v2->data, sizeof v2->data);
    } else if (v1 != nullptr) {
        Text(v1_field, N).str("0x").hex(v1->data, sizeof v1->data);
    } else {
        std::printf(">> %s=???\n", missing);
    }
}

void clocking_ports(tarvo_dev_t *dev, const conmon_message_body_t *body, uint16_t body_size)
{
    clocking_status_t &c = dev->stClockStatus;
    uint8_t domain = 0;
    // Without a PTPv2 domain in the message the cached domain is set to 0 and not left at its
    // earlier value.
    c.domain_number =
        conmon_morvessa_clocking_status_get_v2_domain_number(body, &domain) == KVO_SUCCESS ? domain : 0;
    // Every slot is reset first, so a port that the new message no longer lists does not survive
    // from an earlier one. A slot still reading "N/A" afterwards had no usable record.
    for (auto &net : c.stClockPort) {
        for (auto &path : net) {
            for (clock_port_t &port : path) {
                port = clock_port_t{};
                set_text(port.azPortState, "N/A");
            }
        }
    }
    // The extension-3 records give each port its network; only as many as that block declares.
    const conmon_morvessa_clocking_status_ext3_data_t *ext3 =
        conmon_morvessa_clocking_status_get_ext3_data(body);
    // The count is read only when the whole block lies inside the received bytes. Otherwise it is
    // 0, and every port takes the default network below.
    const uint16_t ext3_ports = within(body, body_size, ext3, sizeof *ext3) ? kvo_load_be16(ext3->num_ports)
                                                                            : static_cast<uint16_t>(0);
    // This is only what the body claims; the loop ends earlier when the records run out.
    const uint16_t declared = conmon_morvessa_clocking_status_total_num_ports(body);
    uint16_t p = 0;
    for (; p < declared; p++) {
        const conmon_morvessa_port_status_ext2_t *rec =
            conmon_morvessa_port_status_ext2_get_port_at_index(body, p);
        // Ends the list instead of skipping, so p is left at the number of records that arrived in
        // full.
        if (!within(body, body_size, rec, sizeof *rec)) {
            break;
        }
        const uint8_t version = conmon_morvessa_clocking_status_get_port_ptp_version(body, rec);
        const uint8_t path = conmon_morvessa_clocking_status_get_port_path_type(body, rec);
        const uint16_t port_id = conmon_morvessa_clocking_status_get_port_id(body, rec);
        const uint8_t layer = conmon_morvessa_clocking_status_get_port_transport_layer(body, rec);
        const uint16_t state = conmon_morvessa_clocking_status_get_port_state(body, rec);
        // 0xFFFF marks a port without a known network. It stays when the port has no extension-3
        // record or that record did not arrive in full, and a record may also carry this value
        // itself.
        uint16_t network = 0xFFFF;
        if (p < ext3_ports) {
            const conmon_morvessa_port_status_ext3_t *r3 =
                conmon_morvessa_port_status_ext3_get_port_at_index(body, p);
            if (within(body, body_size, r3, sizeof *r3)) {
                network = conmon_morvessa_clocking_status_get_port_network_index(body, r3);
            }
        }
        // A port without a known network is filed under the first one, so messages without the
        // extension still fill the cache.
        if (network == 0xFFFF) {
            network = 0;
        }
        // The unicast delay request flag is looked at only for multicast ports; for other path
        // types the result is 0 whatever the record says.
        const uint32_t udelay = path == CONMON_MORVESSA_PORT_PATH_TYPE_MULTICAST &&
                                        conmon_morvessa_clocking_status_get_port_flag_unicast_delay_request(
                                            body, rec) == CONMON_MORVESSA_PORT_UDELAY_REQUEST_ENABLED
                                    ? 1
                                    : 0;
        // These limits protect the array index below: networks 0 and 1, path types 1 and 2, PTP
        // versions 1 and 2. A record outside them is not stored, yet it still counts in
        // total_ports.
        if (network >= 2 || path < 1 || path > 2 || version < 1 || version > 2) {
            continue;
        }
        // Path type and version start at 1, the array at 0. Network 1, path 1, version 2 goes to
        // [1][0][1], logged as secondary multicast v2. If two records name the same slot, the
        // later one wins.
        clock_port_t &port = c.stClockPort[network][path - 1][version - 1];
        set_text(port.azPortState, conmon_morvessa_port_state_string(state));
        port.port_id = port_id;
        port.layer = layer;
        port.udelay_req = udelay;
        QELVO_LOG(LOG4CPP_PRIO_INFO,
                  "[%s] : clock %s %s %s state [%s] portid [%d] layer [%d] udelay_req [%d]\n", dev->name,
                  network == 0 ? "primary" : "secondary", path == 1 ? "multicast" : "unicast",
                  version == 1 ? "v1" : "v2", port.azPortState, port_id, layer, static_cast<int>(udelay));
    }
    // The records that arrived, not the count the body claims.
    c.total_ports = p;
}

} // namespace

// clang-format off
const conmon_kvo_print_msg_t k_print_table_static[] = {
    {0x11, conmon_kvo_print_msg_interface_status, "INTERFACE_STATUS", "Interface_status"},
    {0x10, nullptr, "TOPOLOGY_CHANGE", nullptr},
    {0x14, nullptr, "SWITCH_VLAN_STATUS", nullptr},
    {0x20, conmon_kvo_print_msg_clocking_status, "CLOCKING_STATUS", nullptr},
    {0x21, nullptr, "CLOCKING_CONTROL", nullptr},
    {0x24, nullptr, "UNICAST_CLOCKING_STATUS", nullptr},
    {0x25, nullptr, "UNICAST_CLOCKING_QUERY", nullptr},
    {0x26, nullptr, "NAME_ID_STATUS", nullptr},
    {0x27, nullptr, "NAME_ID_CONTROL", nullptr},
    {0x22, nullptr, "MASTER_STATUS", nullptr},
    {0x23, nullptr, "MASTER_QUERY", nullptr},
    {0x62, nullptr, "IDENTIFY_STATUS", nullptr},
    {0x63, nullptr, "IDENTIFY_QUERY", nullptr},
    {0x80, conmon_kvo_print_msg_srate_status, "SRATE_STATUS", nullptr},
    {0x84, conmon_kvo_print_msg_srate_pullup_status, "SRATE_PULLUP_STATUS", nullptr},
    {0x82, conmon_kvo_print_msg_enc_status, "ENC_STATUS", nullptr},
    {0x86, nullptr, "AUDIO_INTERFACE_STATUS", nullptr},
    {0x102, conmon_kvo_print_msg_idset, "RX_CHANNEL_CHANGE", nullptr},
    {0x110, nullptr, "RX_CHANNEL_RX_ERROR", nullptr},
    {0x40, nullptr, "IFSTATS_STATUS", nullptr},
    {0x41, nullptr, "IFSTATS_QUERY", nullptr},
    {0x50, nullptr, "IGMP_VERS_STATUS", nullptr},
    {0x51, nullptr, "IGMP_VERS_CONTROL", nullptr},
    {0x60, conmon_kvo_print_msg_versions_status, "VERSIONS_STATUS", nullptr},
    {0x61, nullptr, "VERSIONS_QUERY", nullptr},
    {0x75, nullptr, "UPGRADE_V3_CONTROL", nullptr},
    {0x70, conmon_kvo_print_msg_upgrade_status, "UPGRADE_STATUS", nullptr},
    {0x78, conmon_kvo_print_msg_clear_config, "CLEAR_CONFIG_STATUS", nullptr},
    {0x73, nullptr, "CONFIG_STATUS", nullptr},
    {0x90, nullptr, "SYS_RESET", nullptr},
    {0xA0, nullptr, "ZEK_BOARD_STATUS", nullptr},
    {0xA1, nullptr, "ZEK_BOARD_CONTROL", nullptr},
    {0xB0, nullptr, "ACCESS_STATUS", nullptr},
    {0xB1, nullptr, "ACCESS_CONTROL", nullptr},
    {0xC0, conmon_kvo_print_msg_manf_versions_status, "MANF_VERSIONS_STATUS", nullptr},
    {0xC1, nullptr, "MANF_VERSIONS_QUERY", nullptr},
    {0x101, nullptr, "TX_CHANNEL_CHANGE", nullptr},
    {0x103, nullptr, "TX_LABEL_CHANGE", nullptr},
    {0x10C, conmon_kvo_print_msg_idset, "TX_CHANNEL_ADVERT_CHANGE", nullptr},
    {0x105, conmon_kvo_print_msg_idset, "RX_FLOW_CHANGE", nullptr},
    {0x104, conmon_kvo_print_msg_idset, "TX_FLOW_CHANGE", nullptr},
    {0x10D, conmon_kvo_print_msg_idset, "TX_FLOW_ADVERT_CHANGE", nullptr},
    {0x106, nullptr, "PROPERTY_CHANGE", nullptr},
    {0x108, nullptr, "RX_FLOW_ERROR_CHANGE", nullptr},
    {0x109, nullptr, "TX_SIGNAL_REFLEVEL_CHANGE", nullptr},
    {0x10A, nullptr, "RX_SIGNAL_REFLEVEL_CHANGE", nullptr},
    {0x100, conmon_kvo_print_msg_routing_ready, "ROUTING_READY", nullptr},
    {0x112, nullptr, "RX_ERROR_THRES_STATUS", nullptr},
    {0x113, nullptr, "RX_ERROR_THRES_CONTROL", nullptr},
    {0x120, nullptr, "ROUTING_DEVICE_CHANGE", nullptr},
    {0xE0, nullptr, "METERING_STATUS", nullptr},
    {0xD0, nullptr, "LED_STATUS", nullptr},
    {0xD1, nullptr, "LED_QUERY", nullptr},
    {0xF0, nullptr, "SERIAL_PORT_STATUS", nullptr},
    {0xF1, nullptr, "SERIAL_PORT_CONTROL", nullptr},
    {0x1000, nullptr, "HAREMOTE_STATUS", nullptr},
    {0x1004, nullptr, "HARDMOTE_STATS_STATUS", nullptr},
    {0x130, nullptr, "TARVO_READY", nullptr},
    {0x131, nullptr, "TARVO_READY_QUERY", nullptr},
    {0x28, nullptr, "PTP_LOGGING_STATUS", nullptr},
    {0x92, conmon_kvo_print_msg_sys_reset_status, "SYS_RESET_STATUS", nullptr},
    {0x141, nullptr, "GPIO_STATUS", nullptr},
    {0x1007, conmon_kvo_print_msg_aes67_status, "AES67_STATUS", nullptr},
    {0x1009, conmon_kvo_print_msg_lock_status, "LOCK_STATUS", nullptr},
    {0x100C, nullptr, "TX_CHANNEL_LABEL_CHANGE", nullptr},
    {0x100E, nullptr, "PLUGIN_STATUS", nullptr},
    {0, nullptr, nullptr, nullptr},
};
// clang-format on

const conmon_kvo_print_msg_t *info_for_type(uint16_t type)
{
    // The table is not sorted by type, so it is searched from the start until the row with a null
    // name, which has to stay last. Rows without a parser are found as well, which lets the
    // dispatcher name their messages.
    for (const conmon_kvo_print_msg_t *row = k_print_table_static; row->msgtypename != nullptr; row++) {
        if (row->type == type) {
            return row;
        }
    }
    return nullptr;
}

// Reports one message on stdout and, for a known device, in the log as well.
void print_msg_name(const tarvo_dev_t *dev, const char *name, uint16_t)
{
    // Without a device there is no name to show, so the line carries neither time nor device and
    // nothing is logged.
    if (dev == nullptr) {
        std::printf("message %s\n", name);
        return;
    }
    const long long ms = static_cast<long long>(qelvo_get_time_ms());
    // "[%lldMS] message [%s] %*s: %s\n" with width -16, put together without printf: it is
    // printed for every status message.
    char line[256];
    // The text is cut at 255 characters if the device names are very long.
    Text(line, sizeof line)
        .str("[")
        .dec(static_cast<uint64_t>(ms))
        .str("MS] message [")
        .str(dev->defname)
        .str("] ")
        .column(dev->name, 16)
        .str(": ")
        .str(name)
        .str("\n");
    std::fputs(line, stdout);
    // Messages of this one unknown type appear on stdout but are kept out of the log. The text
    // must match character for character what conmon_kvo_print_msg builds for an unknown type, so
    // a change of the format there has to be repeated here.
    if (std::strcmp(name, "(Unknown message type 0x1010)") != 0) {
        QELVO_LOG(LOG4CPP_PRIO_INFO, "[%lld] message [%s] : %s\n", ms, dev->name, name);
    }
}

// Entry point for a received body: it names the message, marks its kind as received and runs the
// parser from the table. It returns 1 only when a parser ran; too short, unknown or merely named
// messages give 0.
int conmon_kvo_print_msg(tarvo_dev_t *dev, const conmon_message_body_t *body, uint16_t body_size)
{
    // Nothing is printed for such a body, because its type cannot be read.
    if (body == nullptr || body_size < kHeadSize) {
        return 0;
    }
    // Limits the copy below to the size of a body. The parsers get this reduced size too, so their
    // checks agree with what was copied.
    if (body_size > CONMON_MESSAGE_MAX_BODY_SIZE) {
        body_size = CONMON_MESSAGE_MAX_BODY_SIZE;
    }
    // What lies past the received size is not the message's: the parsers see zeros there.
    conmon_message_body_t received;
    std::memcpy(received.data, body->data, body_size);
    // For 200 received bytes, everything from byte 200 on becomes zero; for a full body the length
    // is 0. Without this the accessors would read leftover stack contents as fields.
    std::memset(received.data + body_size, 0, sizeof received.data - body_size);

    const uint16_t type = conmon_morvessa_message_get_type(&received);
    const conmon_kvo_print_msg_t *row = info_for_type(type);
    if (row == nullptr) {
        // An unknown type without a device is passed over silently.
        if (dev != nullptr) {
            // The finished text has 29 characters, so 40 bytes suffice.
            char name[40];
            std::snprintf(name, sizeof name, "(Unknown message type 0x%04x)", type);
            print_msg_name(dev, name, type);
        }
        return 0;
    }
    print_msg_name(dev, row->msgtypename, type);
    // From here on a device is needed. The parsers rely on this return and use dev without a test.
    if (dev == nullptr) {
        return 0;
    }
    // Set before the parser runs, and also for a row without one. The bit says that a message of
    // this kind came, not that its content was usable.
    dev->s32DoneConmonFlag |= done_bit(type);
    if (row->print == nullptr) {
        return 0;
    }
    row->print(dev, &received, body_size);
    return 1;
}

// ---- Parsers ----

void conmon_kvo_print_msg_interface_status(tarvo_dev_t *dev, const conmon_message_body_t *body,
                                           uint16_t body_size)
{
    intf_status_t &st = dev->stIntfStatus;
    const uint16_t count = conmon_morvessa_interface_status_num_interfaces(body);
    // The count is cached as the device declares it, even though only the first two interfaces are
    // copied below.
    st.u32InterfaceNum = count;
    st.u32InterfaceMode = conmon_morvessa_interface_status_get_mode(body);
    st.u32flags = conmon_morvessa_interface_status_get_flags(body);
    QELVO_LOG(LOG4CPP_PRIO_INFO, "[%s] : interface num [%x] mode [%x] flags [%x]\n", dev->name,
              st.u32InterfaceNum, st.u32InterfaceMode, st.u32flags);
    for (uint16_t p = 0; p < 2 && p < count; p++) {
        const conmon_morvessa_interface_t *iface =
            conmon_morvessa_interface_status_interface_at_index(body, p);
        // Skips only this interface, whose cached record keeps its earlier values; the next one is
        // still tried.
        if (!within(body, body_size, iface, sizeof *iface)) {
            QELVO_LOG(LOG4CPP_PRIO_WARN, "[%s] : interface [%d] NULL\n", dev->name, p);
            continue;
        }
        tarvo_network_status_t &net = st.stNet[p];
        replace_text(net.azDomainName,
                     conmon_morvessa_interface_status_get_domain_name(iface, body, body_size));
        net.u32InterFaceFlags = conmon_morvessa_interface_get_flags(iface, body);
        // An interface that is down is cached with speed 0, whatever speed the message gives.
        net.s32LinkSpeed = (net.u32InterFaceFlags & CONMON_MORVESSA_INTERFACE_FLAG_UP) != 0
                               ? static_cast<int32_t>(conmon_morvessa_interface_get_link_speed(iface, body))
                               : 0;
        // Twelve hex digits and the terminator. It starts empty, so an interface without a MAC
        // address clears the cached one instead of keeping an old address.
        char mac[13] = "";
        if (const uint8_t *m = conmon_morvessa_interface_get_mac_address(iface, body)) {
            Text(mac, sizeof mac).hex(m, 6);
        }
        replace_text(net.azMAC, mac);
        set_address(net.azIP, conmon_morvessa_interface_get_ip_address(iface, body));
        set_address(net.azNetMask, conmon_morvessa_interface_get_netmask(iface, body));
        set_address(net.azDns, conmon_morvessa_interface_get_dns_server(iface, body));
        set_address(net.azGateWay, conmon_morvessa_interface_get_gateway(iface, body));
        QELVO_LOG(
            LOG4CPP_PRIO_INFO,
            "[%s] : NET [%d] MAC [%s] IP [%s] MASK [%s] GW [%s] DNS [%s] SPEED [%d] FLAGS [%x] DOMAIN [%s]\n",
            dev->name, p, net.azMAC, net.azIP, net.azNetMask, net.azGateWay, net.azDns, net.s32LinkSpeed,
            net.u32InterFaceFlags, net.azDomainName);
    }
    dev->bGetMac = 1;
}

void conmon_kvo_print_msg_versions_status(tarvo_dev_t *dev, const conmon_message_body_t *body,
                                          uint16_t body_size)
{
    versions_t &v = dev->stVer;
    // The packed versions are turned into text here, and so are the software and firmware versions
    // further down, which carry a build number in addition.
    set_version(v.azAPIVer, conmon_morvessa_versions_status_get_tarvo_api_version(body));
    set_version(v.azUbootVer, conmon_morvessa_versions_status_get_uboot_version(body));
    set_text(v.azUpgradeVer,
             upgrade_version_to_string(conmon_morvessa_versions_status_get_upgrade_version(body)));
    v.u32Cap = conmon_morvessa_versions_status_get_capability_flags(body);
    // CLEAR_CONFIG_STATUS writes this field too, so it holds the answer of whichever message came
    // last.
    dev->u32ClearConfigSupport = (v.u32Cap & CONMON_MORVESSA_CAPABILITY_CAN_CLEAR_CONFIG) != 0 ? 1 : 0;
    v.icap = conmon_morvessa_versions_status_infer_all_capability_flags(body);
    v.rocap = conmon_morvessa_versions_status_get_readonly_capability_flags(body);
    v.preferred_link_speed = conmon_morvessa_versions_status_get_preferred_link_speed(body);
    v.monitoring_flags = conmon_morvessa_versions_status_get_pello_monitoring_flags(body);
    v.cap1 = conmon_morvessa_versions_status_get_capability1_flags(body);
    // Support counts if the flag is among the declared capabilities or among the inferred ones;
    // either is enough.
    v.bAes67Spt = ((v.u32Cap | v.icap) & CONMON_MORVESSA_CAPABILITY_SUPPORTS_AES67) != 0 ? 1 : 0;
    // Without a model id in the message the cached one stays.
    if (const conmon_morvessa_model_id_t *id = conmon_morvessa_versions_status_get_tarvo_model_id(body)) {
        conmon_morvessa_model_id_to_string(id, v.azModelId, sizeof v.azModelId);
    }
    // get_utf8 appends to what the field holds, so without this line each repeated status would
    // lengthen the name.
    v.azTarvoModelName[0] = '\0';
    get_utf8(conmon_morvessa_versions_status_get_tarvo_model_name(body), v.azTarvoModelName,
             sizeof v.azTarvoModelName);
    v.device_status = conmon_morvessa_versions_status_get_device_status(body);
    v.clock_protocols = conmon_morvessa_versions_status_get_clock_protocols(body);
    tarvo_version_t ver{};
    tarvo_version_build_t build = 0;
    conmon_morvessa_versions_status_get_tarvo_software_version_build(body, &ver, &build);
    // The text must be built before the next call, which reuses ver and build for the firmware
    // version.
    set_version_build(v.azTarvoSwVer, ver, build);
    conmon_morvessa_versions_status_get_tarvo_firmware_version_build(body, &ver, &build);
    set_version_build(v.azTarvoFwVer, ver, build);
    QELVO_LOG(LOG4CPP_PRIO_INFO,
              "[%s] : version api [%s] uboot [%s] upgrade [%s] cap [%x] cap1 [%x] icap [%x] rocap [%x]\n",
              dev->name, v.azAPIVer, v.azUbootVer, v.azUpgradeVer, v.u32Cap, v.cap1, v.icap, v.rocap);
    QELVO_LOG(
        LOG4CPP_PRIO_INFO,
        "[%s] : version preferred_link_speed [%d] monitoring_flags [%x] model_id [%s] model_name [%s]\n",
        dev->name, static_cast<int>(v.preferred_link_speed), v.monitoring_flags, v.azModelId,
        v.azTarvoModelName);
    QELVO_LOG(LOG4CPP_PRIO_INFO, "[%s] : version status [%x] clock_protocols [%x] swver [%s] fwver [%s]\n",
              dev->name, v.device_status, v.clock_protocols, v.azTarvoSwVer, v.azTarvoFwVer);
    // The list of plugin ids is read only from messages with a version above 0x0730; 0x0730 itself
    // is left out. The ids are printed and not cached.
    if (conmon_morvessa_message_get_version(body) > 0x0730) {
        const uint16_t ids = conmon_morvessa_versions_status_get_num_web_plugin_ids(body);
        std::printf(">> num_web_plugin_ids=%u\n", static_cast<unsigned>(ids));
        for (uint16_t i = 0; i < ids; i++) {
            const conmon_web_plugin_id_str_t *id = nullptr;
            // The first id that is missing or not wholly received ends the list, so a large
            // declared count does not keep the loop running.
            if (conmon_morvessa_versions_status_get_web_plugin_id(body, i, &id) != KVO_SUCCESS ||
                !within(body, body_size, id, sizeof *id)) {
                break;
            }
            std::printf(">> web_plugin_id[%u]=%s\n", static_cast<unsigned>(i), id->d);
        }
    }
}

void conmon_kvo_print_msg_manf_versions_status(tarvo_dev_t *dev, const conmon_message_body_t *body, uint16_t)
{
    manf_versions_t &m = dev->stManfVer;
    // Scratch space shared by the id conversions below. Each result is copied into the cache
    // before the next conversion overwrites it.
    char text[40];
    // An item with a null accessor result keeps its cached value; this holds for the ids, the
    // names and the version string. Capabilities and numeric versions are overwritten by every
    // message.
    if (const conmon_vendor_id_t *id = conmon_morvessa_manf_versions_status_get_manufacturer(body)) {
        replace_text(m.azManfID, conmon_vendor_id_to_string(id, text, sizeof text));
    }
    if (const char *name = conmon_morvessa_manf_versions_status_get_manufacturer_name(body)) {
        // Emptied because get_utf8 appends, and only when the message has a name, so a missing one
        // does not erase the cached name.
        m.azManfName[0] = '\0';
        get_utf8(name, m.azManfName, sizeof m.azManfName);
    }
    if (const conmon_morvessa_model_id_t *id = conmon_morvessa_manf_versions_status_get_model_id(body)) {
        replace_text(m.azManfModelID, conmon_morvessa_model_id_to_string(id, text, sizeof text));
    }
    if (const char *name = conmon_morvessa_manf_versions_status_get_model_name(body)) {
        // Cleared first, as the manufacturer name: a repeated message must not append to it.
        m.azManfModelName[0] = '\0';
        get_utf8(name, m.azManfModelName, sizeof m.azManfModelName);
    }
    if (const conmon_device_id_t *id = conmon_morvessa_manf_versions_status_get_serial_id(body)) {
        replace_text(m.azManfSerialID, conmon_device_id_to_string(id, text, sizeof text));
    }
    m.u32ManfCapabilities = conmon_morvessa_manf_versions_status_get_capabilities(body);
    if (const char *s = conmon_morvessa_manf_versions_status_get_model_version_string(body)) {
        // The field may fill its 32 bytes without a terminator.
        std::snprintf(m.azManfModelVerStr, sizeof m.azManfModelVerStr, "%.*s",
                      static_cast<int>(sizeof m.azManfModelVerStr - 1), s);
    }
    set_version(m.model_version, conmon_morvessa_manf_versions_status_get_model_version(body));
    tarvo_version_t ver{};
    tarvo_version_build_t build = 0;
    conmon_morvessa_manf_versions_status_get_software_version_build(body, &ver, &build);
    // Stored before ver and build are reused for the firmware version.
    set_version_build(m.azManfSwVer, ver, build);
    conmon_morvessa_manf_versions_status_get_firmware_version_build(body, &ver, &build);
    set_version_build(m.azManfFwVer, ver, build);
    QELVO_LOG(LOG4CPP_PRIO_INFO,
              "[%s] : manf id [%s] name [%s] modelid [%s] modelname [%s] serialid [%s] cap [%x]\n", dev->name,
              m.azManfID, m.azManfName, m.azManfModelID, m.azManfModelName, m.azManfSerialID,
              m.u32ManfCapabilities);
    QELVO_LOG(LOG4CPP_PRIO_INFO, "[%s] : manf modelverstr [%s] modelver [%s] swver [%s] fwver [%s]\n",
              dev->name, m.azManfModelVerStr, m.model_version, m.azManfSwVer, m.azManfFwVer);
}

void conmon_kvo_print_msg_clocking_status(tarvo_dev_t *dev, const conmon_message_body_t *body,
                                          uint16_t body_size)
{
    clocking_status_t &c = dev->stClockStatus;
    c.u32ClockCapabilities = conmon_morvessa_clocking_status_get_capabilities(body);
    // The capability bit forbids the preferred setting, so the cached value is its inverse: bit
    // set gives 0, bit clear gives 1.
    c.bPreferredSpt =
        (c.u32ClockCapabilities & CONMON_MORVESSA_CLOCK_CAPABILITY_FLAG_DISALLOW_PREFERRED) == 0 ? 1 : 0;
    set_text(c.azClkSrc,
             conmon_morvessa_clock_source_string(conmon_morvessa_clocking_status_get_clock_source(body)));
    set_text(c.azClkState,
             conmon_morvessa_clock_state_string(conmon_morvessa_clocking_status_get_clock_state(body)));
    set_text(c.azServoState,
             conmon_morvessa_servo_state_string(conmon_morvessa_clocking_status_get_servo_state(body)));
    c.u32ClkStratum = conmon_morvessa_clocking_status_get_clock_stratum(body);
    c.bclock_preferred = conmon_morvessa_clocking_status_is_clock_preferred(body) ? 1 : 0;
    // Compared with 0 so that the cache holds plain 0 or 1, whatever non-zero value the message
    // uses.
    c.unicast_delay_requests = conmon_morvessa_clocking_status_get_unicast_delay_requests(body) != 0;
    c.multicast_ports_enabled = conmon_morvessa_clocking_status_get_multicast_ports_enabled(body) != 0;
    c.slave_only_enabled = conmon_morvessa_clocking_status_get_slave_only_enabled(body) != 0;
    c.drift = conmon_morvessa_clocking_status_get_drift(body);
    c.max_drift = conmon_morvessa_clocking_status_get_max_drift(body);

    // The device's own clock, its master and the grandmaster are each decided separately, so one
    // message may fill PTPv2 fields for some and PTPv1 fields for others.
    set_identity(c.v2_uuid, c.uuid, conmon_morvessa_clocking_status_get_v2_uuid(body),
                 conmon_morvessa_clocking_status_get_uuid(body), "uuid");
    set_identity(c.v2_muuid, c.muuid, conmon_morvessa_clocking_status_get_v2_master_uuid(body),
                 conmon_morvessa_clocking_status_get_master_uuid(body), "master uuid");
    set_identity(c.v2_guuid, c.guuid, conmon_morvessa_clocking_status_get_v2_grandmaster_uuid(body),
                 conmon_morvessa_clocking_status_get_grandmaster_uuid(body), "grandmaster uuid");

    // Passed to the accessor as working space, so it has to live until replace_text has copied the
    // name.
    conmon_morvessa_subdomain_name_buf_t subdomain;
    replace_text(c.subdomain_name, conmon_morvessa_clocking_status_get_subdomain_name(body, subdomain));
    c.subdomain_index = conmon_morvessa_clocking_status_get_subdomain_index(body);
    c.mute_flags = conmon_morvessa_clocking_status_get_mute_flags(body);
    c.wc_state = conmon_morvessa_clocking_status_get_ext_wc_state(body);

    // The decision rests on the received size: 89 bytes carry no ports, 90 do. After a short
    // message the cached ports, their total and the domain number stay as the last long message
    // left them.
    if (body_size > kClockingPortListAbove) {
        clocking_ports(dev, body, body_size);
    }
}

namespace {

// SRATE_STATUS and ENC_STATUS: current value, the first 16 available values, the log line.
struct RateList {
    uint32_t current;
    // The number of values the message claims, which may be more than arrived.
    uint16_t declared;
    // Result of the body's size accessor, from which received_count works out where the list
    // starts.
    uint16_t size;
    // Reads the value at an index. The index must stay below the number of values that arrived.
    uint32_t (*value)(const conmon_message_body_t *, uint16_t);
    const char *what;
};

void store_rates(const tarvo_dev_t *dev, const conmon_message_body_t *body, uint16_t body_size,
                 const RateList &list, uint32_t &current, uint32_t &count,
                 uint32_t (&values)[QELVO_TARVO_MAX_RATES])
{
    // current, count and values are references into the device's cache, so the two callers share
    // this code while filling different records.
    current = list.current;
    const uint16_t arrived = received_count(list.declared, list.size, body_size);
    ValueList text;
    uint32_t stored = 0;
    // Runs over all values that arrived, not just those that fit the cache, so the log line shows
    // the rest too.
    for (uint16_t i = 0; i < arrived; i++) {
        const uint32_t v = list.value(body, i);
        // Once the cache is full, further values go only into the text. With 20 declared and 18
        // arrived, 16 are stored, 18 are listed and the log gives 20 as the number.
        if (stored < QELVO_TARVO_MAX_RATES) {
            values[stored++] = v;
        }
        text.add(v);
    }
    // Entries from this count on may still hold values of an earlier message, so readers must stop
    // at it.
    count = stored;
    QELVO_LOG(LOG4CPP_PRIO_INFO, "[%s] : available %s %d [%s]\n", dev->name, list.what, list.declared,
              text.str());
    // Tests the declared number, so a list that was cut off in transit is not reported as a device
    // without options.
    if (list.declared == 0) {
        std::printf(">> no options available\n");
    }
}

// Gives the encoding accessor the exact signature that RateList::value asks for; the sample rate
// accessor is used there directly.
uint32_t enc_value(const conmon_message_body_t *body, uint16_t index)
{
    return conmon_morvessa_enc_get_available(body, index);
}

} // namespace

void conmon_kvo_print_msg_srate_status(tarvo_dev_t *dev, const conmon_message_body_t *body,
                                       uint16_t body_size)
{
    srate_status_t &s = dev->stSrateStatus;
    // The initialisers are matched to the members of RateList by position, so both lists must keep
    // the same order.
    const RateList list{
        conmon_morvessa_srate_get_current(body), conmon_morvessa_srate_get_available_count(body),
        conmon_morvessa_srate_status_get_size(body), conmon_morvessa_srate_get_available, "srate"};
    store_rates(dev, body, body_size, list, s.u32SrateCurr, s.u32SrateAvailCount, s.u32SrateAvailable);
}

void conmon_kvo_print_msg_enc_status(tarvo_dev_t *dev, const conmon_message_body_t *body, uint16_t body_size)
{
    enc_status_t &e = dev->stEncStatus;
    const RateList list{conmon_morvessa_enc_get_current(body), conmon_morvessa_enc_get_available_count(body),
                        conmon_morvessa_enc_status_get_size(body), enc_value, "enc"};
    store_rates(dev, body, body_size, list, e.u32EncCurr, e.u32EncAvailCount, e.u32EncAvailable);
}

// Only prints: pull-up settings are not kept in the device record, which is why the device
// parameter has no name.
void conmon_kvo_print_msg_srate_pullup_status(tarvo_dev_t *, const conmon_message_body_t *body,
                                              uint16_t body_size)
{
    static const char *const modes[] = {"fixed", "reboot", "immediate"};
    const uint16_t mode = conmon_morvessa_srate_pullup_get_mode(body);
    // The longest text written here, "UNKNOWN(4294967295)", has 19 characters and fits.
    char a[24];
    char b[24];
    // The mode comes from the device, and the test keeps the index within the three names.
    std::printf(">> mode = %lu (%s)\n", static_cast<unsigned long>(mode), mode <= 2 ? modes[mode] : "???");
    std::printf(">> current value   = %s\n",
                srate_pullup_value_to_string(conmon_morvessa_srate_pullup_get_current(body), a, sizeof a));
    std::printf(">> value on reboot = %s\n",
                srate_pullup_value_to_string(conmon_morvessa_srate_pullup_get_new(body), b, sizeof b));
    std::printf(">> flags = 0x%04x of 0x%04x\n",
                static_cast<unsigned>(conmon_morvessa_srate_pullup_get_flags(body)),
                static_cast<unsigned>(conmon_morvessa_srate_pullup_get_flags_known(body)));
    const uint16_t count = received_count(conmon_morvessa_srate_pullup_get_available_count(body),
                                          conmon_morvessa_srate_pullup_status_get_size(body), body_size);
    std::printf(">> available values [%u]:", static_cast<unsigned>(count));
    for (uint16_t i = 0; i < count; i++) {
        // The buffer is reused for each value, which works because each text is printed before the
        // next one is made.
        std::printf(" %s", srate_pullup_value_to_string(conmon_morvessa_srate_pullup_get_available(body, i),
                                                        a, sizeof a));
    }
    std::printf("\n");
    conmon_morvessa_pullup_subdomain_buf_t subdomain;
    std::printf(">> subdomain='%s' \n",
                safe_string(conmon_morvessa_srate_pullup_get_subdomain(body, subdomain)));
}

// Shared by several change messages of the table. Each media record is a bit set of ids, printed
// as a list of numbers; nothing is stored in the device.
void conmon_kvo_print_msg_idset(tarvo_dev_t *, const conmon_message_body_t *body, uint16_t body_size)
{
    conmon_morvessa_id_set_media_read_t media{};
    const kvo_error_t rc = conmon_morvessa_id_set__get_media(body, body_size, &media);
    // KVO_ERR_DONE is accepted like success, and the loop below then handles whatever records
    // there are. Any other result ends the parser.
    if (rc != KVO_SUCCESS && rc != KVO_ERR_DONE) {
        std::printf(">> invalid id set\n");
        return;
    }
    const uint16_t records = conmon_morvessa_id_set__num_media_records(&media);
    for (uint16_t i = 0; i < records; i++) {
        conmon_morvessa_id_set_media_record_read_t record{};
        if (conmon_morvessa_id_set__media_record_at(&media, i, &record) != KVO_SUCCESS) {
            break;
        }
        uint32_t bytes = conmon_morvessa_id_set_media_record__num_elements(&record);
        const uint32_t received = body_size > 10 ? body_size - 10u : 0;
        // For a record without a record pointer the element count is limited by the received size:
        // with 30 bytes received, at most 20 elements are read. Other records keep the count the
        // accessor gives.
        if (record.record == nullptr && bytes > received) {
            bytes = received;
        }
        ValueList ids;
        for (uint32_t e = 0; e < bytes; e++) {
            const uint8_t set = conmon_morvessa_id_set_media_record__element_at_index(&record, e);
            // An empty byte ends the inner loop at once, which saves work on sparse sets.
            for (uint32_t bit = 0; set != 0 && bit < 8; bit++) {
                if ((set & (1u << bit)) != 0) {
                    // Ids start at 1, with the lowest bit of each byte first. Byte 2 with value
                    // 0x05 has bits 0 and 2 set and gives 8 x 2 + 0 + 1 = 17 and 19.
                    ids.add(8 * e + bit + 1);
                }
            }
        }
        std::printf(
            ">> media %u ids [%s]\n",
            static_cast<unsigned>(conmon_morvessa_id_set_media_record__media_type_no_validation(&record)),
            ids.str());
    }
}

void conmon_kvo_print_msg_upgrade_status(tarvo_dev_t *dev, const conmon_message_body_t *body,
                                         uint16_t body_size)
{
    conmon_morvessa_upgrade_status_t st{};
    // A message that cannot be read leaves the cached upgrade state untouched.
    if (conmon_morvessa_upgrade_status_get_upgrade_status(body, body_size, &st) != KVO_SUCCESS) {
        std::printf(">> invalid status message\n");
        return;
    }
    // Of the whole status only the state is cached; error, progress, ids and file details are just
    // printed.
    dev->u32UpgradeStatus = st.status;
    std::printf(">> status=%u (%s) error=0x%04x progress=%" PRIu32 "/%" PRIu32 "\n",
                static_cast<unsigned>(st.status), upgrade_state_name(st.status),
                static_cast<unsigned>(st.last_error), st.progress.curr, st.progress.total);
    conmon_kvo_print_id64("manufacturer", st.manufacturer);
    conmon_kvo_print_id64("model", st.model);
    conmon_morvessa_upgrade_source_file_t file{};
    // The file details are optional: without them the status above is still valid, and nothing
    // more is printed.
    if (conmon_morvessa_upgrade_status_get_source_file_info(body, body_size, &file) == KVO_SUCCESS) {
        conmon_kvo_print_upgrade_file_info(file);
    }
}

void conmon_kvo_print_msg_clear_config(tarvo_dev_t *dev, const conmon_message_body_t *body,
                                       uint16_t body_size)
{
    uint32_t supported = 0;
    uint32_t executed = 0;
    // If the status cannot be read, the support flag keeps its value, which may come from an
    // earlier VERSIONS_STATUS.
    if (conmon_morvessa_clear_config_status_get_status(body, body_size, &supported, &executed) ==
        KVO_SUCCESS) {
        dev->u32ClearConfigSupport = supported;
    }
}

void conmon_kvo_print_msg_routing_ready(tarvo_dev_t *dev, const conmon_message_body_t *body, uint16_t)
{
    const bool ready = conmon_morvessa_routing_ready_status_is_ready(body) != 0;
    const unsigned tx = conmon_morvessa_routing_ready_status_num_txchannels(body);
    const unsigned rx = conmon_morvessa_routing_ready_status_num_rxchannels(body);
    const unsigned link = conmon_morvessa_routing_ready_status_link(body);
    std::printf(">> ready=%d txchannels=%u rxchannels=%u link_status=0x%x\n", ready ? 1 : 0, tx, rx, link);
    // Only readiness is cached, as plain 0 or 1; the channel counts and the link status go to the
    // output alone.
    dev->bRoutingReady = ready ? 1 : 0;
    QELVO_LOG(LOG4CPP_PRIO_INFO,
              "[%s] : routing ready [%d] txchn number [%d] rxchn number [%d] link_status [%x]\n", dev->name,
              ready ? 1 : 0, tx, rx, link);
}

void conmon_kvo_print_msg_aes67_status(tarvo_dev_t *dev, const conmon_message_body_t *body, uint16_t)
{
    const bool on = conmon_morvessa_aes67_status_is_enabled(body) != 0;
    const bool on_reboot = conmon_morvessa_aes67_status_is_enabled_on_reboot(body) != 0;
    // Whether AES67 is running now. Whether the device supports it is a separate field, bAes67Spt,
    // filled from VERSIONS_STATUS. The setting for the next reboot is only reported.
    dev->bAes67Enable = on ? 1 : 0;
    std::printf(">> Current: %s\n", on ? "Enabled" : "Disabled");
    std::printf(">> On Reboot: %s\n", on_reboot ? "Enabled" : "Disabled");
    QELVO_LOG(LOG4CPP_PRIO_INFO, "[%s] : aes67 enabled [%d] enabled_on_reboot [%d]\n", dev->name, on ? 1 : 0,
              on_reboot ? 1 : 0);
}

void conmon_kvo_print_msg_lock_status(tarvo_dev_t *dev, const conmon_message_body_t *body, uint16_t)
{
    dev->bLock = conmon_morvessa_get_lock_status(body) ? 1 : 0;
    QELVO_LOG(LOG4CPP_PRIO_INFO, "[%s] lock status [%d]\n", dev->name, static_cast<int>(dev->bLock));
}

// Only reports the mode; the device serves to name the log line and is not changed.
void conmon_kvo_print_msg_sys_reset_status(tarvo_dev_t *dev, const conmon_message_body_t *body, uint16_t)
{
    const unsigned mode = conmon_morvessa_sys_reset_status_get_mode(body);
    std::printf(">> reset mode=0x%02x\n", mode);
    QELVO_LOG(LOG4CPP_PRIO_INFO, "[%s] : reset mode [%x]\n", dev->name, mode);
}

// ---- Text functions ----

tarvo_version_t tarvo_version_from_uint32_8_8_16(uint32_t value)
{
    // The narrowing casts drop the higher parts. For 0x04020105 the shift by 16 leaves 0x0402, cut
    // to a minor of 2; the major is 4 and the bugfix 0x0105, which is 261.
    tarvo_version_t v{};
    v.major = static_cast<uint8_t>(value >> 24);
    v.minor = static_cast<uint8_t>(value >> 16);
    v.bugfix = static_cast<uint16_t>(value);
    return v;
}

// Appends src to the text already in dst, so dst must hold a valid text and a caller that wants to
// replace it empties it first. ASCII is copied and each other byte becomes its hex form: the bytes
// c3 a9 turn into "(c3)(a9)".
void get_utf8(const char *src, char *dst, size_t dstlen)
{
    if (src == nullptr || dst == nullptr || dstlen == 0) {
        return;
    }
    // The search stops one byte before the end. If dst has no terminator there, kept is dstlen -
    // 1, the writer below gets a single byte, and it only terminates the text.
    const size_t kept = strnlen(dst, dstlen - 1);
    Text out(dst + kept, dstlen - kept);
    // Read as unsigned, because with a signed char the bytes from 0x80 up would be negative and
    // pass for ASCII.
    for (const auto *p = reinterpret_cast<const unsigned char *>(src); *p != 0; p++) {
        // Whole items only: a byte's "(%02x)" form is never cut in half.
        if (*p < 0x80) {
            if (!out.fits(1)) {
                break;
            }
            out.chars(reinterpret_cast<const char *>(p), 1);
        } else {
            // Stops instead of trying later, shorter items, so the result stays an unbroken
            // beginning of the source. With 8 bytes of room and 5 characters written, a
            // four-character item no longer fits.
            if (!out.fits(4)) {
                break;
            }
            out.str("(").hex2(*p).str(")");
        }
    }
}

char *ip_address_to_string(const uint8_t address[4], char *buffer, size_t size)
{
    // The octets are printed in array order, first one leftmost. A buffer of 16 bytes holds any
    // address, and a smaller one gets a cut but terminated text.
    Text(buffer, size)
        .dec(address[0])
        .str(".")
        .dec(address[1])
        .str(".")
        .dec(address[2])
        .str(".")
        .dec(address[3]);
    // Returned so that the call can stand directly as an argument, as in set_address.
    return buffer;
}

const char *upgrade_version_to_string(uint32_t code)
{
    static const char *const names[] = {"Unknown", "Unsupported", "Legacy", "Version 3"};
    // Only the part above the low byte selects the name: 0x0300 gives 3, "Version 3", and 0x0301
    // gives the same. Codes from 0x0400 on fall outside the table.
    return code / 256 < sizeof names / sizeof names[0] ? names[code / 256] : "Unknown code";
}

const char *srate_pullup_value_to_string(uint32_t value, char *buffer, size_t size)
{
    static const char *const names[] = {"None", "4.1667%", "0.1%", "-0.1%", "-4.0%"};
    // Known values return a constant and leave buffer unwritten, so callers must use the returned
    // pointer and not their buffer.
    if (value < sizeof names / sizeof names[0]) {
        return names[value];
    }
    std::snprintf(buffer, size, "UNKNOWN(%" PRIu32 ")", value);
    return buffer;
}

const char *safe_string(const char *text)
{
    // Meant for printf arguments, where a null pointer for %s is undefined.
    return text != nullptr ? text : "<null>";
}
