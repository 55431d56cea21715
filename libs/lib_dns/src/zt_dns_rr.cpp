// DNS record types, classes and the message header fields.
#include "zt_dns_rr.h"

#include "kvo_byteorder.h"

// Maps DNS record types to their names and reads the message header into a struct. The table ends
// with an entry whose name is null, so a search through it needs no separate count.
extern "C" const kvo_string_table_entry_t k_kvo_dns_rr_table[] = {
    {KVO_DNS_RR__INVALID, "INVALID", nullptr}, {KVO_DNS_RR__A, "A", nullptr},
    {KVO_DNS_RR__NS, "NS", nullptr},           {KVO_DNS_RR__CNAME, "CNAME", nullptr},
    {KVO_DNS_RR__SOA, "SOA", nullptr},         {KVO_DNS_RR__NULL, "NULL", nullptr},
    {KVO_DNS_RR__PTR, "PTR", nullptr},         {KVO_DNS_RR__TXT, "TXT", nullptr},
    {KVO_DNS_RR__AAAA, "AAAA", nullptr},       {KVO_DNS_RR__SRV, "SRV", nullptr},
    {KVO_DNS_RR__OPT, "OPT", nullptr},         {KVO_DNS_RR__NSEC, "NSEC", nullptr},
    {KVO_DNS_RR__ANY, "ANY", nullptr},         {0, nullptr, nullptr},
};

// Turns the six big-endian 16-bit fields into host order. Both checks come before the first store,
// so on an error the caller's header is left as it was. The records behind the header are not
// looked at, and the counts are returned as found.
kvo_error_t zt_dns_header_load(const void *packet, size_t len, zt_dns_header_t *header)
{
    if (!packet || !header)
        return KVO_ERR_INVALIDPARAMETER;
    if (len < ZT_DNS_HEADER_SIZE)
        return KVO_ERR_TRUNCATED;
    const auto *b = static_cast<const uint8_t *>(packet);
    header->xid = kvo_load_be16(b);
    header->flags = kvo_load_be16(b + 2);
    header->count.qd = kvo_load_be16(b + 4);
    header->count.an = kvo_load_be16(b + 6);
    header->count.ns = kvo_load_be16(b + 8);
    header->count.ar = kvo_load_be16(b + 10);
    return KVO_SUCCESS;
}
