/* Vendor VERSIONS_STATUS and MANF_VERSIONS_STATUS bodies: what a device and its maker report about
 * themselves. Accessors follow the vendor body rule of conmon.h: a field is read only when it lies
 * inside the 1448-byte body, gated fields give their default below the version that added them,
 * and texts are handed out only when terminated inside their field. */
#ifndef CONMON_MORVESSA_VERSIONS_H
#define CONMON_MORVESSA_VERSIONS_H

#include <stddef.h>
#include <stdint.h>

#include "conmon_morvessa.h"
#include "kvo_error.h"
#include "tarvo_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Build numbers are kept apart from the version word, so two releases with equal versions can
   still differ here; compare both. */
typedef uint32_t tarvo_version_build_t;

/* These are masks for the 32-bit capabilities word. Bit 31 is in use, so hold the word in a
   uint32_t: in a signed 32-bit int, HAS_USER would make it negative and a right shift could drag
   the sign along. */
enum conmon_capability {
    CONMON_MORVESSA_CAPABILITY_CAN_IDENTIFY = 0x00000001u,
    CONMON_MORVESSA_CAPABILITY_CAN_SYS_RESET = 0x00000002u,
    CONMON_MORVESSA_CAPABILITY_HAS_WEBSERVER = 0x00000004u,
    CONMON_MORVESSA_CAPABILITY_CAN_SET_SRATE = 0x00000008u,
    CONMON_MORVESSA_CAPABILITY_CAN_SET_ENCODING = 0x00000010u,
    CONMON_MORVESSA_CAPABILITY_HAS_ZEK_BOARD = 0x00000020u,
    CONMON_MORVESSA_CAPABILITY_HAS_TFTPCLIENT = 0x00000040u,
    CONMON_MORVESSA_CAPABILITY_HAS_NO_EXT_WORD_CLOCK = 0x00000080u,
    CONMON_MORVESSA_CAPABILITY_HAS_LEDS = 0x00000100u,
    CONMON_MORVESSA_CAPABILITY_CAN_SET_PULLUPS = 0x00000200u,
    CONMON_MORVESSA_CAPABILITY_HAS_SERIAL_PORTS = 0x00000400u,
    CONMON_MORVESSA_CAPABILITY_HAS_UNICAST_CLOCKING = 0x00000800u,
    CONMON_MORVESSA_CAPABILITY_HAS_MANF_VERSIONS = 0x00001000u,
    CONMON_MORVESSA_CAPABILITY_HAS_SWITCH_REDUNDANCY = 0x00002000u,
    CONMON_MORVESSA_CAPABILITY_HAS_STATIC_IP = 0x00004000u,
    CONMON_MORVESSA_CAPABILITY_HAS_METERING = 0x00008000u,
    CONMON_MORVESSA_CAPABILITY_CAN_DISABLE_LINK_LOCAL = 0x00010000u,
    CONMON_MORVESSA_CAPABILITY_HAS_HAREMOTE = 0x00020000u,
    CONMON_MORVESSA_CAPABILITY_HAS_SWITCH_VLAN_CONFIG = 0x00040000u,
    CONMON_MORVESSA_CAPABILITY_HAS_AUDIO_INTERFACE = 0x00080000u,
    CONMON_MORVESSA_CAPABILITY_CAN_ENABLE_PTP_LOGGING = 0x00100000u,
    CONMON_MORVESSA_CAPABILITY_CAN_DELAY_LINK_LOCAL = 0x00200000u,
    CONMON_MORVESSA_CAPABILITY_CAN_CLEAR_CONFIG = 0x00400000u,
    CONMON_MORVESSA_CAPABILITY_CAN_GPIO_CONTROL = 0x00800000u,
    CONMON_MORVESSA_CAPABILITY_CAN_XMODEM_UPGRADE = 0x01000000u,
    CONMON_MORVESSA_CAPABILITY_WILL_NOT_REBOOT_AFTER_UPGRADE = 0x02000000u,
    CONMON_MORVESSA_CAPABILITY_SUPPORTS_AES67 = 0x04000000u,
    CONMON_MORVESSA_CAPABILITY_CAN_LOCK = 0x08000000u,
    CONMON_MORVESSA_CAPABILITY_HAS_NO_REMOTE_LOCK_RESET = 0x10000000u,
    CONMON_MORVESSA_CAPABILITY_HAS_ZDP = 0x20000000u,
    CONMON_MORVESSA_CAPABILITY_HAS_PB = 0x40000000u,
    CONMON_MORVESSA_CAPABILITY_HAS_USER = 0x80000000u
};

/* Bit positions for the masks above, in the same order: HAS_AUDIO_INTERFACE is 19, and 1u << 19 is
   0x00080000. Only the first value is written out and the rest count up from it, so inserting or
   moving a name would silently shift all that follow. The 32 names fill the word, which is why
   further capabilities have a second set. */
enum conmon_capability_index {
    CONMON_MORVESSA_CAPABILITY_INDEX_CAN_IDENTIFY = 0,
    CONMON_MORVESSA_CAPABILITY_INDEX_CAN_SYS_RESET,
    CONMON_MORVESSA_CAPABILITY_INDEX_HAS_WEBSERVER,
    CONMON_MORVESSA_CAPABILITY_INDEX_CAN_SET_SRATE,
    CONMON_MORVESSA_CAPABILITY_INDEX_CAN_SET_ENCODING,
    CONMON_MORVESSA_CAPABILITY_INDEX_HAS_ZEK_BOARD,
    CONMON_MORVESSA_CAPABILITY_INDEX_HAS_TFTPCLIENT,
    CONMON_MORVESSA_CAPABILITY_INDEX_HAS_NO_EXT_WORD_CLOCK,
    CONMON_MORVESSA_CAPABILITY_INDEX_HAS_LEDS,
    CONMON_MORVESSA_CAPABILITY_INDEX_CAN_SET_PULLUPS,
    CONMON_MORVESSA_CAPABILITY_INDEX_HAS_SERIAL_PORTS,
    CONMON_MORVESSA_CAPABILITY_INDEX_HAS_UNICAST_CLOCKING,
    CONMON_MORVESSA_CAPABILITY_INDEX_HAS_MANF_VERSIONS,
    CONMON_MORVESSA_CAPABILITY_INDEX_HAS_SWITCH_REDUNDANCY,
    CONMON_MORVESSA_CAPABILITY_INDEX_HAS_STATIC_IP,
    CONMON_MORVESSA_CAPABILITY_INDEX_HAS_METERING,
    CONMON_MORVESSA_CAPABILITY_INDEX_CAN_DISABLE_LINK_LOCAL,
    CONMON_MORVESSA_CAPABILITY_INDEX_HAS_HAREMOTE,
    CONMON_MORVESSA_CAPABILITY_INDEX_HAS_SWITCH_VLAN_CONFIG,
    CONMON_MORVESSA_CAPABILITY_INDEX_HAS_AUDIO_INTERFACE,
    CONMON_MORVESSA_CAPABILITY_INDEX_CAN_ENABLE_PTP_LOGGING,
    CONMON_MORVESSA_CAPABILITY_INDEX_CAN_DELAY_LINK_LOCAL,
    CONMON_MORVESSA_CAPABILITY_INDEX_CAN_CLEAR_CONFIG,
    CONMON_MORVESSA_CAPABILITY_INDEX_CAN_GPIO_CONTROL,
    CONMON_MORVESSA_CAPABILITY_INDEX_CAN_XMODEM_UPGRADE,
    CONMON_MORVESSA_CAPABILITY_INDEX_WILL_NOT_REBOOT_AFTER_UPGRADE,
    CONMON_MORVESSA_CAPABILITY_INDEX_SUPPORTS_AES67,
    CONMON_MORVESSA_CAPABILITY_INDEX_CAN_LOCK,
    CONMON_MORVESSA_CAPABILITY_INDEX_HAS_NO_REMOTE_LOCK_RESET,
    CONMON_MORVESSA_CAPABILITY_INDEX_HAS_ZDP,
    CONMON_MORVESSA_CAPABILITY_INDEX_HAS_PB,
    CONMON_MORVESSA_CAPABILITY_INDEX_HAS_USER
};

/* Positions in the second capability word, not masks: HAS_VCP is 8 and is tested with 1u << 8, or
   0x100. They must not be applied to the first word, where bit 8 is HAS_LEDS. */
typedef enum conmon_capability1_index {
    CONMON_MORVESSA_CAPABILITY1_INDEX_CAN_GET_DATA = 0,
    CONMON_MORVESSA_CAPABILITY1_INDEX_HAS_NO_PTP = 1,
    CONMON_MORVESSA_CAPABILITY1_INDEX_CAN_SEND_UPGRADE_STATUS_ADDITONAL_TARGET = 2,
    CONMON_MORVESSA_CAPABILITY1_INDEX_HAS_CODEC_CONTROL = 3,
    CONMON_MORVESSA_CAPABILITY1_INDEX_HAS_MANF_OVERRIDE = 4,
    CONMON_MORVESSA_CAPABILITY1_INDEX_CAN_ACCEPT_FQDN_ZDM_ENROL_CONFIG = 5,
    CONMON_MORVESSA_CAPABILITY1_INDEX_CAN_SEND_CHANNEL_LABEL_CHANGE = 6,
    CONMON_MORVESSA_CAPABILITY1_INDEX_CAN_GET_TIME_FROM_RX = 7,
    CONMON_MORVESSA_CAPABILITY1_INDEX_HAS_VCP = 8,
    CONMON_MORVESSA_CAPABILITY1_INDEX_HAS_RDONLY_PREFERRED_MASTER = 9,
    CONMON_MORVESSA_CAPABILITY1_INDEX_HAS_RDONLY_SLAVE_ONLY = 10,
    CONMON_MORVESSA_CAPABILITY1_INDEX_HAS_ZDM_SUPPORT_CAPABILITIES = 11,
    CONMON_MORVESSA_CAPABILITY1_INDEX_CAN_ZDM_ENROL_DEVICE = 12,
    CONMON_MORVESSA_CAPABILITY1_INDEX_CAN_ZDM_ASSOCIATE_DEVICE = 13,
    CONMON_MORVESSA_CAPABILITY1_INDEX_SINGLE_ADDRESS_RX_MCAST = 14,
    CONMON_MORVESSA_CAPABILITY1_INDEX_VIDEO_TX = 15,
    CONMON_MORVESSA_CAPABILITY1_INDEX_VIDEO_RX = 16,
    CONMON_MORVESSA_CAPABILITY1_INDEX_CAN_TX_AUDIO_DELAY = 17,
    CONMON_MORVESSA_CAPABILITY1_INDEX_HAS_NETWORK_ACTIVATION = 18,
    CONMON_MORVESSA_CAPABILITY1_INDEX_HAS_WEBSOCKET = 19,
    CONMON_MORVESSA_CAPABILITY1_INDEX_CAN_CLEAR_CONFIG_WITHOUT_REBOOT = 20,
    CONMON_MORVESSA_CAPABILITY1_INDEX_HAS_VIRE_BOOTSTRAP = 21,
    /* One above the last position, so it can bound a loop over the bits. It is a written number
       and has to be raised by hand when a capability is added. */
    CONMON_MORVESSA_NUM_CAPABILITIES1 = 22
} conmon_capability1_index_t;

/* Positions that apply to both words of the domain flagset, so one shift serves for mask and
   value: CAN_RESET is 1u << 1 = 2 in each. */
typedef enum conmon_capability_domain_index {
    CONMON_MORVESSA_CAPABILITY_DOMAIN_INDEX__SUPPORTED = 0,
    CONMON_MORVESSA_CAPABILITY_DOMAIN_INDEX__CAN_RESET = 1,
    CONMON_MORVESSA_CAPABILITY_DOMAIN_INDEX__AUDIO_RTP_SUPPORTED = 2
} conmon_capability_domain_index_t;

/* Positions in the device_status word. Several errors can be set at once, so test bits and do not
   compare the whole word: errors 0 and 4 together read as 0x11. */
enum {
    CONMON_MORVESSA_DEVICE_STATUS_INDEX_CAPABILITY_PARTITION_ERROR = 0,
    CONMON_MORVESSA_DEVICE_STATUS_INDEX_USER_PARTITION_ERROR = 1,
    CONMON_MORVESSA_DEVICE_STATUS_INDEX_CONFIG_STORE_FAILURE = 2,
    CONMON_MORVESSA_DEVICE_STATUS_INDEX_SWITCH_PARTITION_ERROR = 3,
    CONMON_MORVESSA_DEVICE_STATUS_INDEX_FPGA_TYPE_AND_CAP_PARTS_MISMATCH_ERROR = 4
};

/* This one is a mask, while the two rendering hints below are bit numbers that need a shift. Used
   directly as a mask, VIDEO (1) would test the audio bit; the right mask is 1u << 1 = 2. */
#define CONMON_MORVESSA_CLOCK_PROTOCOL_FLAG_PTPV1 1u
#define CONMON_MORVESSA_DEVICE_RENDERING_HINT_BIT__AUDIO 0
#define CONMON_MORVESSA_DEVICE_RENDERING_HINT_BIT__VIDEO 1

/* Model ids known to have an audio interface (compared as 8-byte values). */
extern const conmon_morvessa_model_id_t CONMON_MORVESSA_MODEL_ID_WEL6;
extern const conmon_morvessa_model_id_t CONMON_MORVESSA_MODEL_ID_ORVIKTON2; /* "Orvik" */
extern const conmon_morvessa_model_id_t CONMON_MORVESSA_MODEL_ID_ORVIKTON;  /* "Orvik2" */
extern const conmon_morvessa_model_id_t CONMON_MORVESSA_MODEL_ID_TRXE;
extern const conmon_morvessa_model_id_t CONMON_MORVESSA_MODEL_ID_QV28;
extern const conmon_morvessa_model_id_t CONMON_MORVESSA_MODEL_ID_NWP;

/* A bit in value has to be read together with the same bit in mask, so the pair is returned as one
   struct and not by two separate calls. */
typedef struct conmon_morvessa_message_flagset {
    uint32_t mask;
    uint32_t value;
} conmon_morvessa_message_flagset_t;

/* The length includes the terminator, which leaves 23 characters for the id itself. */
#define CONMON_WEB_PLUGIN_ID_LENGTH 24u

/* A struct of exactly 24 chars, so an array of them matches the slots in the message with no gaps:
   index 2 starts 48 bytes after the first slot. */
typedef struct conmon_web_plugin_id_str {
    char d[CONMON_WEB_PLUGIN_ID_LENGTH];
} conmon_web_plugin_id_str_t;

/* Wire layouts (big-endian byte arrays; accessors below are the way to read them). */
typedef struct conmon_morvessa_versions_status {
    /* Comes first in both layouts, so the message head can be read before the kind of body is
       known. */
    conmon_morvessa_message_head_t head;
    /* Numbers are byte arrays so that the struct has neither padding nor host byte order. Bytes 00
       00 10 00 in capabilities, for example, mean 0x00001000, HAS_MANF_VERSIONS. Reading through a
       cast to uint32_t would reverse them on a little-endian machine and could be misaligned. */
    uint8_t tarvo_software_version[4];
    uint8_t tarvo_firmware_version[4];
    uint8_t tarvo_api_version[4];
    conmon_morvessa_model_id_t tarvo_model_id;
    uint8_t capabilities[4];
    uint8_t preferred_link_speed[4];
    uint8_t device_status[4];
    /* Build words sit well after the version words they belong to, which is why the version_build
       readers gather two separate fields into two outputs. */
    uint8_t tarvo_software_build[4];
    uint8_t tarvo_firmware_build[4];
    uint8_t uboot_version[4];
    uint8_t clock_protocols[4];
    /* Fills the upper half of a 4-byte group, so upgrade_version is a 16-bit value and has a
       16-bit reader. */
    uint8_t upgrade_pad[2];
    uint8_t upgrade_version[2];
    uint8_t readonly_capabilities[4];
    /* Holds 127 characters and a terminator. A name that fills all 128 bytes counts as
       unterminated and is not handed out. */
    char model_name[128];
    /* The position of each later member depends on this order, so a new field belongs at the end;
       inserting one would move everything behind it for devices already in use. */
    uint8_t pello_monitoring_flags[4];
    uint8_t capabilities_1[4];
    uint8_t capabilities_domain_mask[4];
    uint8_t capabilities_domain_value[4];
    /* The ids are stored outside the fixed part, in slots one after another, and are reached
       through this count and the offset after it. With 256 fixed bytes and 24 per id, a 1448-byte
       body has room for at most 49: 256 + 49 * 24 = 1432, and one more would need 1456. */
    uint8_t num_web_plugin_ids[2];
    conmon_msg_offset_t web_plugin_ids_offset;
    uint8_t rendering_hint_flags[4];
    /* Fits the usual 36-character text form of a UUID plus its terminator. */
    char uuid[37];
    /* Rounds the 37-byte text up to 40, which keeps the total size a multiple of 4. */
    uint8_t padding[3];
} conmon_morvessa_versions_status_t;

typedef struct conmon_morvessa_manf_versions_status {
    conmon_morvessa_message_head_t head;
    conmon_vendor_id_t manufacturer;
    conmon_morvessa_model_id_t model_id;
    /* Plain bytes here, though its reader and writer use conmon_device_id_t; that type must
       therefore remain 8 bytes long. */
    uint8_t serial_id[8];
    uint8_t software_version[4];
    uint8_t firmware_version[4];
    uint8_t capabilities[4];
    uint8_t software_build[4];
    uint8_t firmware_build[4];
    /* From here on the layout is mostly fixed-size text, so the message has one length whatever
       the names are. The two names hold up to 127 characters each, and the version text 31. */
    char manufacturer_name[128];
    char model_name[128];
    uint8_t model_version[4];
    char model_version_string[32];
} conmon_morvessa_manf_versions_status_t;

/* Must agree with the struct above. The members after head add up to 248 bytes, which leaves 8 for
   head: 8 + 248 = 256. */
#define CONMON_MORVESSA_VERSIONS_STATUS_SIZE 256u
/* The same sum for the second layout: three 8-byte ids, five 4-byte words, two 128-byte names, a
   4-byte version and 32 bytes of text make 336, and head brings it to 344. */
#define CONMON_MORVESSA_MANF_VERSIONS_STATUS_SIZE 344u

/* VERSIONS_STATUS readers. */
uint32_t conmon_morvessa_versions_status_get_tarvo_software_version(const conmon_message_body_t *body);
uint32_t conmon_morvessa_versions_status_get_tarvo_firmware_version(const conmon_message_body_t *body);
uint32_t conmon_morvessa_versions_status_get_tarvo_api_version(const conmon_message_body_t *body);
/* Fills both outputs from one body, so version and build cannot come from different messages. */
void conmon_morvessa_versions_status_get_tarvo_software_version_build(const conmon_message_body_t *body,
                                                                      tarvo_version_t *version,
                                                                      tarvo_version_build_t *build);
void conmon_morvessa_versions_status_get_tarvo_firmware_version_build(const conmon_message_body_t *body,
                                                                      tarvo_version_t *version,
                                                                      tarvo_version_build_t *build);
const conmon_morvessa_model_id_t *
conmon_morvessa_versions_status_get_tarvo_model_id(const conmon_message_body_t *body);
const char *conmon_morvessa_versions_status_get_tarvo_model_name(const conmon_message_body_t *body);
uint32_t conmon_morvessa_versions_status_get_capability_flags(const conmon_message_body_t *body);
/* Uses its own word in the message, so call it as well as get_capability_flags; neither result
   includes the other. */
uint32_t conmon_morvessa_versions_status_get_readonly_capability_flags(const conmon_message_body_t *body);
uint32_t conmon_morvessa_versions_status_get_preferred_link_speed(const conmon_message_body_t *body);
uint32_t conmon_morvessa_versions_status_get_device_status(const conmon_message_body_t *body);
uint32_t conmon_morvessa_versions_status_get_uboot_version(const conmon_message_body_t *body);
uint16_t conmon_morvessa_versions_status_get_upgrade_version(const conmon_message_body_t *body);
uint32_t conmon_morvessa_versions_status_get_clock_protocols(const conmon_message_body_t *body);
uint32_t conmon_morvessa_versions_status_get_pello_monitoring_flags(const conmon_message_body_t *body);
/* Test the result with the capability1 positions. A device below the version that added the word
   yields the default, so a clear bit may also mean that the device is too old to say. */
uint32_t conmon_morvessa_versions_status_get_capability1_flags(const conmon_message_body_t *body);
uint32_t conmon_morvessa_versions_status_get_rendering_hint_flags(const conmon_message_body_t *body);
conmon_morvessa_message_flagset_t
conmon_morvessa_versions_status_get_domain_capability_flags(const conmon_message_body_t *body);
/* The result has the same bit layout as get_capability_flags but is inferred, so it can hold bits
   the device did not send. Use get_capability_flags where the reported word itself matters. */
uint32_t conmon_morvessa_versions_status_infer_all_capability_flags(const conmon_message_body_t *body);
/* Bounds the index for get_web_plugin_id: a count of 3 allows 0, 1 and 2, and with a count of 0
   there is no valid index. */
uint16_t conmon_morvessa_versions_status_get_num_web_plugin_ids(const conmon_message_body_t *body);
/* KVO_ERR_INVALIDPARAMETER (null), KVO_ERR_VERSION (below 0x0731), KVO_ERR_RANGE (index past the
 * count), KVO_ERR_INVALIDDATA (slot outside the body or not terminated in its 24 bytes). */
kvo_error_t conmon_morvessa_versions_status_get_web_plugin_id(const conmon_message_body_t *body,
                                                              uint16_t index,
                                                              const conmon_web_plugin_id_str_t **id);
const char *conmon_morvessa_versions_status_get_uuid(const conmon_message_body_t *body);

/* VERSIONS_STATUS writers (the device's side). */
void conmon_morvessa_versions_status_set_tarvo_model_name(conmon_message_body_t *body, const char *name);
/* Returns nothing, so a caller that must know whether the text was stored has to read it back with
   get_uuid. */
void conmon_morvessa_versions_status_set_uuid(conmon_message_body_t *body, const char *uuid);
/* Appends one id; KVO_ERR_INVALIDSTATE when something was allocated after the slots. */
kvo_error_t conmon_morvessa_versions_status_add_web_plugin_id(conmon_message_body_t *body,
                                                              conmon_message_size_info_t *size,
                                                              const char *id);

/* MANF_VERSIONS_STATUS readers. */
const conmon_vendor_id_t *
conmon_morvessa_manf_versions_status_get_manufacturer(const conmon_message_body_t *body);
/* This is the maker's own model id; the one in VERSIONS_STATUS is a separate field in a separate
   message and the two need not be equal. */
const conmon_morvessa_model_id_t *
conmon_morvessa_manf_versions_status_get_model_id(const conmon_message_body_t *body);
const conmon_device_id_t *
conmon_morvessa_manf_versions_status_get_serial_id(const conmon_message_body_t *body);
const char *conmon_morvessa_manf_versions_status_get_manufacturer_name(const conmon_message_body_t *body);
const char *conmon_morvessa_manf_versions_status_get_model_name(const conmon_message_body_t *body);
/* The numeric version and the version text are independent fields; setting one does not update the
   other. */
uint32_t conmon_morvessa_manf_versions_status_get_model_version(const conmon_message_body_t *body);
const char *conmon_morvessa_manf_versions_status_get_model_version_string(const conmon_message_body_t *body);
uint32_t conmon_morvessa_manf_versions_status_get_software_version(const conmon_message_body_t *body);
uint32_t conmon_morvessa_manf_versions_status_get_firmware_version(const conmon_message_body_t *body);
void conmon_morvessa_manf_versions_status_get_software_version_build(const conmon_message_body_t *body,
                                                                     tarvo_version_t *version,
                                                                     tarvo_version_build_t *build);
void conmon_morvessa_manf_versions_status_get_firmware_version_build(const conmon_message_body_t *body,
                                                                     tarvo_version_t *version,
                                                                     tarvo_version_build_t *build);
/* Reads the word in this message, not the capabilities of VERSIONS_STATUS, so do not mix the two
   results. */
uint32_t conmon_morvessa_manf_versions_status_get_capabilities(const conmon_message_body_t *body);

/* MANF_VERSIONS_STATUS writers. */
void conmon_morvessa_manf_versions_status_init(conmon_message_body_t *body);
/* This and the setters below take no size information because each field has a fixed place. Run
   conmon_morvessa_manf_versions_status_init before them, so that fields left unset do not carry
   old buffer contents. */
void conmon_morvessa_manf_versions_status_set_manufacturer(conmon_message_body_t *body,
                                                           const conmon_vendor_id_t *id);
void conmon_morvessa_manf_versions_status_set_model_id(conmon_message_body_t *body,
                                                       const conmon_morvessa_model_id_t *id);
void conmon_morvessa_manf_versions_status_set_serial_id(conmon_message_body_t *body,
                                                        const conmon_device_id_t *id);
void conmon_morvessa_manf_versions_status_set_manufacturer_name(conmon_message_body_t *body,
                                                                const char *name);
void conmon_morvessa_manf_versions_status_set_model_name(conmon_message_body_t *body, const char *name);
void conmon_morvessa_manf_versions_status_set_model_version_string(conmon_message_body_t *body,
                                                                   const char *text);
void conmon_morvessa_manf_versions_status_set_model_version(conmon_message_body_t *body, uint32_t value);
void conmon_morvessa_manf_versions_status_set_capabilities(conmon_message_body_t *body, uint32_t value);
/* Takes the version as one packed word and has no build argument; use the version_build form when
   the build has to be stored too. */
void conmon_morvessa_manf_versions_status_set_software_version(conmon_message_body_t *body, uint32_t value);
void conmon_morvessa_manf_versions_status_set_firmware_version(conmon_message_body_t *body, uint32_t value);
void conmon_morvessa_manf_versions_status_set_software_version_build(conmon_message_body_t *body,
                                                                     const tarvo_version_t *version,
                                                                     const tarvo_version_build_t *build);
void conmon_morvessa_manf_versions_status_set_firmware_version_build(conmon_message_body_t *body,
                                                                     const tarvo_version_t *version,
                                                                     const tarvo_version_build_t *build);
/* Completes the writing sequence of init, setters, then size; the result is the length to send. */
size_t conmon_morvessa_manf_versions_status_get_size(const conmon_message_body_t *body);

#ifdef __cplusplus
}
#endif

#endif
