// DNS-SD records with the interfaces they were seen on, SRV accessors and record lists.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dnssd_ifset.h"
#include "dnssd_internal.h"
#include "kvo_byteorder.h"
#include "zt_dnssd_names.h"
#include "zt_dnssd_rdata.h"
#include "zt_log.h"

// Stores one record as a header with its data right behind it in a single allocation, together
// with the set of interfaces it was seen on. A list owns its records through an array of slots.
// Records keep their slot index for life, freed slots are used again, and a serial given on
// insertion keeps the order of arrival that the slots lose. A record leaves its list when its last
// interface is removed.
struct zt_dnssd_rdata {
    uint16_t _len;
    // Stays 0 until a list takes the record.
    zt_dnssd_rdata_serial_t _serial;
    dnssd_ifset _intfs;
    // _len bytes of record data follow
};

namespace {

// Priority, weight and port, two bytes each; the host name follows.
constexpr size_t kSrvFixed = 6;
// zt_dnssd_rdata_reconfirm asks about indexes 1 to 31; a record seen only on others is passed
// over.
constexpr uint32_t kMaxReconfirmIntf = 31;
constexpr unsigned kMaxSlots = 65536; // far beyond what one name ever holds; keeps sizes sane

unsigned char *data_of(zt_dnssd_rdata_t *r)
{
    return reinterpret_cast<unsigned char *>(r + 1);
}

const unsigned char *data_of(const zt_dnssd_rdata_t *r)
{
    return reinterpret_cast<const unsigned char *>(r + 1);
}

bool same_bytes(const zt_dnssd_rdata_t *r, const void *data, size_t len)
{
    return r->_len == len && std::memcmp(data_of(r), data, len) == 0;
}

// Grows the slot array by one step so that slot i exists.
bool grow(zt_dnssd_rdata_list_t *rl, unsigned i)
{
    if (i >= kMaxSlots)
        return false;
    // Repeats until slot i exists, which may take several steps when i lies far beyond the end.
    while (i >= rl->_max) {
        const unsigned nmax = rl->_max == 0 ? RDATA_INITIAL_SIZE : rl->_max + RDATA_ALLOC_SIZE;
        auto *r = static_cast<zt_dnssd_rdata_t **>(std::realloc(rl->_r, nmax * sizeof(zt_dnssd_rdata_t *)));
        if (!r)
            return false;
        // New slots must be null, since null is what marks a slot as empty. If realloc fails, the
        // old array is still in place and the list stays usable.
        std::memset(r + rl->_max, 0, (nmax - rl->_max) * sizeof(zt_dnssd_rdata_t *));
        rl->_r = r;
        rl->_max = nmax;
    }
    return true;
}

} // namespace

// Copies the data; the caller owns the result until a list takes it. Up to 65535 bytes fit, as
// _len has 16 bits. Null data is accepted only with length 0.
zt_dnssd_rdata_t *zt_dnssd_rdata_new(const void *data, size_t len, uint32_t intf)
{
    if ((!data && len) || len > UINT16_MAX)
        return nullptr;
    auto *r = static_cast<zt_dnssd_rdata_t *>(std::calloc(1, sizeof(zt_dnssd_rdata_t) + len));
    if (!r)
        return nullptr;
    r->_len = static_cast<uint16_t>(len);
    if (len)
        std::memcpy(data_of(r), data, len);
    bool added = false;
    if (!dnssd_ifset_add(&r->_intfs, intf, &added)) {
        std::free(r);
        return nullptr;
    }
    return r;
}

void zt_dnssd_rdata_free(zt_dnssd_rdata_t *r)
{
    if (!r)
        return;
    // The set is cleared before the block that contains it is freed.
    dnssd_ifset_clear(&r->_intfs);
    std::free(r);
}

size_t zt_dnssd_rdata_len(const zt_dnssd_rdata_t *r)
{
    return r ? r->_len : 0;
}

zt_dnssd_rdata_serial_t zt_dnssd_rdata_serial(const zt_dnssd_rdata_t *r)
{
    return r ? r->_serial : 0;
}

const void *zt_dnssd_rdata_data(const zt_dnssd_rdata_t *r)
{
    return r ? data_of(r) : nullptr;
}

zt_ifmap_t zt_dnssd_rdata_intf_map(const zt_dnssd_rdata_t *r)
{
    return r ? r->_intfs.map : 0;
}

int zt_dnssd_rdata_on_intf(const zt_dnssd_rdata_t *r, uint32_t intf)
{
    return r && dnssd_ifset_has(&r->_intfs, intf);
}

// Asks once for each matching interface and stops at the first failure. With no interface in range
// it reports success. exchange returns the old value, so even with several threads only one of
// them logs the notice.
kvo_error_t zt_dnssd_rdata_reconfirm(const zt_dnssd_rdata_t *r, const char *fullname, uint16_t rrtype)
{
    if (!r || !fullname)
        return KVO_ERR_INVALIDPARAMETER;
    for (uint32_t intf = 1; intf <= kMaxReconfirmIntf; ++intf) {
        if (!dnssd_ifset_has(&r->_intfs, intf))
            continue;
        if (zt_dnssd__unsupported().reconfirm.load())
            return KVO_SUCCESS;
        const DNSServiceErrorType err =
            DNSServiceReconfirmRecord(0, intf, fullname, rrtype, kDNSServiceClass_IN, r->_len, data_of(r));
        if (err == kDNSServiceErr_Unsupported) {
            // Avahi's library has none and warns on every call: reconfirming becomes a no-op.
            if (!zt_dnssd__unsupported().reconfirm.exchange(true))
                zt_log(ZT_LOG_NOTICE, "%s: DNS-SD library cannot reconfirm records - not asking again",
                       __func__);
            return KVO_SUCCESS;
        }
        if (err != kDNSServiceErr_NoError)
            return KVO_ERR_DNSSDFAIL;
    }
    return KVO_SUCCESS;
}

zt_dnssd_srv_t *zt_dnssd_srv_new(uint16_t priority, uint16_t weight, uint16_t port, const char *host,
                                 uint32_t intf)
{
    unsigned char buf[kSrvFixed + 256] = {};
    kvo_store_be16(buf, priority);
    kvo_store_be16(buf + 2, weight);
    kvo_store_be16(buf + 4, port);
    const int n = zt_dnsutil_rdata_add_labels(buf + kSrvFixed, sizeof buf - kSrvFixed, host, 0);
    if (n < 0)
        return nullptr;
    // The length is the six fixed bytes, the n reported for the labels and one byte more: n of 8
    // gives 15. The buffer starts zeroed, so bytes nobody wrote are 0.
    return zt_dnssd_rdata_new(buf, kSrvFixed + static_cast<size_t>(n) + 1, intf);
}

uint16_t zt_dnssd_srv_priority(const zt_dnssd_srv_t *srv)
{
    return srv && srv->_len >= kSrvFixed ? kvo_load_be16(data_of(srv)) : 0;
}

uint16_t zt_dnssd_srv_weight(const zt_dnssd_srv_t *srv)
{
    return srv && srv->_len >= kSrvFixed ? kvo_load_be16(data_of(srv) + 2) : 0;
}

// The number is stored high byte first: 0x1F 0x90 reads as 8080. Null or a record shorter than six
// bytes gives 0, which looks the same as a stored 0.
uint16_t zt_dnssd_srv_port(const zt_dnssd_srv_t *srv)
{
    return srv && srv->_len >= kSrvFixed ? kvo_load_be16(data_of(srv) + 4) : 0;
}

int zt_dnssd_srv_host(const zt_dnssd_srv_t *srv, char *buf, int len)
{
    if (!srv || srv->_len < kSrvFixed) {
        // Leaves an empty string behind, so a caller that ignores the result still has a
        // terminated buffer.
        if (buf && len > 0)
            buf[0] = '\0';
        return ZT_DNS_RDATA_BAD_FORMAT;
    }
    return zt_dns_rdata_to_name(data_of(srv) + kSrvFixed, srv->_len - static_cast<int>(kSrvFixed), buf, len);
}

int zt_dnssd_rdata_list_init(zt_dnssd_rdata_list_t *rl)
{
    *rl = zt_dnssd_rdata_list_t{};
    return ZT_DNSSD_SUCCESS;
}

void zt_dnssd_rdata_list_clear(zt_dnssd_rdata_list_t *rl)
{
    if (!rl)
        return;
    // Slots from _cmax up have never been filled, so the loop can stop there. The reset that
    // follows also restarts the serials.
    for (unsigned i = 0; i < rl->_cmax; ++i)
        zt_dnssd_rdata_free(rl->_r[i]);
    std::free(rl->_r);
    zt_dnssd_rdata_list_init(rl);
}

// Takes ownership of r in every case, even on failure, where it is freed. A null r empties the
// slot. r must not already be in this list, as the old occupant is freed first.
int zt_dnssd_rdata_list_set_rdata(zt_dnssd_rdata_list_t *rl, unsigned i, zt_dnssd_rdata_t *r)
{
    if (i < rl->_cmax) {
        if (rl->_r[i]) {
            zt_dnssd_rdata_free(rl->_r[i]);
            rl->_r[i] = nullptr;
            --rl->_n;
        }
    } else if (r) {
        if (!grow(rl, i)) {
            zt_dnssd_rdata_free(r);
            return ZT_DNSSD_ERR_FULL;
        }
        // _cmax is one past the highest slot ever used and does not shrink when slots are emptied.
        // Slots skipped on the way to i stay null.
        rl->_cmax = i + 1;
    }
    if (r) {
        // A replacement gets a new serial as well, so walks by serial see it as the newest record.
        r->_serial = ++rl->_serial;
        rl->_r[i] = r;
        ++rl->_n;
    }
    return ZT_DNSSD_SUCCESS;
}

int zt_dnssd_rdata_list_set(zt_dnssd_rdata_list_t *rl, unsigned i, const void *data, size_t len,
                            uint32_t intf)
{
    if (!data)
        return zt_dnssd_rdata_list_set_rdata(rl, i, nullptr);
    if (len == 0)
        return ZT_DNSSD_ERR_BAD_DATA;
    zt_dnssd_rdata_t *r = zt_dnssd_rdata_new(data, len, intf);
    if (!r)
        return ZT_DNSSD_ERR_FULL;
    return zt_dnssd_rdata_list_set_rdata(rl, i, r);
}

// Does not look for duplicates; callers use zt_dnssd_rdata_list_find_match first.
int zt_dnssd_rdata_list_add(zt_dnssd_rdata_list_t *rl, const void *data, size_t len, uint32_t intf)
{
    if (!data || len == 0)
        return ZT_DNSSD_ERR_BAD_DATA;
    unsigned slot = rl->_cmax;
    // Fewer records than used slots means there is a gap. With slots 0 and 2 filled, _n is 2 and
    // _cmax is 3, so slot 1 is taken.
    if (rl->_n < rl->_cmax) {
        for (unsigned i = 0; i < rl->_cmax; ++i) {
            if (!rl->_r[i]) {
                slot = i;
                break;
            }
        }
        if (slot == rl->_cmax) {
            zt_log(ZT_LOG_ERR, "%s: data consistency error.", __func__);
            return ZT_DNSSD_ERROR;
        }
    }
    return zt_dnssd_rdata_list_set(rl, slot, data, len, intf);
}

int zt_dnssd_rdata_list_add_intf(zt_dnssd_rdata_list_t *rl, unsigned i, uint32_t intf)
{
    zt_dnssd_rdata_t *r = zt_dnssd_rdata_list_get(rl, i);
    if (!r)
        return ZT_DNSSD_ERR_BAD_ID;
    bool added = false;
    if (!dnssd_ifset_add(&r->_intfs, intf, &added))
        return ZT_DNSSD_ERR_FULL;
    // Success is the index, which may be 0. An interface that was already in the set counts as
    // success too.
    return static_cast<int>(i);
}

int zt_dnssd_rdata_list_remove_intf(zt_dnssd_rdata_list_t *rl, unsigned i, uint32_t intf)
{
    zt_dnssd_rdata_t *r = zt_dnssd_rdata_list_get(rl, i);
    if (!r)
        return ZT_DNSSD_ERR_BAD_ID;
    if (!dnssd_ifset_remove(&r->_intfs, intf))
        return ZT_DNSSD_ERR_NOT_FOUND;
    if (dnssd_ifset_count(&r->_intfs) > 0)
        return ZT_DNSSD_RDATA_STILL_PRESENT;
    // Frees the record, so pointers from zt_dnssd_rdata_list_get are dead after this; other
    // indexes do not move.
    zt_dnssd_rdata_list_set_rdata(rl, i, nullptr);
    return ZT_DNSSD_RDATA_FREED;
}

zt_dnssd_rdata_t *zt_dnssd_rdata_list_get(const zt_dnssd_rdata_list_t *rl, unsigned i)
{
    return rl && i < rl->_cmax ? rl->_r[i] : nullptr;
}

// The search includes *i itself, so a caller has to add one before asking for the next record. *i
// is left unchanged when nothing is found.
zt_dnssd_rdata_t *zt_dnssd_rdata_list_get_next(const zt_dnssd_rdata_list_t *rl, unsigned *i)
{
    if (!rl || !i)
        return nullptr;
    for (unsigned j = *i; j < rl->_cmax; ++j) {
        if (rl->_r[j]) {
            *i = j;
            return rl->_r[j];
        }
    }
    return nullptr;
}

unsigned zt_dnssd_rdata_list_count(const zt_dnssd_rdata_list_t *rl)
{
    return rl ? rl->_n : 0;
}

unsigned zt_dnssd_rdata_list_max_index(const zt_dnssd_rdata_list_t *rl)
{
    return rl ? rl->_cmax : 0;
}

int zt_dnssd_rdata_list_find_match(const zt_dnssd_rdata_list_t *rl, const void *data, size_t len,
                                   uint32_t intf)
{
    if (!rl || !data)
        return -1;
    for (unsigned i = 0; i < rl->_cmax; ++i) {
        const zt_dnssd_rdata_t *r = rl->_r[i];
        if (r && same_bytes(r, data, len) && (intf == 0 || dnssd_ifset_has(&r->_intfs, intf)))
            return static_cast<int>(i);
    }
    return -1;
}

// Finds the smallest serial above s, so starting from 0 and passing back each serial walks from
// oldest to newest. With serials 5, 3 and 9 in the slots and s of 3, it returns 5 and index 0.
zt_dnssd_rdata_t *zt_dnssd_rdata_list_get_next_by_serial(const zt_dnssd_rdata_list_t *rl,
                                                         zt_dnssd_rdata_serial_t s, unsigned *i)
{
    if (!rl)
        return nullptr;
    zt_dnssd_rdata_t *best = nullptr;
    unsigned best_i = 0;
    for (unsigned j = 0; j < rl->_cmax; ++j) {
        zt_dnssd_rdata_t *r = rl->_r[j];
        if (!r || r->_serial <= s)
            continue;
        if (!best || r->_serial < best->_serial) {
            best = r;
            best_i = j;
            // No serial can lie between s and s + 1, so the search can end here.
            if (r->_serial == s + 1)
                break;
        }
    }
    if (best && i)
        *i = best_i;
    return best;
}

// The same walk backwards, where s of 0 means start at the newest. With serials 5, 3 and 9, s of 0
// gives 9 and s of 5 gives 3.
zt_dnssd_rdata_t *zt_dnssd_rdata_list_get_prev_by_serial(const zt_dnssd_rdata_list_t *rl,
                                                         zt_dnssd_rdata_serial_t s, unsigned *i)
{
    if (!rl)
        return nullptr;
    zt_dnssd_rdata_t *best = nullptr;
    unsigned best_i = 0;
    for (unsigned j = 0; j < rl->_cmax; ++j) {
        zt_dnssd_rdata_t *r = rl->_r[j];
        if (!r || (s != 0 && r->_serial >= s))
            continue;
        if (!best || r->_serial > best->_serial) {
            best = r;
            best_i = j;
            if (s != 0 && r->_serial == s - 1)
                break;
        }
    }
    if (best && i)
        *i = best_i;
    return best;
}

// Stops at the first record that fails, so later ones may not have been asked about. An empty list
// succeeds.
int zt_dnssd_rdata_list_reconfirm(const zt_dnssd_rdata_list_t *rl, const char *fullname, uint16_t rrtype)
{
    if (!rl)
        return ZT_DNSSD_ERROR;
    for (unsigned i = 0; i < rl->_cmax; ++i) {
        if (rl->_r[i] && zt_dnssd_rdata_reconfirm(rl->_r[i], fullname, rrtype) != KVO_SUCCESS)
            return ZT_DNSSD_ERR_DNSSD_FAIL;
    }
    return ZT_DNSSD_SUCCESS;
}
