// The device table and the AES67 list: add, find and delete under their list mutexes.
//
// Deleting unlinks the record under g_MutexDev and tears it down (routing object, status
// subscription, timer) after releasing it, so the routing and conmon glue never run under the
// list lock. That is safe because records are deleted only by a thread holding the network lock
// and every reader of a record's contents holds it too.
#include "qelvo_tarvo_dev.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "qelvo_tarvo_main.h"

tarvo_dev_t *g_pTarvoDev = nullptr;
aes67_dev_t *g_pAes67Dev = nullptr;
pthread_mutex_t g_MutexDev = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_MutexAes67 = PTHREAD_MUTEX_INITIALIZER;

namespace {

// The next AES67 flow id; wraps after 65535. Changed under g_MutexAes67.
uint16_t g_u16Aes67FlowId = 1;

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

// Unlinks the first record of a list whose key field equals key, under the list's mutex.
template <typename R, size_t N>
R *unlink_first(R **head, pthread_mutex_t &mutex, char (R::*field)[N], const char *key)
{
    ListLock lock(mutex);
    for (R **link = head; *link != nullptr; link = &(*link)->next) {
        if (std::strcmp((*link)->*field, key) == 0) {
            R *rec = *link;
            *link = rec->next;
            rec->next = nullptr;
            return rec;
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
    qelvo_tarvo_zapi_simple_timer_event_set_callback(event, qelvo_tarvo_connect_timer_fired, &dev->timer);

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
    if (kind == QELVO_TARVO_DEV_FIND_BY_INSTANCE_ID && id == nullptr) {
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
    tarvo_dev_t *dev = unlink_first(&g_pTarvoDev, g_MutexDev, &tarvo_dev_t::name, name);
    if (dev == nullptr) {
        return -1;
    }
    std::printf("%s: %s\n", __func__, dev->name);
    if (dev->routing_device != nullptr) {
        qelvo_tarvo_routing_clear_device(dev);
    }
    qelvo_tarvo_unsubscribe_conmon_channels(&dev->timer);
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

aes67_dev_t *qelvo_aes67_dev_add(const char *session_name)
{
    auto *rec = static_cast<aes67_dev_t *>(std::calloc(1, sizeof(aes67_dev_t)));
    if (rec == nullptr) {
        return nullptr;
    }
    copy_text(rec->sessionname, sizeof rec->sessionname, session_name);
    ListLock lock(g_MutexAes67);
    rec->u16FlowId = g_u16Aes67FlowId++;
    if (g_u16Aes67FlowId == 0) {
        g_u16Aes67FlowId = 1;
    }
    rec->next = g_pAes67Dev;
    g_pAes67Dev = rec;
    return rec;
}

aes67_dev_t *qelvo_aes67_dev_find(const char *session_name)
{
    if (session_name == nullptr) {
        return nullptr;
    }
    ListLock lock(g_MutexAes67);
    for (aes67_dev_t *r = g_pAes67Dev; r != nullptr; r = r->next) {
        if (std::strcmp(r->sessionname, session_name) == 0) {
            return r;
        }
    }
    return nullptr;
}

int qelvo_aes67_dev_del(const char *session_name)
{
    if (session_name == nullptr) {
        return -1;
    }
    aes67_dev_t *rec = unlink_first(&g_pAes67Dev, g_MutexAes67, &aes67_dev_t::sessionname, session_name);
    std::free(rec);
    return rec != nullptr ? 0 : -1;
}
