// DNS names as packed labels: text conversions, comparisons and printing.
#include "zt_dns_labels.h"

#include <algorithm>
#include <cstring>

namespace {

// Folds the ASCII letters A to Z and leaves other bytes, 0x80 and above included, unchanged, so
// the result does not depend on the locale.
inline uint8_t fold(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + ('a' - 'A')) : c;
}

inline bool label_ok(const uint8_t *label)
{
    return label && label[0] <= ZT_DNS_LABEL_MAX_LEN;
}

// Walks an uncompressed wire name, calling fn(label) for every label before the root. Returns the
// name's length including the end byte, or 0 when it is invalid or runs past 256 bytes.
template <typename Fn>
size_t walk_name(const uint8_t *name, Fn &&fn)
{
    if (!name)
        return 0;
    size_t pos = 0;
    while (pos < ZT_DNS_NAME_STORAGE_SIZE) {
        const uint8_t l = name[pos];
        // This also refuses compression pointers, whose first byte is 0xC0 or more, so the walk
        // does not jump within a message.
        if (l > ZT_DNS_LABEL_MAX_LEN)
            return 0;
        // pos is the index of the end byte, hence the + 1: for the bytes 3 "www" 0 the walk stops
        // at pos 4 and returns 5.
        if (l == 0)
            return pos + 1;
        fn(name + pos);
        pos += 1u + l;
    }
    // The longest accepted name has its end byte at index 255, which gives length 256.
    return 0;
}

} // namespace

extern "C" {

int zt_memcasecmp(const void *s1, const void *s2, size_t n)
{
    const auto *a = static_cast<const uint8_t *>(s1);
    const auto *b = static_cast<const uint8_t *>(s2);
    for (size_t i = 0; i < n; ++i) {
        // Both bytes are promoted to int, so the difference can be negative: "a" against "B" gives
        // 97 - 98 = -1.
        const int d = fold(a[i]) - fold(b[i]);
        if (d != 0)
            return d;
    }
    return 0;
}

kvo_bool_t zt_dns_labels_labels_match(const uint8_t *a, const uint8_t *b)
{
    // The lengths must agree before the bytes are compared, because a[0] bounds the reads in both
    // labels. Two root labels match with zero bytes compared.
    if (!label_ok(a) || !label_ok(b) || a[0] != b[0])
        return 0;
    return zt_memcasecmp(a + 1, b + 1, a[0]) == 0;
}

kvo_bool_t zt_dns_label_matches_data(const uint8_t *label, const void *data, size_t len)
{
    if (!label_ok(label) || label[0] != len || (!data && len > 0))
        return 0;
    return zt_memcasecmp(label + 1, data, len) == 0;
}

kvo_bool_t zt_dns_label_matches_string(const uint8_t *label, const char *text)
{
    if (!text)
        return 0;
    // Stopping at 64 is enough: a longer text yields 64, which no valid label length (at most 63)
    // equals, so it fails without being scanned to its end.
    return zt_dns_label_matches_data(label, text, strnlen(text, ZT_DNS_LABEL_STORAGE_SIZE));
}

kvo_bool_t zt_dns_labels_names_match(const uint8_t *a, const uint8_t *b)
{
    if (!a || !b)
        return 0;
    size_t pos = 0;
    while (pos < ZT_DNS_NAME_STORAGE_SIZE) {
        const uint8_t l = a[pos];
        // Comparing the length bytes at the same pos keeps both names in step, so one index serves
        // both. b is read further only while it has agreed with a so far.
        if (l > ZT_DNS_LABEL_MAX_LEN || l != b[pos])
            return 0;
        if (l == 0)
            return 1;
        if (zt_memcasecmp(a + pos + 1, b + pos + 1, l) != 0)
            return 0;
        pos += 1u + l;
    }
    return 0;
}

kvo_error_t zt_dns_name_to_label_array(const uint8_t *name, const uint8_t **labels, size_t *num)
{
    if (!name || !num || (*num > 0 && !labels))
        return KVO_ERR_INVALIDPARAMETER;
    // *num is both input and output, so the capacity is saved here. On invalid data *num keeps its
    // old value, though some slots of labels may already be overwritten.
    const size_t room = *num;
    size_t count = 0;
    if (walk_name(name, [&](const uint8_t *label) {
            if (count < room)
                labels[count] = label;
            // Counting goes on past the capacity, so the caller learns the size needed for a
            // second call.
            ++count;
        }) == 0)
        return KVO_ERR_INVALIDDATA;
    *num = count;
    return (room > 0 && count > room) ? KVO_ERR_TRUNCATED : KVO_SUCCESS;
}

kvo_error_t zt_dns_labels_from_name(zt_dns_labels_t *labels, const uint8_t *name)
{
    if (!labels || !name)
        return KVO_ERR_INVALIDPARAMETER;
    // n stays 0 until the whole name has proved valid, so after invalid data the array reads as
    // empty.
    labels->n = 0;
    size_t count = 0;
    const size_t len = walk_name(name, [&](const uint8_t *label) {
        if (count < ZT_DNS_LABELS_MAX)
            labels->labels[count] = label;
        ++count;
    });
    if (len == 0)
        return KVO_ERR_INVALIDDATA;
    // The last byte of the name is the zero end byte, which serves as the root label. With 40
    // labels before it there is no slot left: count becomes 41, n is 40 and the result is
    // KVO_ERR_TRUNCATED.
    if (count < ZT_DNS_LABELS_MAX)
        labels->labels[count] = name + len - 1;
    ++count;
    labels->n = std::min<size_t>(count, ZT_DNS_LABELS_MAX);
    return count > ZT_DNS_LABELS_MAX ? KVO_ERR_TRUNCATED : KVO_SUCCESS;
}

kvo_error_t zt_dns_labels_apend_label(zt_dns_labels_t *labels, const uint8_t *label)
{
    if (!labels || !label)
        return KVO_ERR_INVALIDPARAMETER;
    if (label[0] > ZT_DNS_LABEL_MAX_LEN)
        return KVO_ERR_INVALIDDATA;
    if (labels->n >= ZT_DNS_LABELS_MAX)
        return KVO_ERR_TRUNCATED;
    labels->labels[labels->n++] = label;
    return KVO_SUCCESS;
}

kvo_bool_t zt_dns_label_arrays_match(const uint8_t *const *a, const uint8_t *const *b)
{
    if (!a || !b)
        return 0;
    size_t i = 0;
    for (; a[i] && b[i]; ++i) {
        if (!zt_dns_labels_labels_match(a[i], b[i]))
            return 0;
    }
    // The loop ends at the first null in either array; the arrays are equal only if both end at
    // this index.
    return !a[i] && !b[i];
}

kvo_bool_t zt_dns_label_arrays_match_prefix(const uint8_t *const *a, const uint8_t *const *b, size_t k)
{
    if (!a || !b)
        return 0;
    for (size_t i = 0; i < k; ++i) {
        if (!a[i] || !b[i] || !zt_dns_labels_labels_match(a[i], b[i]))
            return 0;
    }
    return 1;
}

size_t zt_dns_label_arrays_common_suffix_length(const uint8_t *const *a, size_t na, const uint8_t *const *b,
                                                size_t nb)
{
    if (!a || !b)
        return 0;
    size_t k = 0;
    while (k < na && k < nb && zt_dns_labels_labels_match(a[na - 1 - k], b[nb - 1 - k]))
        ++k;
    return k;
}

size_t zt_dns_name_length(const uint8_t *name)
{
    return walk_name(name, [](const uint8_t *) {});
}

kvo_error_t zt_dns_label_encode_raw_string(const void *bytes, size_t len, zt_dns_label_storage_t storage)
{
    if (!storage || (!bytes && len > 0))
        return KVO_ERR_INVALIDPARAMETER;
    const size_t n = std::min<size_t>(len, ZT_DNS_LABEL_MAX_LEN);
    storage[0] = static_cast<uint8_t>(n);
    if (n > 0)
        memcpy(storage + 1, bytes, n);
    return len > n ? KVO_ERR_TRUNCATED : KVO_SUCCESS;
}

kvo_error_t zt_dns_label_from_dotted_string(const char *text, const char **next, uint8_t *storage,
                                            size_t max_len)
{
    if (!text || !storage || max_len == 0)
        return KVO_ERR_INVALIDPARAMETER;
    const char *p = text;
    if (*p == '.') {
        ++p;
        if (*p == '.') {
            if (next)
                *next = p;
            return KVO_ERR_INVALIDDATA;
        }
    }
    // max_len - 1 leaves room for the length byte and cannot wrap, since max_len 0 was refused
    // above.
    const size_t limit = std::min<size_t>(max_len - 1, ZT_DNS_LABEL_MAX_LEN);
    size_t n = 0;
    bool cut = false;
    // An overlong label is still scanned to its end, so *next lands on the following "." or the
    // terminator even when the label is cut.
    for (; *p && *p != '.'; ++p) {
        if (n < limit)
            storage[1 + n++] = static_cast<uint8_t>(*p);
        else
            cut = true;
    }
    storage[0] = static_cast<uint8_t>(n);
    if (next)
        *next = p;
    return cut ? KVO_ERR_TRUNCATED : KVO_SUCCESS;
}

kvo_error_t zt_dns_name_and_labels_from_dotted_string(const char *text, uint8_t *name, size_t max_len,
                                                      size_t *out_len, zt_dns_labels_t *labels)
{
    if (!text || !name || !out_len || max_len == 0)
        return KVO_ERR_INVALIDPARAMETER;
    *out_len = 0;
    if (labels)
        labels->n = 0;
    // From here on pos + 1 <= cap holds, which keeps room for the end byte.
    const size_t cap = std::min<size_t>(max_len, ZT_DNS_NAME_STORAGE_SIZE);
    size_t pos = 0;
    const char *p = text;
    // Each pass after the first starts at the "." that ended the previous label, and the label
    // parser skips it. "a..b" therefore fails at its second dot, while one leading dot is
    // accepted.
    while (*p) {
        zt_dns_label_storage_t label;
        const char *next = p;
        const kvo_error_t err = zt_dns_label_from_dotted_string(p, &next, label, sizeof label);
        if (err != KVO_SUCCESS)
            return err;
        if (label[0] == 0)
            break; // a trailing "."
        const size_t n = 1u + label[0];
        // The extra 1 reserves the end byte: "abc" needs 4 + 1 = 5 bytes, so a max_len of 4 is
        // refused. On this return *out_len stays 0 although name and labels may hold earlier
        // labels.
        if (pos + n + 1 > cap)
            return KVO_ERR_TRUNCATED;
        memcpy(name + pos, label, n);
        if (labels && labels->n < ZT_DNS_LABELS_MAX)
            labels->labels[labels->n++] = name + pos;
        pos += n;
        p = next;
    }
    name[pos] = 0;
    if (labels && labels->n < ZT_DNS_LABELS_MAX)
        labels->labels[labels->n++] = name + pos;
    *out_len = pos + 1;
    return KVO_SUCCESS;
}

kvo_bool_t zt_dns_labels_name_matches_string(const zt_dns_labels_t *labels, const char *text)
{
    size_t n = labels ? std::min<size_t>(labels->n, ZT_DNS_LABELS_MAX) : 0;
    // Dropping the final root label makes arrays with and without it compare alike.
    if (n > 0 && labels->labels[n - 1] && labels->labels[n - 1][0] == 0)
        --n;
    if (!text || !*text)
        return n == 0;
    const char *p = text;
    for (size_t i = 0; i < n; ++i) {
        const char *end = strchr(p, '.');
        if (!end)
            end = p + strlen(p);
        if (!zt_dns_label_matches_data(labels->labels[i], p, static_cast<size_t>(end - p)))
            return 0;
        p = end;
        // A dot is required between labels but not after the last one, where the check below
        // accepts an optional one.
        if (i + 1 < n) {
            if (*p != '.')
                return 0;
            ++p;
        }
    }
    if (*p == '.')
        ++p;
    return *p == '\0';
}

size_t zt_dns_labels_to_string(const zt_dns_labels_t *labels, char *buf, size_t len)
{
    size_t need = 1;
    size_t pos = 0;
    bool writing = buf && len > 0;
    const size_t n = labels ? std::min<size_t>(labels->n, ZT_DNS_LABELS_MAX) : 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *label = labels->labels[i];
        if (!label_ok(label) || label[0] == 0)
            continue;
        const size_t l = label[0];
        need += l + 1;
        if (writing && pos + l + 1 < len) {
            memcpy(buf + pos, label + 1, l);
            buf[pos + l] = '.';
            pos += l + 1;
        } else {
            // Once a label does not fit, later shorter ones are not written either, so buf holds a
            // leading part of the name without gaps, while need keeps growing.
            writing = false;
        }
    }
    if (buf && len > 0)
        buf[pos] = '\0';
    return need;
}

} // extern "C"
