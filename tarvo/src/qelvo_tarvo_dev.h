/* The daemon's two tables: one tarvo_dev_t per Tarvo device that browsing reports, with everything
 * cached about it, and one aes67_dev_t per AES67 session announced on the network. A table only:
 * add, find, delete and walk. What other units attach to a device record (its routing object, its
 * status subscription, what its connect timer does) is released and bound through the records'
 * owner, which the unit above the routing and conmon glue sets (qelvo_tarvo_dev_set_owner).
 *
 * Records are created, changed and deleted only by a thread holding the network lock; a record
 * found under the network lock stays valid until that lock is released. g_MutexDev guards the
 * device list links and g_MutexAes67 the AES67 list links (never both at once; both after the
 * network lock and before g_MutexReq). */
#ifndef QELVO_TARVO_DEV_H
#define QELVO_TARVO_DEV_H

#include <pthread.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "conmon_message.h"
#include "qelvo_tarvo_types.h"
#include "qelvo_tarvo_timer.h"
#include "routing.h"
#include "tarvo_media.h"
#include "tarvo_media_status.h"
#include "tarvo_routing_types.h"
#include "tarvo_sdp.h"
#include "zb_browse_network.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t zr_device_status_flags_t;
typedef uint32_t conmon_morvessa_clock_protocol_flags_t;

#define QELVO_TARVO_MAX_SLOTS 64
#define QELVO_TARVO_MAX_IFACES 2
#define QELVO_TARVO_MAX_RATES 16

typedef struct tarvo_network_status {
    char azMAC[16]; /* twelve lower-case hex digits, no separators */
    char azIP[16];
    char azNetMask[16];
    char azGateWay[16];
    char azDns[16];
    int32_t s32LinkSpeed;
    uint32_t u32InterFaceFlags;
    char azDomainName[32];
} tarvo_network_status_t;

typedef struct INTF_STATUS_ST_TAG {
    tarvo_network_status_t stNet[2]; /* 0 primary, 1 secondary */
    uint32_t u32InterfaceMode;
    uint32_t u32flags;
    uint32_t u32InterfaceNum;
} intf_status_t;

typedef struct VERSIONS_ST_TAG {
    char azTarvoModelName[32];
    char azTarvoSwVer[16];
    char azTarvoFwVer[16];
    char azAPIVer[16];
    char azUbootVer[16];
    char azUpgradeVer[16];
    uint32_t u32Cap;
    uint32_t icap;
    uint32_t rocap;
    uint32_t preferred_link_speed;
    uint32_t monitoring_flags;
    uint32_t cap1;
    char azModelId[16];
    uint32_t device_status;
    int32_t bAes67Spt;
    conmon_morvessa_clock_protocol_flags_t clock_protocols;
} versions_t;

typedef struct MANF_VERSIONS_ST_TAG {
    char azManfID[32];
    char azManfSerialID[32];
    char azManfModelID[32];
    char azManfModelVerStr[32];
    char azManfSwVer[16];
    char azManfFwVer[16];
    uint32_t u32ManfCapabilities;
    char azManfName[32];
    char azManfModelName[32];
    char model_version[16];
} manf_versions_t;

typedef struct CLOCK_PORT_ST_TAG {
    char azPortState[16];
    uint32_t port_id;
    uint32_t layer;
    uint32_t udelay_req;
} clock_port_t;

typedef struct CLOCKING_STATUS_ST_TAG {
    uint32_t u32ClockCapabilities;
    bool unicast_delay_requests;
    bool multicast_ports_enabled;
    bool slave_only_enabled;
    int32_t drift;
    int32_t max_drift;
    char v2_uuid[20];
    char uuid[20];
    char v2_muuid[20];
    char muuid[20];
    char v2_guuid[20];
    char guuid[20];
    char subdomain_name[32];
    uint32_t subdomain_index;
    char azClkSrc[16];
    char azClkState[16];
    uint32_t bPreferredSpt;
    uint32_t u32ClkStratum;
    uint32_t bclock_preferred;
    char azServoState[16];
    uint32_t mute_flags;
    uint32_t wc_state;
    uint32_t domain_number;
    uint32_t total_ports;
    clock_port_t stClockPort[2][2][2]; /* [interface][0 multicast, 1 unicast][0 PTPv1, 1 PTPv2] */
} clocking_status_t;

typedef struct SRATE_STATUS_ST_TAG {
    uint32_t u32SrateCurr;
    uint32_t u32SrateAvailCount; /* at most QELVO_TARVO_MAX_RATES */
    uint32_t u32SrateAvailable[QELVO_TARVO_MAX_RATES];
} srate_status_t;

typedef struct ENC_STATUS_ST_TAG {
    uint32_t u32EncCurr;
    uint32_t u32EncAvailCount; /* at most QELVO_TARVO_MAX_RATES */
    uint32_t u32EncAvailable[QELVO_TARVO_MAX_RATES];
} enc_status_t;

typedef struct travo_properties {
    tarvo_latency_us_t tx_curr_delay;
    tarvo_latency_us_t tx_max_delay;
    tarvo_latency_us_t tx_latency;
    tarvo_latency_us_t tx_latency_min;
    tarvo_latency_us_t rx_latency;
    tarvo_latency_us_t rx_latency_max;
    tarvo_latency_us_t rx_latency_min;
    tarvo_fpp_t tx_fpp;
    tarvo_fpp_t rx_fpp;
    tarvo_fpp_t rx_fpp_min;
    uint32_t rx_flow_def_slots;
    bool bSetUnicastPerformance;
    bool bHasNetLoop;
    bool bNetLoopOn;
    uint16_t u16ManualUnicastRecvPort_min;
    uint16_t u16ManualUnicastRecvPort_max;
    uint32_t u32Aes67Prefix;
    tarvo_id_t maxDisplayGroupId;
    zr_device_status_flags_t status_flags;
} tarvo_properties;

typedef struct tarvo_rxchn_params {
    tarvo_rxstatus_t enStatus;
    char name[32];
    char defname[32];
    int32_t s32Id; /* channel number */
    char azSub[64];
    char azSubDev[32];
    char azSubChn[32];
    char azStatus[16];
    bool bMute;
    char azMediaType[16];
    char azVideoSubType[16];
    tarvo_latency_us_t latency;
    tarvo_dbu_t dbu;
    tarvo_extstatus_t extstatus;
    tarvo_media_processing_status_t procstatus;
    tarvo_encryption_scheme_t enc_scheme;
    tarvo_id_t dgroup_id;
} tarvo_rxchn_params_t;

typedef struct tarvo_txchn_params {
    char name[32];
    char defname[32];
    int32_t s32Id;
    tarvo_dbu_t reflevel;
    bool bMute;
    bool bEnable;
    char azMediaType[16];
    char azVideoSubType[16];
    tarvo_extstatus_t status;
    tarvo_encryption_scheme_t enc_scheme;
    tarvo_id_t dgroup_id;
} tarvo_txchn_params_t;

typedef struct tarvo_txflow {
    char name[32];
    int32_t type;
    tarvo_id_t id;
    uint32_t bManual;
    uint32_t u32NumSlots; /* at most QELVO_TARVO_MAX_SLOTS */
    int32_t s32SlotId[QELVO_TARVO_MAX_SLOTS];
    uint32_t u32NumInterfaces; /* at most QELVO_TARVO_MAX_IFACES */
    char ip[QELVO_TARVO_MAX_IFACES][32];
} tarvo_txflow_t;

typedef struct tarvo_rxflow {
    char name[32];
    tarvo_id_t id;
    tarvo_media_type_t mtype;
    uint32_t bManual;
    uint32_t u32NumSlots; /* at most QELVO_TARVO_MAX_SLOTS */
    char rxChannel[QELVO_TARVO_MAX_SLOTS][32];
    uint32_t u32NumInterfaces; /* at most QELVO_TARVO_MAX_IFACES */
    char ip[QELVO_TARVO_MAX_IFACES][32];
    char aes67SourceIp[32];
} tarvo_rxflow_t;

/* Channel caches of one media type. The handle arrays belong to the routing object; the parameter
 * arrays (num_rxc and num_txc records) to the device record. */
typedef struct dev_global_routing_info {
    zr_device_state_t state; /* only the audio record's state is used */
    uint16_t num_rxc;
    uint16_t num_txc;
    zr_rxchannel_t *const *rxc;
    tarvo_rxchn_params_t *rxcparams;
    zr_txchannel_t *const *txc;
    tarvo_txchn_params_t *txcparams;
} tarvo_routing_info_t;

struct dev_request {
    request_tracker_conmon_t cm_subscribe;
    tarvo_request_id_t query_capabilities;
    tarvo_request_id_t update_component[ZR_DEVICE_COMPONENT_COUNT];
};

typedef struct tarvo_dev tarvo_dev_t;
struct tarvo_dev {
    char name[64];
    conmon_instance_id_t id;
    char defname[32];
    int32_t s32ConmonCapFlag;  /* bits of CONMON_MSG_E asked for */
    int32_t s32DoneConmonFlag; /* bits of CONMON_MSG_E received */
    zb_browse_device_t *browse_device;
    int32_t bGetFlows;
    int32_t bGetMac;
    intf_status_t stIntfStatus;
    versions_t stVer;
    manf_versions_t stManfVer;
    clocking_status_t stClockStatus;
    srate_status_t stSrateStatus;
    enc_status_t stEncStatus;
    uint32_t bLock;
    uint32_t u32ClearConfigSupport;
    uint32_t u32NumAudTxFlows;
    tarvo_txflow_t *pAudTxFlow;
    uint32_t u32NumVidTxFlows;
    tarvo_txflow_t *pVidTxFlow;
    uint32_t u32NumRxFlows;
    tarvo_rxflow_t *pRxFlow;
    tarvo_properties properties;
    int32_t bAes67Enable;
    uint32_t bRoutingReady;
    zr_device_t *routing_device; /* NULL when none is open */
    tarvo_routing_info_t routing_info_video;
    tarvo_routing_info_t routing_info_audio;
    struct dev_request requests;
    uint32_t u32UpgradeStatus;
    uint32_t u32UpdateTimeoutCount;
    qelvo_tarvo_timer_t timer; /* context: this record */
    int64_t timeLastGetOneParams[CONMON_MSG_MAX];
    int32_t s32DumpCount;
    tarvo_dev_t *next;
    /* Whether the routing library's refusal of the device (its routing state ERROR) was logged, and
     * the reason logged; cleared when the device becomes ACTIVE. */
    int32_t bRoutingRefusalLogged;
    kvo_error_t routingRefusal;
};

typedef struct aes67_dev aes67_dev_t;
struct aes67_dev {
    char origusername[32];
    char sessionname[32]; /* the key */
    uint64_t u64SessionId;
    char srcaddr[16];
    uint32_t u32ClockOffset;
    uint8_t u8PayloadType;
    uint8_t u8Reserved[3];
    uint16_t u16FlowId;
    uint16_t u16StreamPort;
    char streamaddr[16];
    uint32_t u32SampleRate;
    uint16_t u16Encoding;
    uint16_t u16ChnNum;
    /* The session's description: points at sdp_copy once filled, NULL before. The browse tree frees
     * its own descriptor when a newer announcement replaces it or the session goes, so the record
     * keeps a copy of its own. */
    const tarvo_sdp_descriptor_t *sdp_desc;
    aes67_dev_t *next;
    tarvo_sdp_descriptor_t sdp_copy;
    aes67_dev_t *prev;
};

typedef enum DEV_FIND_EN_TAG {
    QELVO_TARVO_DEV_FIND_BY_NAME = 0,
    QELVO_TARVO_DEV_FIND_BY_MAC = 1,
    QELVO_TARVO_DEV_FIND_BY_REQID = 2,
    QELVO_TARVO_DEV_FIND_BY_DEFNAME = 3,
    QELVO_TARVO_DEV_FIND_BY_INSTANCE_ID = 4
} dev_find_e;

/* Newest first. */
extern tarvo_dev_t *g_pTarvoDev;
extern aes67_dev_t *g_pAes67Dev;
extern pthread_mutex_t g_MutexDev;
extern pthread_mutex_t g_MutexAes67;

/* What the records' owner does with them. The table binds each new record's connect timer to
 * connect_timer_fired (context: the record's timer), and hands a deleted record to release (NULL:
 * nothing to release) before it releases the timer and frees the record. Set once at start-up, before
 * the first record is added; until then records get a timer that fires nothing. */
typedef struct qelvo_tarvo_dev_owner {
    zapi_simple_timer_event_fn connect_timer_fired;
    void (*release)(tarvo_dev_t *dev);
} qelvo_tarvo_dev_owner_t;
void qelvo_tarvo_dev_set_owner(const qelvo_tarvo_dev_owner_t *owner);

/* A zero-filled record with a connect timer from the global record's timer set, linked at the
 * head; NULL (table unchanged) when memory or a free timer event is lacking. Does not look for a
 * record of the same name. */
tarvo_dev_t *qelvo_tarvo_dev_add(const char *name, const char *defname, zb_browse_device_t *browse_device);
/* The first (newest) match, or NULL. key is a text for the text kinds (an empty one matches
 * nothing), id a conmon_client_request_id_t for BY_REQID and a const conmon_instance_id_t * for
 * BY_INSTANCE_ID. */
tarvo_dev_t *qelvo_tarvo_dev_find(const char *key, const void *id, dev_find_e kind);
/* Unlinks the newest record called name, hands it to the owner's release, releases its timer and
 * frees it: 0, or -1 when there is none. */
int qelvo_tarvo_dev_del(const char *name);
/* The records in table order (newest first): at most capacity of them into out, and their number,
 * which tells the caller to call again with more room when it exceeds capacity. Taken under
 * g_MutexDev, for the caller to walk after it is released: the caller holds the network lock, under
 * which no record comes or goes, and a library call made with g_MutexDev held would deadlock on a
 * callback that looks a device up. */
size_t qelvo_tarvo_dev_snapshot(tarvo_dev_t **out, size_t capacity);

/* A zero-filled record with the next flow id (from 1, wrapping after 65535 to 1), linked at the
 * head; NULL when out of memory. The list is indexed by session name, so that finding, adding and
 * deleting cost the same with many sessions. */
aes67_dev_t *qelvo_aes67_dev_add(const char *session_name);
/* The newest record with that session name, or NULL. */
aes67_dev_t *qelvo_aes67_dev_find(const char *session_name);
/* Unlinks and frees the record. */
void qelvo_aes67_dev_del(aes67_dev_t *record);

#ifdef __cplusplus
}
#endif

#endif
