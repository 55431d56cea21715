// The device table and the AES67 list: add, find, delete and walk under their list mutexes.
//
// Deleting unlinks the record under g_MutexDev and hands it to the owner's release (routing object,
// status subscription) after releasing that lock, so no glue runs under the list lock. That is safe
// because records are deleted only by a thread holding the network lock and every reader of a
// record's contents holds it too.
#include "qelvo_tarvo_dev.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qelvo_tarvo_state.h"

tarvo_dev_t *g_pTarvoDev = nullptr;
aes67_dev_t *g_pAes67Dev = nullptr;
pthread_mutex_t g_MutexDev = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_MutexAes67 = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Set at start-up before the first record, read by the thread that adds or deletes one (network
// lock held).
qelvo_tarvo_dev_owner_t g_owner = {};

// The next AES67 flow id, a 16-bit counter that wraps after 65535. Changed under
// g_MutexAes67.
uint16_t g_u16Aes67FlowId = 1;

// Index of the AES67 list by session name, guarded by g_MutexAes67 (oldest first, so the newest is
// the back).
struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Aes67Index {
    std::unordered_map<std::string, std::vector<aes67_dev_t *>, StringHash, std::equal_to<>> by_name;

    void forget_name(aes67_dev_t *rec)
    {
        const auto it = by_name.find(std::string_view(rec->sessionname));
        if (it == by_name.end()) {
            return;
        }
        auto &named = it->second;
        named.erase(std::remove(named.begin(), named.end(), rec), named.end());
        if (named.empty()) {
            by_name.erase(it);
        }
    }
};
Aes67Index g_aes67;

class ListLock {
public:
    explicit ListLock(pthread_mutex_t &m) : m_(m) { pthread_mutex_lock(&m_); }
    ~ListLock() { pthread_mutex_unlock(&m_); }
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;

private:
    pthread_mutex_t &m_;
};

void copy_text(char *dst, size_t size, const char *src)
{
    if (src != nullptr) {
        std::snprintf(dst, size, "%s", src);
    }
}

bool matches(const tarvo_dev_t &d, const char *key, const void *id, dev_find_e kind)
{
    const char *mac = d.stIntfStatus.stNet[0].azMAC;
    switch (kind) {
    case QELVO_TARVO_DEV_FIND_BY_NAME:
        return std::strcmp(key, d.name) == 0 || strcasecmp(key, mac) == 0;
    case QELVO_TARVO_DEV_FIND_BY_MAC:
        return std::strcmp(key, mac) == 0;
    case QELVO_TARVO_DEV_FIND_BY_DEFNAME:
        return std::strcmp(key, d.defname) == 0 || std::strcmp(key, mac) == 0;
    case QELVO_TARVO_DEV_FIND_BY_REQID:
        return d.requests.cm_subscribe.req_id == id;
    case QELVO_TARVO_DEV_FIND_BY_INSTANCE_ID: {
        // Default names end in the last three bytes of the device id as hex digits.
        const auto *iid = static_cast<const conmon_instance_id_t *>(id);
        if (std::strlen(d.defname) < 13) {
            return false;
        }
        char tail[7];
        std::snprintf(tail, sizeof tail, "%02x%02x%02x", iid->device_id.data[5], iid->device_id.data[6],
                      iid->device_id.data[7]);
        return strcasecmp(d.defname + 13, tail) == 0;
    }
    }
    return false;
}

// Unlinks the newest record called name, under the table's mutex.
tarvo_dev_t *unlink_device(const char *name)
{
    ListLock lock(g_MutexDev);
    for (tarvo_dev_t **link = &g_pTarvoDev; *link != nullptr; link = &(*link)->next) {
        if (std::strcmp((*link)->name, name) == 0) {
            tarvo_dev_t *dev = *link;
            *link = dev->next;
            dev->next = nullptr;
            return dev;
        }
    }
    return nullptr;
}

void free_routing_info(tarvo_routing_info_t &info)
{
    std::free(info.rxcparams);
    std::free(info.txcparams);
    info = tarvo_routing_info_t{};
}

} // namespace

void qelvo_tarvo_dev_set_owner(const qelvo_tarvo_dev_owner_t *owner)
{
    g_owner = owner != nullptr ? *owner : qelvo_tarvo_dev_owner_t{};
}

tarvo_dev_t *qelvo_tarvo_dev_add(const char *name, const char *defname, zb_browse_device_t *browse_device)
{
    auto *dev = static_cast<tarvo_dev_t *>(std::calloc(1, sizeof(tarvo_dev_t)));
    if (dev == nullptr) {
        return nullptr;
    }
    copy_text(dev->name, sizeof dev->name, name);
    copy_text(dev->defname, sizeof dev->defname, defname);
    dev->browse_device = browse_device;

    zapi_simple_timer_event_t *event =
        test.timers != nullptr ? qelvo_tarvo_zapi_simple_timer_event_alloc(test.timers) : nullptr;
    if (event == nullptr) {
        // Every record needs its connect timer; without one the device is left out of the table.
        std::printf("%s: no timer for %s\n", __func__, dev->name);
        std::free(dev);
        return nullptr;
    }
    dev->timer.connect_timer = event;
    dev->timer.connect_timer_op = CONNECT_TIMER_NONE;
    dev->timer.context = dev;
    qelvo_tarvo_zapi_simple_timer_event_set_callback(event, g_owner.connect_timer_fired, &dev->timer);

    ListLock lock(g_MutexDev);
    dev->next = g_pTarvoDev;
    g_pTarvoDev = dev;
    return dev;
}

tarvo_dev_t *qelvo_tarvo_dev_find(const char *key, const void *id, dev_find_e kind)
{
    const bool by_text = kind == QELVO_TARVO_DEV_FIND_BY_NAME || kind == QELVO_TARVO_DEV_FIND_BY_MAC ||
                         kind == QELVO_TARVO_DEV_FIND_BY_DEFNAME;
    if (by_text && (key == nullptr || key[0] == '\0')) {
        return nullptr;
    }
    // A NULL request id would match every device without a pending subscription.
    if ((kind == QELVO_TARVO_DEV_FIND_BY_INSTANCE_ID || kind == QELVO_TARVO_DEV_FIND_BY_REQID) &&
        id == nullptr) {
        return nullptr;
    }
    ListLock lock(g_MutexDev);
    for (tarvo_dev_t *d = g_pTarvoDev; d != nullptr; d = d->next) {
        if (matches(*d, key, id, kind)) {
            return d;
        }
    }
    return nullptr;
}

int qelvo_tarvo_dev_del(const char *name)
{
    if (name == nullptr) {
        return -1;
    }
    tarvo_dev_t *dev = unlink_device(name);
    if (dev == nullptr) {
        return -1;
    }
    std::printf("%s: %s\n", __func__, dev->name);
    if (g_owner.release != nullptr) {
        g_owner.release(dev);
    }
    if (dev->timer.connect_timer != nullptr) {
        qelvo_tarvo_zapi_simple_timer_event_release(dev->timer.connect_timer);
    }
    free_routing_info(dev->routing_info_audio);
    free_routing_info(dev->routing_info_video);
    std::free(dev->pAudTxFlow);
    std::free(dev->pVidTxFlow);
    std::free(dev->pRxFlow);
    std::free(dev);
    return 0;
}

size_t qelvo_tarvo_dev_snapshot(tarvo_dev_t **out, size_t capacity)
{
    size_t n = 0;
    ListLock lock(g_MutexDev);
    for (tarvo_dev_t *d = g_pTarvoDev; d != nullptr; d = d->next, ++n) {
        if (n < capacity) {
            out[n] = d;
        }
    }
    return n;
}

aes67_dev_t *qelvo_aes67_dev_add(const char *session_name)
{
    auto *rec = static_cast<aes67_dev_t *>(std::calloc(1, sizeof(aes67_dev_t)));
    if (rec == nullptr) {
        return nullptr;
    }
    copy_text(rec->sessionname, sizeof rec->sessionname, session_name);
    ListLock lock(g_MutexAes67);
    try {
        g_aes67.by_name[rec->sessionname].push_back(rec);
    } catch (const std::bad_alloc &) {
        std::free(rec);
        return nullptr;
    }
    rec->u16FlowId = g_u16Aes67FlowId++;
    rec->next = g_pAes67Dev;
    if (g_pAes67Dev != nullptr) {
        g_pAes67Dev->prev = rec;
    }
    g_pAes67Dev = rec;
    return rec;
}

aes67_dev_t *qelvo_aes67_dev_find(const char *session_name)
{
    if (session_name == nullptr) {
        return nullptr;
    }
    ListLock lock(g_MutexAes67);
    const auto it = g_aes67.by_name.find(std::string_view(session_name));
    return it != g_aes67.by_name.end() ? it->second.back() : nullptr;
}

void qelvo_aes67_dev_del(aes67_dev_t *record)
{
    if (record == nullptr) {
        return;
    }
    {
        ListLock lock(g_MutexAes67);
        g_aes67.forget_name(record);
        if (record->prev != nullptr) {
            record->prev->next = record->next;
        } else {
            g_pAes67Dev = record->next;
        }
        if (record->next != nullptr) {
            record->next->prev = record->prev;
        }
    }
    std::free(record);
}
