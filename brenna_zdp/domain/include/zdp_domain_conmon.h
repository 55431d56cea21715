/* Domain conmon payloads: control-and-monitoring traffic carried through the domain manager
 * (set domain, register, subscribe, subscriptions, encapsulated conmon and cmcp messages and the
 * aggregated monitoring form). IPv4 addresses are kept in network order. */
#ifndef ZDP_DOMAIN_CONMON_H
#define ZDP_DOMAIN_CONMON_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "tarvo_domain_uuid.h"
#include "tarvo_ids.h"
#include "zdp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A plain 16-bit number with no named values in this header, so the type itself doesn't limit
   which channel values may occur. */
typedef uint16_t zdp_conmon_channel_type_t;

/* The payload types are byte arrays, so they have no padding and no alignment need, and sizeof is
   the exact size of the fixed part. Fields have to be reached by byte position, never by
   overlaying a host struct. */
typedef struct zdp_domain_conmon_set_domain_payload {
    uint8_t raw[16];
} zdp_domain_conmon_set_domain_payload_t;
typedef struct zdp_domain_conmon_message_payload {
    uint8_t raw[12];
} zdp_domain_conmon_message_payload_t;
typedef struct zdp_domain_conmon_addressed_message_payload {
    uint8_t raw[16];
} zdp_domain_conmon_addressed_message_payload_t;
typedef struct zdp_domain_conmon_register_payload {
    uint8_t raw[32];
} zdp_domain_conmon_register_payload_t;
typedef struct zdp_domain_conmon_subscribe_payload {
    uint8_t raw[36];
} zdp_domain_conmon_subscribe_payload_t;
typedef struct zdp_domain_conmon_subscription_payload {
    uint8_t raw[48];
} zdp_domain_conmon_subscription_payload_t;
typedef struct zdp_domain_conmon_cmcp_payload {
    uint8_t raw[8];
} zdp_domain_conmon_cmcp_payload_t;
typedef struct zdp_domain_conmon_aggregated_message_payload {
    uint8_t raw[12];
} zdp_domain_conmon_aggregated_message_payload_t;
/* One entry of the aggregated form: {offset, size} of one message in the heap. */
typedef struct zdp_domain_conmon_aggregated_message_array {
    /* The pair takes four bytes, so ten messages need 40 bytes of entries besides the message
       bytes themselves. */
    uint8_t raw[4];
} zdp_domain_conmon_aggregated_message_array_t;

enum {
    ZDP_DOMAIN_CONMON_REGISTER_FIELD_FLAG_ADDRESS = 1
};
/* The values are separate bits, so 3 means both. zdp_domain_conmon_subscription_data_t has no
   member for them: its two connection counts can't show by themselves whether a count was sent or
   is just zero. */
enum {
    ZDP_DOMAIN_CONMON_SUBSCRIPTION_FIELD_FLAG_CONNECTIONS_AVAILABLE = 1,
    ZDP_DOMAIN_CONMON_SUBSCRIPTION_FIELD_FLAG_CONNECTIONS_ACTIVE = 2
};

/* The name isn't copied into this struct: after a read it points into the message, so it's valid
   only as long as the message buffer. Test it for NULL before using it as a string. */
typedef struct zdp_domain_conmon_message_source {
    const char *device_name; /* text in the message, or NULL */
    zdp_conmon_channel_type_t channel_type;
} zdp_domain_conmon_message_source_t;

/* The bytes are bounded by len, not by a terminator, and must not be treated as text. As with the
   device name, the pointer dies with the message it leads into. */
typedef struct zdp_domain_conmon_message_buf {
    const uint8_t *buf; /* bytes in the message, or NULL */
    uint16_t len;
} zdp_domain_conmon_message_buf_t;

/* Control and monitoring readers share this result. The control writer has no device name
   argument, so code handling control messages must be ready for source.device_name to be NULL. */
typedef struct zdp_domain_conmon_message_data {
    zdp_domain_conmon_message_source_t source;
    zdp_domain_conmon_message_buf_t message;
} zdp_domain_conmon_message_data_t;

/* Here the source is given by an IPv4 address in place of the device name used in
   zdp_domain_conmon_message_data_t. */
typedef struct zdp_domain_conmon_addressed_message_data {
    zdp_conmon_channel_type_t channel_type;
    /* The bytes in memory are in wire order, so the number looks different on a little-endian
       host: bytes 1, 2, 3, 4 read as 0x04030201. Convert before comparing with a host-order value,
       and don't convert before writing. */
    uint32_t address; /* network order */
    const uint8_t *message_buf;
    uint16_t message_len;
} zdp_domain_conmon_addressed_message_data_t;

/* Used in both directions: the writer takes it as input and the request reader fills it. */
typedef struct zdp_domain_conmon_register_data {
    /* Tells the two uses of the one payload apart; there is no separate call for unregistering, so
       a writer must set it each time. */
    kvo_bool_t registering;
    tarvo_domain_uuid_t domain_id;
    zdp_conmon_channel_type_t channel_type;
    uint16_t channel_direction;
    uint32_t address; /* network order */
    uint16_t port;
} zdp_domain_conmon_register_data_t;

/* What a subscriber asks for. The answer comes back as a different type,
   zdp_domain_conmon_subscription_data_t, which adds the id, status and connection counts. */
typedef struct zdp_domain_conmon_subscribe_data {
    uint16_t max_subscriptions;
    /* As with registering, one payload serves both cases and this flag selects which. */
    kvo_bool_t subscribing;
    tarvo_domain_uuid_t domain_uuid;
    zdp_conmon_channel_type_t channel_type;
    /* For the writer this is the caller's own string; after a read it leads into the message and
       must be copied to outlive it. */
    const char *device_name;
    uint32_t host; /* network order */
    uint16_t port;
} zdp_domain_conmon_subscribe_data_t;

/* One record for both the subscribe response and the subscription status request, so the same
   handling code can serve the two. */
typedef struct zdp_domain_conmon_subscription_data {
    uint16_t subscription_id;
    tarvo_domain_uuid_t domain_uuid;
    zdp_conmon_channel_type_t channel_type;
    const char *device_name;
    uint32_t host; /* network order */
    uint16_t port;
    tarvo_instance_id_t instance_id;
    uint16_t status;
    /* Both counts are 8 bits wide, so 255 is the highest value that can be reported. */
    uint8_t connections_available;
    uint8_t connections_active;
} zdp_domain_conmon_subscription_data_t;

/* Carries only bytes and their length, with neither channel type nor source, so whatever else the
   receiver needs must be inside the message itself. */
typedef struct zdp_domain_conmon_cmcp_data {
    const uint8_t *message_buf;
    uint16_t message_len;
} zdp_domain_conmon_cmcp_data_t;

/* Writers: append the payload to the current message and heap data behind it. */
kvo_error_t zdp_domain_write_conmon_set_domain_payload(zdp_message_write_info_t *mwi,
                                                       const tarvo_domain_uuid_t *domain_uuid);
/* Head and body are separate so that a caller holding them in two buffers needn't join them first.
   The read side has one pointer and one 16-bit length: a head of 8 and a body of 100 bytes make a
   message of 108, and a sum above 65535 has no valid length there, although the arguments are
   size_t. */
kvo_error_t zdp_domain_write_conmon_control_payload(zdp_message_write_info_t *mwi,
                                                    zdp_conmon_channel_type_t channel_type,
                                                    const void *message_head_buf, size_t message_head_len,
                                                    const void *message_body_buf, size_t message_body_len);
/* Differs from the control writer in naming the sending device, which the reader gives back as
   source.device_name. */
kvo_error_t zdp_domain_write_conmon_monitoring_payload(zdp_message_write_info_t *mwi,
                                                       zdp_conmon_channel_type_t channel_type,
                                                       const char *source_device_name,
                                                       const void *message_head_buf, size_t message_head_len,
                                                       const void *message_body_buf, size_t message_body_len);
/* The address is passed in network order, as in zdp_domain_conmon_addressed_message_data_t, and
   replaces the device name. */
kvo_error_t
zdp_domain_write_conmon_addressed_monitoring_payload(zdp_message_write_info_t *mwi,
                                                     zdp_conmon_channel_type_t channel_type, uint32_t address,
                                                     const void *message_head_buf, size_t message_head_len,
                                                     const void *message_body_buf, size_t message_body_len);
kvo_error_t zdp_domain_write_conmon_register_payload(zdp_message_write_info_t *mwi,
                                                     const zdp_domain_conmon_register_data_t *data);
kvo_error_t zdp_domain_write_conmon_subscribe_payload(zdp_message_write_info_t *mwi,
                                                      const zdp_domain_conmon_subscribe_data_t *data);
/* Serves both messages that carry a subscription record, since there's no writer of its own for
   the status request. */
kvo_error_t zdp_domain_write_conmon_subscription_payload(zdp_message_write_info_t *mwi,
                                                         const zdp_domain_conmon_subscription_data_t *data);
kvo_error_t zdp_domain_write_cmcp_payload(zdp_message_write_info_t *mwi,
                                          const zdp_domain_conmon_cmcp_data_t *data);
/* First step of the aggregated form: num_messages has to be known up front, and the array returned
   through out_array is what the next function needs. For three messages, call this once with 3,
   then the message writer three times with the same mwi and array. */
kvo_error_t zdp_domain_write_conmon_aggregated_monitoring_payload(zdp_message_write_info_t *mwi,
                                                                  zdp_conmon_channel_type_t channel_type,
                                                                  const char *source_device_name,
                                                                  uint16_t num_messages,
                                                                  zdp_array_t **out_array);
/* Adds one message per call. There's no index argument, so the order of the calls decides the
   order of the messages; head and body are again two parts of one message. */
kvo_error_t
zdp_domain_write_conmon_aggregated_monitoring_message(zdp_message_write_info_t *mwi, zdp_array_t *in_array,
                                                      const void *message_head_buf, size_t message_head_len,
                                                      const void *message_body_buf, size_t message_body_len);

/* Readers: outputs are optional; pointers lead into the caller's message. */
kvo_error_t zdp_domain_read_conmon_set_domain_payload_request(const zdp_message_read_info_t *mri,
                                                              uint16_t *out_request_id,
                                                              tarvo_domain_uuid_t *out_data);
/* The request and event readers of a payload fill the same output type, so one handler can take
   either kind once the matching reader has been chosen. */
kvo_error_t zdp_domain_read_conmon_control_request(const zdp_message_read_info_t *mri,
                                                   uint16_t *out_request_id,
                                                   zdp_domain_conmon_message_data_t *out_data);
kvo_error_t zdp_domain_read_conmon_control_event(const zdp_message_read_info_t *mri, uint16_t *out_request_id,
                                                 zdp_domain_conmon_message_data_t *out_data);
kvo_error_t zdp_domain_read_conmon_monitoring_event(const zdp_message_read_info_t *mri,
                                                    uint16_t *out_request_id,
                                                    zdp_domain_conmon_message_data_t *out_data);
kvo_error_t zdp_domain_read_conmon_monitoring_request(const zdp_message_read_info_t *mri,
                                                      uint16_t *out_request_id,
                                                      zdp_domain_conmon_message_data_t *out_data);
/* Gives the sender's address where the plain monitoring readers give a device name, so the two
   results aren't interchangeable. */
kvo_error_t
zdp_domain_read_conmon_addressed_monitoring_event(const zdp_message_read_info_t *mri,
                                                  uint16_t *out_request_id,
                                                  zdp_domain_conmon_addressed_message_data_t *out_data);
kvo_error_t
zdp_domain_read_conmon_addressed_monitoring_request(const zdp_message_read_info_t *mri,
                                                    uint16_t *out_request_id,
                                                    zdp_domain_conmon_addressed_message_data_t *out_data);
kvo_error_t zdp_domain_read_conmon_register_request(const zdp_message_read_info_t *mri,
                                                    uint16_t *out_request_id,
                                                    zdp_domain_conmon_register_data_t *out_data);
kvo_error_t zdp_domain_read_conmon_subscribe_request(const zdp_message_read_info_t *mri,
                                                     uint16_t *out_request_id,
                                                     zdp_domain_conmon_subscribe_data_t *out_data);
/* Fills the subscription record, not the subscribe data that was sent; the outcome is to be looked
   for in its status member, as there's no separate status output. */
kvo_error_t zdp_domain_read_conmon_subscribe_response(const zdp_message_read_info_t *mri,
                                                      uint16_t *out_request_id,
                                                      zdp_domain_conmon_subscription_data_t *out_data);
kvo_error_t
zdp_domain_read_conmon_subscription_status_request(const zdp_message_read_info_t *mri,
                                                   uint16_t *out_request_id,
                                                   zdp_domain_conmon_subscription_data_t *out_data);
kvo_error_t zdp_domain_read_cmcp_request(const zdp_message_read_info_t *mri, uint16_t *out_request_id,
                                         zdp_domain_conmon_cmcp_data_t *out_data);
kvo_error_t zdp_domain_read_cmcp_response(const zdp_message_read_info_t *mri, uint16_t *out_request_id,
                                          zdp_domain_conmon_cmcp_data_t *out_data);
/* Read this first: it gives the request id and source shared by all the messages, and the count
   that bounds msg_index in the function below. */
kvo_error_t zdp_domain_read_conmon_aggregated_monitoring_request_header(
    const zdp_message_read_info_t *mri, uint16_t *out_request_id,
    zdp_domain_conmon_message_source_t *out_source, uint16_t *out_num_messages);
/* Fetches one message by index straight from mri, so messages can be read in any order and more
   than once. The result is a view into the message, not a copy. */
kvo_error_t zdp_domain_read_conmon_aggregated_monitoring_request_message(
    const zdp_message_read_info_t *mri, uint16_t msg_index, zdp_domain_conmon_message_buf_t *out_buf);

#ifdef __cplusplus
}
#endif

#endif
