// Head accessors, versions and request/response matching.
#include <cctype>

#include "zgcp_internal.h"

using namespace zgcp;

namespace {

// Reads and writes the 16-bit big-endian fields at the front of a packet, and builds on them the
// version, status and request/response rules. A sender sets up a head with `zgcp_init`; a receiver
// calls `zgcp_verify_size` before relying on the stated size, then answers through
// `zgcp_init_response_to_msg`. Status carries the direction: zero counts as a request and anything
// else as a response. The plain getters and setters do not check for null, so their callers must.
uint16_t get(const zgcp_head_t *h, uint32_t at)
{
    return kvo_load_be16(bytes(h) + at);
}
void put(zgcp_head_t *h, uint32_t at, uint16_t v)
{
    kvo_store_be16(bytes(h) + at, v);
}

} // namespace

extern "C" {

zgcp_raw_offset_t zgcp_raw_offset_from_host(uint16_t offset)
{
    return raw(offset);
}
uint16_t zgcp_raw_offset_to_host(zgcp_raw_offset_t offset)
{
    return host(offset);
}
void zgcp_raw_offset_store(void *where, zgcp_raw_offset_t offset)
{
    store_raw(where, offset);
}

// Packs four bits of generation, four of major and eight of minor, so 1, 2, 3 gives 0x1203. Larger
// parts lose their high bits instead of spilling into a neighbouring field.
zgcp_version_t zgcp_version_assemble(unsigned gen, unsigned major, unsigned minor)
{
    return static_cast<zgcp_version_t>(((gen << 12) | ((major & 0xfu) << 8) | (minor & 0xffu)) & 0xffffu);
}
unsigned zgcp_version_generation(zgcp_version_t v)
{
    return (v >> 12) & 0xfu;
}
unsigned zgcp_version_major(zgcp_version_t v)
{
    return (v >> 8) & 0xfu;
}
unsigned zgcp_version_minor(zgcp_version_t v)
{
    return v & 0xffu;
}

zgcp_version_t zgcp_version_from_string(const char *text)
{
    if (!text)
        return 0;
    // The hexadecimal form is the packed value itself. The mask keeps the last four digits, so
    // "0x12345" gives 0x2345. The prefix must be lower case and at the very start, as blanks are
    // skipped for the decimal form only.
    if (text[0] == '0' && text[1] == 'x') {
        uint32_t v = 0;
        for (const char *p = text + 2; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
            const int c = std::tolower(static_cast<unsigned char>(*p));
            v = ((v << 4) | static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10)) & 0xffffu;
        }
        return static_cast<zgcp_version_t>(v);
    }
    unsigned part[3] = {0, 0, 0};
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    // Reads up to three decimal parts; missing ones stay zero, so "1.2" gives 0x1200. Text after
    // the parsed parts is ignored, and text without a leading digit gives 0.
    for (int i = 0; i < 3; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            break;
        uint32_t v = 0;
        // Once the value passes 0xffff it stops growing, though the digits are still consumed. The
        // largest step is 65535 * 10 + 9, so a long run of digits can't overflow 32 bits.
        for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
            v = v > 0xffffu ? v : v * 10 + static_cast<uint32_t>(*p - '0');
        part[i] = v;
        if (*p != '.')
            break;
        ++p;
    }
    return zgcp_version_assemble(part[0], part[1], part[2]);
}

void zgcp_init(zgcp_head_t *head, zgcp_version_t vers, zgcp_seqnum_t seqnum, zgcp_opcode_t opcode)
{
    if (!head)
        return;
    put(head, kVers, vers);
    // The packet starts as a bare head. Appending begins at this size and refuses a packet whose
    // size is below the head, so this must run first.
    put(head, kSize, ZGCP_HEAD_SIZE);
    put(head, kSeqnum, seqnum);
    put(head, kOpcode, opcode);
    put(head, kStatus, ZGCP_Request);
}

zgcp_version_t zgcp_version(const zgcp_head_t *head)
{
    return get(head, kVers);
}
zgcp_size_t zgcp_size(const zgcp_head_t *head)
{
    return get(head, kSize);
}
zgcp_seqnum_t zgcp_seqnum(const zgcp_head_t *head)
{
    return get(head, kSeqnum);
}
zgcp_opcode_t zgcp_opcode(const zgcp_head_t *head)
{
    return get(head, kOpcode);
}
zgcp_status_t zgcp_status(const zgcp_head_t *head)
{
    return get(head, kStatus);
}
void zgcp_set_version(zgcp_head_t *head, zgcp_version_t v)
{
    put(head, kVers, v);
}
void zgcp_set_size(zgcp_head_t *head, zgcp_size_t v)
{
    put(head, kSize, v);
}
void zgcp_set_seqnum(zgcp_head_t *head, zgcp_seqnum_t v)
{
    put(head, kSeqnum, v);
}
void zgcp_set_opcode(zgcp_head_t *head, zgcp_opcode_t v)
{
    put(head, kOpcode, v);
}
void zgcp_set_status(zgcp_head_t *head, zgcp_status_t v)
{
    put(head, kStatus, v);
}

int zgcp_status_is_warning(const zgcp_head_t *head)
{
    return (zgcp_status(head) & ZGCP_ERR_FLAG_Warn) != 0;
}

bool zgcp_status_is_not_error(const zgcp_head_t *head)
{
    const zgcp_status_t s = zgcp_status(head);
    // A status with the warning flag counts as no error whatever its other bits say. A head that
    // still has request status is neither success nor warning and normally gives false.
    return s == ZGCP_Success || (s & ZGCP_ERR_FLAG_Warn) != 0;
}

void zgcp_set_warning(zgcp_head_t *head, zgcp_status_t status)
{
    // A warning replaces plain success only, so an error or an earlier warning with its own code
    // is kept. The mask leaves the top four bits out of the comparison.
    if ((zgcp_status(head) & 0x0fffu) == ZGCP_Success)
        zgcp_set_status(head, static_cast<zgcp_status_t>(status | ZGCP_ERR_FLAG_Warn));
}

// Returns the stated size, or 0 when it can't be used. The buffer length is checked before the
// head is read. A buffer longer than the packet is accepted, so callers should go on with the
// result and not with `buf_len`.
zgcp_size_t zgcp_verify_size(const zgcp_head_t *head, size_t buf_len)
{
    if (!head || buf_len < ZGCP_HEAD_SIZE)
        return 0;
    const zgcp_size_t size = zgcp_size(head);
    // A stated size below the head would make every body length underflow.
    if (size < ZGCP_HEAD_SIZE || size > buf_len)
        return 0;
    return size;
}

zgcp_version_t zgcp_pkt_version(const zgcp_packet_t *packet)
{
    return zgcp_version(&packet->head);
}

// Matches on opcode, sequence number and version, and needs a zero status in the message and a
// non-zero one in the response. Sizes are not compared.
bool zgcp_is_response_to_msg(const zgcp_head_t *rh, const zgcp_head_t *mh)
{
    if (!rh || !mh)
        return false;
    return zgcp_status(rh) != 0 && zgcp_status(mh) == 0 && zgcp_opcode(rh) == zgcp_opcode(mh) &&
           zgcp_seqnum(rh) == zgcp_seqnum(mh) && zgcp_version(rh) == zgcp_version(mh);
}

bool zgcp_init_response_to_msg(zgcp_head_t *rh, const zgcp_head_t *mh)
{
    if (!rh || !mh)
        return false;
    // The move tolerates overlap, so a response may be built over its own request. Version,
    // sequence number and opcode carry over, which is what the matching above compares; size and
    // status are then reset.
    std::memmove(rh->_raw, mh->_raw, ZGCP_HEAD_SIZE);
    zgcp_set_size(rh, ZGCP_HEAD_SIZE);
    zgcp_set_status(rh, ZGCP_Success);
    return true;
}

zgcp_raw_offset_t zgcp_long_head_context(const zgcp_long_head_t *head)
{
    return load_raw(head->_context);
}
uint32_t zgcp_long_head_flags(const zgcp_long_head_t *head)
{
    return kvo_load_be32(head->_flags);
}
void zgcp_long_head_set_context(zgcp_long_head_t *head, zgcp_raw_offset_t context)
{
    // The offset is already in packet byte order and is copied as it stands, unlike the flags,
    // which are converted from host order.
    store_raw(head->_context, context);
}
void zgcp_long_head_set_flags(zgcp_long_head_t *head, uint32_t flags)
{
    kvo_store_be32(head->_flags, flags);
}

} // extern "C"
