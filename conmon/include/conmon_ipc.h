/* Local IPC codec: the datagrams between the conmon client and the module's local conmon server,
 * both sides. IPC fields are in host byte order; carried conmon messages keep their big-endian
 * head and body. */
#ifndef CONMON_IPC_H
#define CONMON_IPC_H

#include <stddef.h>
#include <stdint.h>

#include "conmon_message.h"
#include "conmon_subscription.h"
#include "kvo_error.h"
#include "kvo_log.h"
#include "tarvo_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Turns typed arguments into the datagrams of the local protocol and back again, inside one
   caller-owned conmon_ipc_message_t. A writer fills the head and the data behind it; response
   writers also take the request they answer. On arrival, conmon_ipc_validate comes first, then the
   opcode in the head tells the caller which reader fits. Some readers return pointers into the
   datagram instead of copies, so the buffer must stay alive and unchanged while those pointers are
   in use. Subscription lists are handled in two steps: the block and its count first, then one
   record per index. */
#define CONMON_IPC_HEAD_SIZE 10u
/* A multiple of 4 (4 * 1735), so the uint32_t member of conmon_ipc_message_t adds no tail padding
   and sizeof the union equals this value. It also fits the 16-bit size field. */
#define CONMON_IPC_MAX_MESSAGE_SIZE 6940u

/* These five names are all plain uint16_t, so the compiler does not notice swapped arguments.
   Check the order version, seqnum, opcode, status in calls such as conmon_ipc_write_head by eye. */
typedef uint16_t conmon_ipc_version_t;
typedef uint16_t conmon_ipc_size_t;
typedef uint16_t conmon_ipc_seqnum_t;
typedef uint16_t conmon_ipc_opcode_t;
typedef uint16_t conmon_ipc_status_t;

/* The top hex digit is the major number, the next the minor, and the patch number sits at the low
   end: 0x1503 is 1.5.3. Newer versions therefore compare greater as plain integers, e.g. 0x1200 >
   0x1101. When a version is added, CONMON_IPC_VERSION_CURR has to be moved to it by hand. */
enum {
    CONMON_IPC_VERSION_1_0_0 = 0x1000,
    CONMON_IPC_VERSION_1_1_0 = 0x1100,
    CONMON_IPC_VERSION_1_1_1 = 0x1101,
    CONMON_IPC_VERSION_1_2_0 = 0x1200,
    CONMON_IPC_VERSION_1_3_0 = 0x1300,
    CONMON_IPC_VERSION_1_4_0 = 0x1400,
    CONMON_IPC_VERSION_1_5_0 = 0x1500,
    CONMON_IPC_VERSION_1_5_1 = 0x1501,
    CONMON_IPC_VERSION_1_5_2 = 0x1502,
    CONMON_IPC_VERSION_1_5_3 = 0x1503,
    CONMON_IPC_VERSION_MIN = CONMON_IPC_VERSION_1_0_0,
    CONMON_IPC_VERSION_CURR = CONMON_IPC_VERSION_1_5_3
};

/* Splits the shared 16-bit status field: code in the low 12 bits, flags in the top 4. For 0xF001
   the code is 1 (CONMON_IPC_SC_RESPONSE) and the flags are 0xF000. */
#define CONMON_IPC_STATUS_CODE_MASK 0x0FFFu
#define CONMON_IPC_STATUS_FLAGS_MASK 0xF000u
/* Takes up all four flag bits, the same value as CONMON_IPC_STATUS_FLAGS_MASK, so no bit is left
   over for a second independent flag. */
#define CONMON_IPC_SC_REQUEST_FLAG_SUPPRESS_RESPONSE 0xF000u

/* Values 0 to 2 tell the kind of datagram, and values from 3 up are errors. Zero is shared: in a
   head it means a request, while as the result of conmon_ipc_validate it means valid, so the two
   uses must not be mixed. The numbers travel between processes and must keep their values. */
enum {
    CONMON_IPC_SC_REQUEST = 0,
    CONMON_IPC_SC_RESPONSE = 1,
    CONMON_IPC_SC_EVENT = 2,
    CONMON_IPC_SC_ERR_VERSION = 3,
    CONMON_IPC_SC_ERR_SIZE = 4,
    CONMON_IPC_SC_ERR_OPCODE = 5,
    CONMON_IPC_SC_ERR_STATUS = 6,
    CONMON_IPC_SC_ERR_DATA = 7,
    CONMON_IPC_SC_ERR_INTERNAL = 8,
    CONMON_IPC_SC_ERR_NOTSUPPORTED = 9,
    CONMON_IPC_SC_ERR_TIMEDOUT = 10,
    CONMON_IPC_SC_ERR_STATE = 11,
    CONMON_IPC_SC_ERR_NOBUFS = 12,
    CONMON_IPC_SC_ERR_NOTFOUND = 13
};

/* The high byte groups related operations, and opposite operations sit next to each other, e.g.
   0x0310 subscribes and 0x0311 unsubscribes. Client and server may be built separately, so an
   existing number cannot be reused for something else. */
enum {
    CONMON_IPC_OP_NULL = 0x0000,
    CONMON_IPC_OP_CONNECT = 0x0100,
    CONMON_IPC_OP_DISCONNECT = 0x0101,
    CONMON_IPC_OP_SET_TARVO_DEVICE_NAME = 0x0200,
    CONMON_IPC_OP_SET_REMOTE_CONTROL_ALLOWED = 0x0210,
    CONMON_IPC_OP_REGISTER = 0x0300,
    CONMON_IPC_OP_DEREGISTER = 0x0301,
    CONMON_IPC_OP_SUBSCRIBE = 0x0310,
    CONMON_IPC_OP_UNSUBSCRIBE = 0x0311,
    CONMON_IPC_OP_ENABLE_TX_METERING = 0x0320,
    CONMON_IPC_OP_DISABLE_TX_METERING = 0x0321,
    CONMON_IPC_OP_CLEAR_REMOTE = 0x0330,
    CONMON_IPC_OP_SEND_MESSAGE = 0x0400,
    CONMON_IPC_OP_SEND_MONITORING_MESSAGE_FLAGS = 0x0401,
    CONMON_IPC_OP_NETWORKS_CHANGED = 0x0500,
    CONMON_IPC_OP_TARVO_DEVICE_NAME_CHANGED = 0x0501,
    CONMON_IPC_OP_DNS_DOMAIN_NAME_CHANGED = 0x0502,
    CONMON_IPC_OP_CHANNEL_MESSAGE = 0x0510,
    CONMON_IPC_OP_NAMED_CHANNEL_MESSAGE = 0x0511,
    CONMON_IPC_OP_LEGACY_METERING_ADDRESSES = 0x0520,
    CONMON_IPC_OP_SUBSCRIPTIONS_CHANGED = 0x0521
};

/* Server flags of the connect response (from 1.2). */
enum {
    /* Each INDEX is a bit position and the FLAG of the same name is 1 shifted left by it: index 4
       gives 0x10. Index 3 (0x08) has no name here. Test server_flags with the FLAG values, not
       with the INDEX values. */
    CONMON_IPC_INDEX_REQUEST_FLAGS = 0,
    CONMON_IPC_INDEX_RECEIVE_MULTICAST_STATUS = 1,
    CONMON_IPC_INDEX_NAME_BROWSING = 2,
    CONMON_IPC_INDEX_KEEPALIVES = 4,
    CONMON_IPC_FLAG_REQUEST_FLAGS = 0x01,
    CONMON_IPC_FLAG_RECEIVE_MULTICAST_STATUS = 0x02,
    CONMON_IPC_FLAG_NAME_BROWSING = 0x04,
    CONMON_IPC_FLAG_KEEPALIVES = 0x10
};

/* Bit values, not positions: both together give 3, and a further flag would have to be 4. */
enum {
    CONMON_IPC_SUBSCRIPTION_FLAG_INSTANCE_ID = 1,
    CONMON_IPC_SUBSCRIPTION_FLAG_ADDRESSES = 2
};

enum {
    CONMON_IPC_MESSAGE_FLAG__ZDM_ACK = 1
};

/* Keeps the low two bits, which cover exactly the four values of conmon_message_source_type_t, so
   a masked value is always one of its members: 0x07 & 3 gives 3, the domain source. A fifth source
   would need a wider mask. */
#define CONMON_IPC_MESSAGE_SOURCE_MASK 3u
typedef enum conmon_message_source_type {
    CONMON_MESSAGE_SOURCE__UNKNOWN = 0,
    CONMON_MESSAGE_SOURCE__LOCAL = 1,
    CONMON_MESSAGE_SOURCE__ADHOC = 2,
    CONMON_MESSAGE_SOURCE__DOMAIN = 3
} conmon_message_source_type_t;

/* The head in host order, as the first member of every datagram. */
typedef struct conmon_ipc_head {
    /* Five 16-bit fields leave no room for padding, so the struct is exactly CONMON_IPC_HEAD_SIZE
       (10) bytes. Reordering or widening a field changes the datagram layout for both sides. */
    conmon_ipc_version_t _vers;
    /* Length of the whole datagram with the head included, which is why its limit is the size of
       the full buffer. */
    conmon_ipc_size_t _size;
    conmon_ipc_seqnum_t _seqnum;
    conmon_ipc_opcode_t _opcode;
    /* Holds code and flags together; mask it before comparing. A request with suppressed response
       is 0xF000 here, which does not equal CONMON_IPC_SC_REQUEST. */
    uint16_t _status_and_flags;
} conmon_ipc_head_t;

/* One datagram; every send and receive buffer has this size. */
typedef union conmon_ipc_message {
    conmon_ipc_head_t head;
    uint8_t data[CONMON_IPC_MAX_MESSAGE_SIZE];
    /* Present for its alignment: it puts the buffer on a 4-byte boundary, which the 16-bit head
       and the byte array would not ensure. Data directly behind the 10-byte head is still aligned
       to 2 bytes only. */
    uint32_t _align;
} conmon_ipc_message_t;

/* Six bytes with 2-byte alignment, so it can directly follow the 10-byte head without a gap. A
   product of two of these fields can exceed 65535 (300 * 300 is 90000), so do such arithmetic in a
   wider type before comparing it with the datagram size. */
typedef struct conmon_ipc_array_info {
    uint16_t num;
    uint16_t size;
    uint16_t offset;
} conmon_ipc_array_info_t;

/* Counts the terminator. As a function parameter the array type decays to a pointer, and sizeof
   then no longer gives 256. */
#define CONMON_DNS_DOMAIN_NAME_LENGTH 256
typedef char conmon_dns_domain_name_t[CONMON_DNS_DOMAIN_NAME_LENGTH];

/* Has one field for each of the seven outputs of conmon_ipc_read_connect_response, in the same
   order, with name arrays already of the required length. A new output has to be added in both
   places. */
typedef struct conmon_ipc_connect_response_data {
    uint16_t server_flags;
    tarvo_version_t server_version;
    uint32_t server_version_build;
    conmon_name_t tarvo_device_name;
    conmon_dns_domain_name_t dns_domain_name;
    conmon_instance_id_t instance_id;
    conmon_networks_t networks;
} conmon_ipc_connect_response_data_t;

/* Declared without a length, so sizeof cannot be used on it here; walk the rows until one has a
   null name. */
extern const conmon_uint16_map_t CONMON_IPC_STATUS_MAP[];
extern const conmon_uint16_map_t CONMON_IPC_OPCODE_MAP[];

/* Error convention: writers and readers return KVO_SUCCESS or a kvo_error_t and never log or
 * allocate; a reader that fails leaves its outputs zeroed (or null). Readers bound every field
 * by the datagram's _size (at most the 6940-byte buffer) and take records and addresses through
 * declared offsets only when they lie wholly inside it; counts are clamped to the storage (two
 * networks). Names are copied with at most 31 characters (DNS domain names 255) and always
 * terminated; names returned as pointers into the datagram are given only when terminated
 * inside their field and the datagram. Run conmon_ipc_validate on every received datagram
 * first; the readers stay safe without it. Writers zero every byte they do not fill. */

/* Head helpers. */
conmon_ipc_version_t conmon_ipc_message_get_version(const conmon_ipc_message_t *msg);
/* Gives the size the sender wrote, not the number of bytes that arrived. conmon_ipc_validate
   receives the arrived count as a separate argument for that reason. */
conmon_ipc_size_t conmon_ipc_message_get_size(const conmon_ipc_message_t *msg);
conmon_ipc_seqnum_t conmon_ipc_message_get_seqnum(const conmon_ipc_message_t *msg);
conmon_ipc_opcode_t conmon_ipc_message_get_opcode(const conmon_ipc_message_t *msg);
/* Returns both halves unsplit; apply CONMON_IPC_STATUS_CODE_MASK or CONMON_IPC_STATUS_FLAGS_MASK
   to the result. */
uint16_t conmon_ipc_message_get_status_and_flags(const conmon_ipc_message_t *msg);
void conmon_ipc_message_set_seqnum(conmon_ipc_message_t *msg, conmon_ipc_seqnum_t seqnum);
/* The flags are given in their final position, e.g. 0xF000, not shifted down to 0xF. */
void conmon_ipc_message_set_status_flags(conmon_ipc_message_t *msg, uint16_t flags);
/* A head-only datagram (NULL, DISCONNECT, CLEAR_REMOTE, plain responses). */
kvo_error_t conmon_ipc_write_head(conmon_ipc_message_t *msg, conmon_ipc_version_t version,
                                  conmon_ipc_seqnum_t seqnum, conmon_ipc_opcode_t opcode,
                                  uint16_t status_and_flags);

/* Writers. */
kvo_error_t conmon_ipc_write_connect_request(conmon_ipc_message_t *msg, conmon_ipc_version_t version,
                                             conmon_ipc_seqnum_t seqnum, const char *name,
                                             uint16_t keepalive_timeout_secs);
/* Has no version or seqnum argument: what ties the response to its request comes from req, which
   must therefore still hold the request at the time of the call. */
kvo_error_t conmon_ipc_write_connect_response(conmon_ipc_message_t *resp, const conmon_ipc_message_t *req,
                                              uint16_t server_flags, const tarvo_version_t *server_version,
                                              uint32_t server_version_build, const char *tarvo_device_name,
                                              const char *dns_domain_name,
                                              const conmon_instance_id_t *instance_id,
                                              const conmon_networks_t *networks);
kvo_error_t conmon_ipc_write_networks_changed(conmon_ipc_message_t *msg, conmon_ipc_version_t version,
                                              conmon_ipc_seqnum_t seqnum, const conmon_networks_t *networks);
/* One writer serves both REGISTER and DEREGISTER; registering selects between them. */
kvo_error_t conmon_ipc_write_register_messages_request(
    conmon_ipc_message_t *msg, conmon_ipc_version_t version, conmon_ipc_seqnum_t seqnum, int registering,
    conmon_channel_type_t channel_type, conmon_channel_direction_t channel_direction, uint16_t port);
kvo_error_t conmon_ipc_write_register_messages_response(conmon_ipc_message_t *resp,
                                                        const conmon_ipc_message_t *req);
/* As names are cut to 31 characters, two device names that first differ at the 32nd character
   would name the same device in the request. */
kvo_error_t conmon_ipc_write_subscribe_request(conmon_ipc_message_t *msg, conmon_ipc_version_t version,
                                               conmon_ipc_seqnum_t seqnum, conmon_channel_type_t channel_type,
                                               const char *device_name, uint16_t port);
kvo_error_t conmon_ipc_write_unsubscribe_request(conmon_ipc_message_t *msg, conmon_ipc_version_t version,
                                                 conmon_ipc_seqnum_t seqnum,
                                                 conmon_channel_type_t channel_type, const char *device_name,
                                                 uint16_t port);
kvo_error_t conmon_ipc_write_subscribe_response(conmon_ipc_message_t *resp, const conmon_ipc_message_t *req,
                                                const conmon_client_subscription_t *subscription);
/* Record index of a subscriptions block already headed in msg; KVO_ERR_INVALIDPARAMETER when the
 * record would not fit the buffer. */
kvo_error_t conmon_ipc_write_subscription(conmon_ipc_message_t *msg, uint16_t index,
                                          const conmon_client_subscription_t *subscription);
/* changes is an array of num_changes pointers, so the subscriptions may be scattered in memory.
   The direction applies to the whole datagram; transmit and receive changes need separate ones. */
kvo_error_t conmon_ipc_write_subscriptions_changed(conmon_ipc_message_t *msg, conmon_ipc_version_t version,
                                                   conmon_ipc_seqnum_t seqnum,
                                                   conmon_channel_direction_t channel_direction,
                                                   uint16_t num_changes,
                                                   const conmon_client_subscription_t *const *changes);
/* body_size counts the body alone. The carried conmon head adds 24 bytes, so a body of 100 bytes
   makes a conmon message of 124. */
kvo_error_t conmon_ipc_write_send_message(conmon_ipc_message_t *msg, conmon_ipc_version_t version,
                                          conmon_ipc_seqnum_t seqnum, conmon_channel_type_t channel_type,
                                          const kvo_utime_t *server_timeout, const char *device_name,
                                          uint16_t message_class, const conmon_vendor_id_t *vendor_id,
                                          const void *body, uint16_t body_size);
/* Unlike conmon_ipc_write_send_message it takes neither a device name nor a server timeout, but
   adds the acknowledge flag. */
kvo_error_t conmon_ipc_write_send_monitoring_message_with_flags(
    conmon_ipc_message_t *msg, conmon_ipc_version_t version, conmon_ipc_seqnum_t seqnum,
    conmon_channel_type_t channel_type, uint16_t message_class, const conmon_vendor_id_t *vendor_id,
    const void *body, uint16_t body_size, kvo_bool_t zdm_ack);
/* Enabling and disabling have separate opcodes, so a receiver tells them apart by the head. */
kvo_error_t conmon_ipc_write_set_tx_metering_enabled_request(conmon_ipc_message_t *msg,
                                                             conmon_ipc_version_t version,
                                                             conmon_ipc_seqnum_t seqnum, kvo_bool_t enabled);
kvo_error_t conmon_ipc_write_set_tarvo_device_name(conmon_ipc_message_t *msg, conmon_ipc_version_t version,
                                                   conmon_ipc_seqnum_t seqnum, const char *name);
/* Both settings share one opcode, so the value of allowed has to travel in the data, unlike the
   metering switch above. */
kvo_error_t conmon_ipc_write_set_remote_control_allowed(conmon_ipc_message_t *msg,
                                                        conmon_ipc_version_t version,
                                                        conmon_ipc_seqnum_t seqnum, kvo_bool_t allowed);
/* subscription_infos is one contiguous array of structs, not an array of pointers as in
   conmon_ipc_write_subscriptions_changed. */
kvo_error_t conmon_ipc_legacy_write_metering_addresses(conmon_ipc_message_t *msg,
                                                       conmon_ipc_version_t version,
                                                       conmon_ipc_seqnum_t seqnum,
                                                       conmon_channel_direction_t channel_direction,
                                                       uint16_t num_subscriptions,
                                                       const conmon_subscription_info_t *subscription_infos);

/* Readers. */
kvo_error_t conmon_ipc_read_connect_request(const conmon_ipc_message_t *msg, const char **name,
                                            uint16_t *keepalive_timeout_secs);
/* The two name buffers come without a length: tarvo_device_name needs CONMON_NAME_LENGTH (32)
   bytes and dns_domain_name needs CONMON_DNS_DOMAIN_NAME_LENGTH (256). */
kvo_error_t conmon_ipc_read_connect_response(const conmon_ipc_message_t *msg, uint16_t *server_flags,
                                             tarvo_version_t *server_version, uint32_t *server_version_build,
                                             char *tarvo_device_name, char *dns_domain_name,
                                             conmon_instance_id_t *instance_id, conmon_networks_t *networks);
kvo_error_t conmon_ipc_read_connect_response_data(const conmon_ipc_message_t *msg,
                                                  conmon_ipc_connect_response_data_t *data);
/* num_networks is clamped to the two entries of the array, so it can be used as a loop bound after
   success. */
kvo_error_t conmon_ipc_read_networks_changed(const conmon_ipc_message_t *msg, conmon_networks_t *networks);
/* Does not report whether the peer is registering or deregistering; take that from the opcode. */
kvo_error_t conmon_ipc_read_register(const conmon_ipc_message_t *msg, conmon_channel_type_t *channel_type,
                                     conmon_channel_direction_t *channel_direction, uint16_t *port);
kvo_error_t conmon_ipc_read_subscribe_request(const conmon_ipc_message_t *msg,
                                              conmon_client_rx_subscription_id_t *rx_subscription_id);
/* Call this before conmon_ipc_read_subscription_change: it gives the count, and valid indexes run
   from 0 to num_subscriptions - 1. With a count of 0 there is no record to read. */
kvo_error_t conmon_ipc_read_subscription_changes(const conmon_ipc_message_t *msg,
                                                 conmon_channel_direction_t *channel_direction,
                                                 uint16_t *num_subscriptions);
/* Reads one record per call, so the caller needs storage for one subscription at a time, whatever
   the count. Check each result, since a later record can fail after earlier ones succeeded. */
kvo_error_t conmon_ipc_read_subscription_change(const conmon_ipc_message_t *msg, uint16_t index,
                                                conmon_client_subscription_t *subscription);
kvo_error_t conmon_ipc_legacy_read_subscription_address(const conmon_ipc_message_t *msg, uint16_t index,
                                                        conmon_subscription_info_t *info);
/* The carried conmon message of SEND_MESSAGE, SEND_MONITORING_MESSAGE_FLAGS, CHANNEL_MESSAGE and
 * NAMED_CHANNEL_MESSAGE: its head and body and the channel fields; name is the device name (null
 * when empty). KVO_ERR_INVALIDDATA unless the carried head and body lie inside the datagram. */
kvo_error_t conmon_ipc_read_carried_message(const conmon_ipc_message_t *msg,
                                            conmon_channel_type_t *channel_type,
                                            conmon_channel_direction_t *channel_direction, uint8_t *msg_flags,
                                            const char **name, const conmon_message_head_t **head,
                                            const uint8_t **body, uint16_t *body_size);

/* 0 when valid, else the IPC status code that describes the fault. */
conmon_ipc_status_t conmon_ipc_validate(const conmon_ipc_message_t *msg, size_t size);

kvo_error_t conmon_ipc_status_to_error(uint16_t status);
/* A success has no single status code, so the caller supplies it, e.g. CONMON_IPC_SC_RESPONSE when
   answering a request. Passing 0 would mark the datagram as a request. */
conmon_ipc_status_t conmon_ipc_status_from_error(kvo_error_t error, conmon_ipc_status_t status_if_success);
const char *conmon_ipc_status_to_string(uint16_t status);
const char *conmon_ipc_opcode_to_string(conmon_ipc_opcode_t opcode);

/* Logging is kept apart from the readers and writers, which leaves the choice of log, level and
   prefix to the caller. */
void conmon_ipc_log_message(kvo_log_t *log, kvo_loglevel_t level, const conmon_ipc_message_t *msg,
                            const char *prefix);
void conmon_ipc_log_subscriptions(kvo_log_t *log, kvo_loglevel_t level, const conmon_ipc_message_t *msg,
                                  const char *prefix);
void conmon_ipc_log_legacy_subscription_addresses(kvo_log_t *log, kvo_loglevel_t level,
                                                  const conmon_ipc_message_t *msg, const char *prefix);

#ifdef __cplusplus
}
#endif

#endif
