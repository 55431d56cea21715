// Labels and the per-packet label table.
#include <strings.h>

#include "zrcp_internal.h"
#include "zrcp_label.h"

using namespace zrcp;

extern "C" {

bool zrcp_is_valid_label(const char *label)
{
    if (!label || !*label)
        return false;
    size_t n = 0;
    for (const char *c = label; *c; ++c) {
        if (++n > ZRCP_LABEL_LEN || *c == '@' || *c == '.' || *c == '=')
            return false;
    }
    return true;
}

zgcp_raw_offset_t zrcp_util_get_label(const zgcp_packet_t *packet, const zrcp_util_labels_t *labels,
                                      const char *label)
{
    if (!packet || !labels || !labels->labels || !label)
        return 0;
    for (unsigned i = 0; i < labels->n && i < labels->max; ++i) {
        // Compared through the packet, not the remembered pointer: a table reused with another
        // packet then finds nothing instead of reading stale memory.
        const zgcp_raw_offset_t off = labels->labels[i].offset;
        const char *stored = zgcp_get_string(packet, off, ZGCP_HEAD_SIZE, 0, nullptr);
        if (stored && stored == labels->labels[i].label && strcasecmp(stored, label) == 0)
            return off;
    }
    return 0;
}

bool zrcp_util_add_label(zgcp_packet_buf_t *buf, zrcp_util_labels_t *labels, const char *label,
                         zgcp_raw_offset_t *offset_p)
{
    if (!offset_p)
        return false;
    if (!label || !*label) {
        *offset_p = 0;
        return true;
    }
    if (!labels) {
        const zgcp_raw_offset_t off = zgcp_store_string(buf, label);
        if (!off)
            return false;
        *offset_p = off;
        return true;
    }
    if (const zgcp_raw_offset_t found = zrcp_util_get_label(zgcp_packet_from_buf(buf), labels, label)) {
        *offset_p = found;
        return true;
    }
    if (!labels->labels || labels->n >= labels->max)
        return false;
    char *copy = nullptr;
    const zgcp_raw_offset_t off = zgcp_store_string_p(buf, label, &copy);
    if (!off)
        return false;
    labels->labels[labels->n] = zrcp_util_label_t{off, copy};
    ++labels->n;
    *offset_p = off;
    return true;
}

} // extern "C"
