// Offset tables: store a repeated item once per packet and point at it again.
#include <algorithm>

#include "zgcp_body.h"
#include "zgcp_internal.h"
#include "zt_dns_name.h"

using namespace zgcp;

namespace {

unsigned used(const zgcp_util_offset_table_t *table)
{
    return table->node ? std::min(table->n, table->max) : 0;
}

// The text written at `offset` when it still lies wholly inside the packet (a caller may have
// rolled the packet back without rolling the table back).
const char *label_at(const zgcp_packet_t *packet, zgcp_raw_offset_t offset)
{
    const uint32_t off = host(offset);
    const uint32_t size = packet_size(packet);
    if (off < ZGCP_HEAD_SIZE || off >= size)
        return nullptr;
    const char *text = reinterpret_cast<const char *>(bytes(packet) + off);
    return std::memchr(text, 0, size - off) ? text : nullptr;
}

} // namespace

extern "C" {

bool zgcp_util_offset_table_add(zgcp_util_offset_table_t *table, const void *orig, zgcp_raw_offset_t offset)
{
    if (!table || !table->node || table->n >= table->max)
        return false;
    table->node[table->n++] = zgcp_util_offset_table_node_t{orig, offset};
    return true;
}

zgcp_raw_offset_t zgcp_util_offset_table_lookup(const zgcp_util_offset_table_t *table, const void *orig,
                                                zgcp_util_offset_table_compare_t *cmp_fn)
{
    if (!table)
        return 0;
    for (unsigned i = 0, n = used(table); i < n; ++i) {
        const zgcp_util_offset_table_node_t &node = table->node[i];
        if (node.orig == orig || (cmp_fn && cmp_fn(node.orig, orig)))
            return node.offset;
    }
    return 0;
}

bool zgcp_util_offset_table_cmp_string(const void *s1, const void *s2)
{
    // Equal as names, the same bytes or not: a label that differs only in letter case is the
    // same label to a device, so one copy in the packet serves both.
    const zt_dns_name_cmp_t r =
        zt_dns_names_cmp(static_cast<const char *>(s1), static_cast<const char *>(s2));
    return r == ZT_DNS_NAME_EQUAL || r == ZT_DNS_NAME_MATCH;
}

zgcp_raw_offset_t zgcp_util_offset_table_write_label(zgcp_packet_buf_t *buf, zgcp_util_offset_table_t *table,
                                                     const char *text)
{
    if (!buf || !text)
        return 0;
    // Entries are checked against the packet as it is now, through their offsets, so a stale
    // entry is never followed outside the packet.
    if (table) {
        for (unsigned i = 0, n = used(table); i < n; ++i) {
            const zgcp_raw_offset_t off = table->node[i].offset;
            const char *written = label_at(packet_of(buf), off);
            if (written && zgcp_util_offset_table_cmp_string(written, text))
                return off;
        }
    }
    char *copy = nullptr;
    const zgcp_raw_offset_t off = zgcp_store_string_p(buf, text, &copy);
    if (off && table)
        zgcp_util_offset_table_add(table, copy, off);
    return off;
}

} // extern "C"
