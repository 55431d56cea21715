/* The parsed form of one SDP session description of an AES67 audio stream: a flat record of fixed
 * size without pointers, and a reference record that holds one optionally. */
#ifndef TARVO_SDP_H
#define TARVO_SDP_H

#include <stdint.h>

#include "kvo_error.h"
#include "kvo_sockaddr.h"
#include "tarvo_formats.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t tarvo_sdp_session_id_t;
typedef uint64_t tarvo_sdp_session_version_t;
typedef uint8_t tarvo_sdp_payload_type_t;
typedef uint32_t tarvo_sdp_media_clock_offset_t;

#define TARVO_SDP_MAX_MEDIA 2
#define TARVO_SDP_MAX_GROUPS 2

/* Bits of sdp_fields. */
enum {
    TARVO_SDP_FIELD__O = 0x1,
    TARVO_SDP_FIELD__C = 0x2,
    TARVO_SDP_FIELD__T = 0x4,
    TARVO_SDP_FIELD__M_RTPAUDIO = 0x8,
    TARVO_SDP_FIELD__A_RTPMAP = 0x10000,
    TARVO_SDP_FIELD__A_PTIME = 0x20000,
    TARVO_SDP_FIELD__A_TSREFCLK = 0x40000,
    TARVO_SDP_FIELD__A_MEDIACLK = 0x80000,
    TARVO_SDP_FIELD__A_GROUP = 0x100000,
    TARVO_SDP_FIELD__A_MID = 0x200000
};

typedef enum tarvo_sdp_stream_dir {
    TARVO_SDP_DIR__UNDEF = 0,
    TARVO_SDP_DIR__RECV_ONLY = 1,
    TARVO_SDP_DIR__SEND_RECV = 2,
    TARVO_SDP_DIR__SEND_ONLY = 3
} tarvo_sdp_stream_dir_t;

typedef struct tarvo_sdp_descriptor_info {
    uint32_t sdp_fields;
} tarvo_sdp_descriptor_info_t;

/* Identity of the session (o= line). */
typedef struct tarvo_sdp_stream_id {
    tarvo_sdp_session_id_t session_id;
    tarvo_sdp_session_version_t session_version;
    kvo_af_t addr_type;       /* KVO_AF_INET once an IPv4 origin was read */
    kvo_inaddr_t origin_addr; /* network byte order */
} tarvo_sdp_stream_id_t;

typedef struct tarvo_sdp_descriptor_connection {
    kvo_inaddr_t addr; /* network byte order */
    uint8_t n_addr;    /* 1 when absent */
    uint8_t ttl;       /* 0 when absent */
} tarvo_sdp_descriptor_connection_t;

/* The PTP grandmaster as an EUI-48. */
typedef struct tarvo_clock_grandmaster_uuid {
    uint8_t data[6];
    uint16_t padding;
} tarvo_clock_grandmaster_uuid_t;

typedef struct tarvo_clock_subdomain_name {
    char data[16];
} tarvo_clock_subdomain_name_t;

typedef struct tarvo_sdp_descriptor_media_rtpavp {
    tarvo_sdp_descriptor_connection_t connection_addr;
    tarvo_sdp_descriptor_info_t info;
    tarvo_samplerate_t sample_rate;
    uint32_t packet_time_us;
    tarvo_encoding_t encoding;
    uint16_t num_chans;
    struct {
        uint16_t base;
        uint16_t num;
    } ip_port;
    tarvo_sdp_stream_dir_t stream_dir;
    tarvo_sdp_payload_type_t rtp_payload_type;
    struct {
        tarvo_clock_grandmaster_uuid_t grandmaster_uuid;
        tarvo_clock_subdomain_name_t subdomain_name;
        tarvo_sdp_media_clock_offset_t media_clock_offset;
    } clock;
    char media_title[128];
} tarvo_sdp_descriptor_media_rtpavp_t;

typedef struct tarvo_sdp_group_info {
    char group_name[16];
} tarvo_sdp_group_info_t;

/* Zeroed: no fields seen, no media, direction UNDEF. */
typedef struct tarvo_sdp_descriptor {
    tarvo_sdp_descriptor_info_t info;
    tarvo_sdp_stream_id_t stream_id;
    char user_name[16];
    char session_name[64];
    char session_info[128];
    kvo_bool_t keyword_tarvo;
    uint8_t num_groups;
    uint8_t num_media;
    tarvo_sdp_descriptor_media_rtpavp_t media[TARVO_SDP_MAX_MEDIA];
    tarvo_sdp_group_info_t group[TARVO_SDP_MAX_GROUPS];
} tarvo_sdp_descriptor_t;

typedef enum tarvo_sdp_descriptor_ref_status {
    TARVO_SDP_DESCRIPTOR_REF_STATUS__UNKNOWN = 0,
    TARVO_SDP_DESCRIPTOR_REF_STATUS__EMPTY = 1,
    TARVO_SDP_DESCRIPTOR_REF_STATUS__VALID = 2
} tarvo_sdp_descriptor_ref_status_t;

/* Real when its state is EMPTY or VALID. */
typedef struct tarvo_sdp_descriptor_ref {
    tarvo_sdp_descriptor_ref_status_t valid;
    tarvo_sdp_descriptor_t d;
} tarvo_sdp_descriptor_ref_t;

/* Session level; the stream accessors read media description 0. Addresses are IPv4 in network
 * byte order. */
const char *tarvo_sdp_get_origin_username(const tarvo_sdp_descriptor_t *d);
const char *tarvo_sdp_get_session_name(const tarvo_sdp_descriptor_t *d);
const char *tarvo_sdp_get_session_information(const tarvo_sdp_descriptor_t *d);
tarvo_sdp_session_id_t tarvo_sdp_get_session_id(const tarvo_sdp_descriptor_t *d);
uint32_t tarvo_sdp_get_origin_addr(const tarvo_sdp_descriptor_t *d);
kvo_bool_t tarvo_sdp_source_is_tarvo(const tarvo_sdp_descriptor_t *d);
uint8_t tarvo_sdp_get_group_mdesc_count(const tarvo_sdp_descriptor_t *d);
tarvo_sdp_stream_dir_t tarvo_sdp_get_stream_dir(const tarvo_sdp_descriptor_t *d);
const char *tarvo_sdp_get_media_title(const tarvo_sdp_descriptor_t *d);
tarvo_sdp_media_clock_offset_t tarvo_sdp_get_media_clock_offset(const tarvo_sdp_descriptor_t *d);
uint32_t tarvo_sdp_get_session_conn_addr(const tarvo_sdp_descriptor_t *d);
const tarvo_clock_grandmaster_uuid_t *tarvo_sdp_get_network_clock_ref(const tarvo_sdp_descriptor_t *d);
/* NULL when the reference clock line named no domain. */
const tarvo_clock_subdomain_name_t *tarvo_sdp_get_network_clock_ref_domain(const tarvo_sdp_descriptor_t *d);
uint16_t tarvo_sdp_get_stream_num_chans(const tarvo_sdp_descriptor_t *d);
tarvo_encoding_t tarvo_sdp_get_stream_encoding(const tarvo_sdp_descriptor_t *d);
tarvo_samplerate_t tarvo_sdp_get_stream_sample_rate(const tarvo_sdp_descriptor_t *d);
uint16_t tarvo_sdp_stream_get_port(const tarvo_sdp_descriptor_t *d);
tarvo_sdp_payload_type_t tarvo_sdp_get_stream_payload_type(const tarvo_sdp_descriptor_t *d);

/* Media description i; NULL or 0 when i is not below num_media. */
const char *tarvo_sdp_get_mdesc_title(const tarvo_sdp_descriptor_t *d, uint8_t i);
tarvo_sdp_media_clock_offset_t tarvo_sdp_get_mdesc_clock_offset(const tarvo_sdp_descriptor_t *d, uint8_t i);
uint32_t tarvo_sdp_get_mdesc_conn_addr(const tarvo_sdp_descriptor_t *d, uint8_t i);
uint16_t tarvo_sdp_get_mdesc_stream_port(const tarvo_sdp_descriptor_t *d, uint8_t i);
const char *tarvo_sdp_get_mdesc_id(const tarvo_sdp_descriptor_t *d, uint8_t i);

/* A new reference: a copy of src (VALID), or EMPTY without src; NULL when out of memory. Only
 * references made here are ever freed by tarvo_sdp_descriptor_free. */
tarvo_sdp_descriptor_ref_t *tarvo_sdp_descriptor_alloc(const tarvo_sdp_descriptor_t *src);
/* KVO_ERR_INVALIDPARAMETER, and nothing freed, for NULL, a reference that is not real, or one
 * that tarvo_sdp_descriptor_alloc did not make (or that was freed already). */
kvo_error_t tarvo_sdp_descriptor_free(tarvo_sdp_descriptor_ref_t *ref);
/* For a real reference: copies src (VALID), or empties it (EMPTY) for a NULL src.
 * KVO_ERR_INVALIDPARAMETER, reference untouched, otherwise. */
kvo_error_t tarvo_sdp_descriptor_assign(tarvo_sdp_descriptor_ref_t *ref, const tarvo_sdp_descriptor_t *src);
kvo_bool_t tarvo_sdp_descriptor_ref__is_real(const tarvo_sdp_descriptor_ref_t *ref);
const tarvo_sdp_descriptor_t *tarvo_sdp_descriptor_from_ref(const tarvo_sdp_descriptor_ref_t *ref);

#ifdef __cplusplus
}
#endif

#endif
