// The parsed SDP descriptor record and its reference record.
#include "tarvo_sdp.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

namespace {

// References handed out by tarvo_sdp_descriptor_alloc. free() is only ever called on one of
// these, so a reference embedded in a caller's record, or one freed twice, is refused instead of
// corrupting the heap.
class ref_registry {
public:
    // False when the address is already listed, or when locking or inserting throws. Exceptions
    // stop here because the callers are extern "C" functions that report failure by their result.
    bool add(const void *p)
    {
        try {
            const std::lock_guard<std::mutex> lock(mutex_);
            return refs_.insert(p).second;
        } catch (...) {
            return false;
        }
    }

    // Lookup and erasure are one step under the lock, so when several threads remove the same
    // address only one gets true.
    bool remove(const void *p)
    {
        try {
            const std::lock_guard<std::mutex> lock(mutex_);
            return refs_.erase(p) == 1;
        } catch (...) {
            return false;
        }
    }

private:
    // Guards refs_ only. The contents of the records are not covered by it.
    std::mutex mutex_;
    // Holds bare addresses for comparison. They are never dereferenced here and the set does not
    // own the records.
    std::unordered_set<const void *> refs_;
};

// Never destroyed, so that a reference freed late during process exit still finds it.
ref_registry &registry()
{
    // Initialisation of a local static is thread-safe, so the first calls may come from several
    // threads at once.
    static ref_registry *r = new ref_registry;
    return *r;
}

// num_media is clamped to the array's size, so a record that claims more entries cannot lead an
// index past media.
unsigned media_count(const tarvo_sdp_descriptor_t *d)
{
    return std::min<unsigned>(d->num_media, TARVO_SDP_MAX_MEDIA);
}

// Shared bounds check of the indexed getters, which turn its null into a null text or 0.
const tarvo_sdp_descriptor_media_rtpavp_t *mdesc(const tarvo_sdp_descriptor_t *d, uint8_t i)
{
    return i < media_count(d) ? &d->media[i] : nullptr;
}

// Judges by the status mark alone, so a reference embedded in a caller's record counts as real
// too. Whether it came from tarvo_sdp_descriptor_alloc is known only to the registry.
bool is_real(const tarvo_sdp_descriptor_ref_t *ref)
{
    return ref && (ref->valid == TARVO_SDP_DESCRIPTOR_REF_STATUS__EMPTY ||
                   ref->valid == TARVO_SDP_DESCRIPTOR_REF_STATUS__VALID);
}

} // namespace

extern "C" {

// The plain getters read d without a null check. Texts they return lie inside the record and last
// only as long as it does.
const char *tarvo_sdp_get_origin_username(const tarvo_sdp_descriptor_t *d)
{
    return d->user_name;
}
const char *tarvo_sdp_get_session_name(const tarvo_sdp_descriptor_t *d)
{
    return d->session_name;
}
const char *tarvo_sdp_get_session_information(const tarvo_sdp_descriptor_t *d)
{
    return d->session_info;
}
tarvo_sdp_session_id_t tarvo_sdp_get_session_id(const tarvo_sdp_descriptor_t *d)
{
    return d->stream_id.session_id;
}
uint32_t tarvo_sdp_get_origin_addr(const tarvo_sdp_descriptor_t *d)
{
    return d->stream_id.origin_addr.addr;
}
kvo_bool_t tarvo_sdp_source_is_tarvo(const tarvo_sdp_descriptor_t *d)
{
    return d->keyword_tarvo;
}
uint8_t tarvo_sdp_get_group_mdesc_count(const tarvo_sdp_descriptor_t *d)
{
    return d->num_groups;
}
// The stream getters without an index describe the first media entry and do not look at num_media.
// For an empty record they return whatever media[0] holds.
tarvo_sdp_stream_dir_t tarvo_sdp_get_stream_dir(const tarvo_sdp_descriptor_t *d)
{
    return d->media[0].stream_dir;
}
const char *tarvo_sdp_get_media_title(const tarvo_sdp_descriptor_t *d)
{
    return d->media[0].media_title;
}

tarvo_sdp_media_clock_offset_t tarvo_sdp_get_media_clock_offset(const tarvo_sdp_descriptor_t *d)
{
    return d->media[0].clock.media_clock_offset;
}

uint32_t tarvo_sdp_get_session_conn_addr(const tarvo_sdp_descriptor_t *d)
{
    return d->media[0].connection_addr.addr.addr;
}

const tarvo_clock_grandmaster_uuid_t *tarvo_sdp_get_network_clock_ref(const tarvo_sdp_descriptor_t *d)
{
    return &d->media[0].clock.grandmaster_uuid;
}

const tarvo_clock_subdomain_name_t *tarvo_sdp_get_network_clock_ref_domain(const tarvo_sdp_descriptor_t *d)
{
    const tarvo_clock_subdomain_name_t *name = &d->media[0].clock.subdomain_name;
    // An empty subdomain name is reported as null, so callers can test the pointer instead of the
    // text.
    return name->data[0] != '\0' ? name : nullptr;
}

uint16_t tarvo_sdp_get_stream_num_chans(const tarvo_sdp_descriptor_t *d)
{
    return d->media[0].num_chans;
}
tarvo_encoding_t tarvo_sdp_get_stream_encoding(const tarvo_sdp_descriptor_t *d)
{
    return d->media[0].encoding;
}
tarvo_samplerate_t tarvo_sdp_get_stream_sample_rate(const tarvo_sdp_descriptor_t *d)
{
    return d->media[0].sample_rate;
}
uint16_t tarvo_sdp_stream_get_port(const tarvo_sdp_descriptor_t *d)
{
    return d->media[0].ip_port.base;
}
tarvo_sdp_payload_type_t tarvo_sdp_get_stream_payload_type(const tarvo_sdp_descriptor_t *d)
{
    return d->media[0].rtp_payload_type;
}

const char *tarvo_sdp_get_mdesc_title(const tarvo_sdp_descriptor_t *d, uint8_t i)
{
    const auto *m = mdesc(d, i);
    return m ? m->media_title : nullptr;
}

tarvo_sdp_media_clock_offset_t tarvo_sdp_get_mdesc_clock_offset(const tarvo_sdp_descriptor_t *d, uint8_t i)
{
    const auto *m = mdesc(d, i);
    // 0 stands for an index out of range but may also be a genuine offset, so the result alone
    // does not tell them apart.
    return m ? m->clock.media_clock_offset : 0;
}

uint32_t tarvo_sdp_get_mdesc_conn_addr(const tarvo_sdp_descriptor_t *d, uint8_t i)
{
    const auto *m = mdesc(d, i);
    return m ? m->connection_addr.addr.addr : 0;
}

uint16_t tarvo_sdp_get_mdesc_stream_port(const tarvo_sdp_descriptor_t *d, uint8_t i)
{
    const auto *m = mdesc(d, i);
    return m ? m->ip_port.base : 0;
}

const char *tarvo_sdp_get_mdesc_id(const tarvo_sdp_descriptor_t *d, uint8_t i)
{
    return i < media_count(d) ? d->group[i].group_name : nullptr;
}

tarvo_sdp_descriptor_ref_t *tarvo_sdp_descriptor_alloc(const tarvo_sdp_descriptor_t *src)
{
    // calloc clears the record, so a reference made without src holds a zeroed descriptor.
    auto *ref = static_cast<tarvo_sdp_descriptor_ref_t *>(std::calloc(1, sizeof(tarvo_sdp_descriptor_ref_t)));
    if (!ref)
        return nullptr;
    // An unregistered reference could never be released through tarvo_sdp_descriptor_free, so it
    // is given back at once and the call fails.
    if (!registry().add(ref)) {
        std::free(ref);
        return nullptr;
    }
    if (src) {
        ref->d = *src;
        ref->valid = TARVO_SDP_DESCRIPTOR_REF_STATUS__VALID;
    } else {
        ref->valid = TARVO_SDP_DESCRIPTOR_REF_STATUS__EMPTY;
    }
    return ref;
}

kvo_error_t tarvo_sdp_descriptor_free(tarvo_sdp_descriptor_ref_t *ref)
{
    // The address leaves the registry before the memory is released. In the other order another
    // thread could be given the same address by calloc, and its add would fail on the stale entry.
    if (!is_real(ref) || !registry().remove(ref))
        return KVO_ERR_INVALIDPARAMETER;
    std::free(ref);
    return KVO_SUCCESS;
}

// Does not consult the registry, so it works on embedded references as well as allocated ones. A
// null src empties the record.
kvo_error_t tarvo_sdp_descriptor_assign(tarvo_sdp_descriptor_ref_t *ref, const tarvo_sdp_descriptor_t *src)
{
    if (!is_real(ref))
        return KVO_ERR_INVALIDPARAMETER;
    if (src) {
        // src may be the reference's own descriptor, as tarvo_sdp_descriptor_from_ref returns it;
        // the copy is then skipped and only the status is set.
        if (src != &ref->d)
            ref->d = *src;
        ref->valid = TARVO_SDP_DESCRIPTOR_REF_STATUS__VALID;
    } else {
        ref->d = tarvo_sdp_descriptor_t{};
        ref->valid = TARVO_SDP_DESCRIPTOR_REF_STATUS__EMPTY;
    }
    return KVO_SUCCESS;
}

kvo_bool_t tarvo_sdp_descriptor_ref__is_real(const tarvo_sdp_descriptor_ref_t *ref)
{
    return is_real(ref);
}

const tarvo_sdp_descriptor_t *tarvo_sdp_descriptor_from_ref(const tarvo_sdp_descriptor_ref_t *ref)
{
    // Null for an empty reference, so callers never see a cleared descriptor as data. The pointer
    // leads into ref itself: a later assign changes what it shows, and freeing ref ends it.
    return ref && ref->valid == TARVO_SDP_DESCRIPTOR_REF_STATUS__VALID ? &ref->d : nullptr;
}

} // extern "C"
