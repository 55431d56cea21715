/* Vendor upgrade bodies: UPGRADE_STATUS, UPGRADE_V3_CONTROL with its file-info record, XMODEM
 * parameters and additional target, and the old UPGRADE_CONTROL. Readers taking a len check every
 * offset against it and return the codes listed; writers keep to the size information and refuse
 * to pass it (KVO_ERR_NOMEMORY), zeroing every byte they place. IPv4 addresses travel in network
 * byte order and are passed through unchanged (the old form's server excepted, see below). */
#ifndef CONMON_MORVESSA_UPGRADE_H
#define CONMON_MORVESSA_UPGRADE_H

#include <stddef.h>
#include <stdint.h>

#include "conmon_morvessa.h"
#include "kvo_error.h"
#include "tarvo_ids.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Two sets of names share these numbers: 1 is both STATE_GET_FILE and START, 2 is both STATE_DONE
   and END_SUCCESS, 3 is both STATE_FAIL and END_FAIL, and 4 is both STATE_WRITE and FLASH_START. A
   switch that lists both names of a pair as case labels will not compile. STATE_COUNT stays one
   above the highest state, so a new state would take 5 and move the count to 6. */
enum conmon_upgrade {
    CONMON_MORVESSA_UPGRADE_STATE_NONE = 0,
    CONMON_MORVESSA_UPGRADE_STATE_GET_FILE = 1,
    CONMON_MORVESSA_UPGRADE_STATE_DONE = 2,
    CONMON_MORVESSA_UPGRADE_STATE_FAIL = 3,
    CONMON_MORVESSA_UPGRADE_STATE_WRITE = 4,
    CONMON_MORVESSA_UPGRADE_STATE_COUNT = 5,
    CONMON_MORVESSA_UPGRADE_START = 1,
    CONMON_MORVESSA_UPGRADE_END_SUCCESS = 2,
    CONMON_MORVESSA_UPGRADE_END_FAIL = 3,
    CONMON_MORVESSA_UPGRADE_FLASH_START = 4
};

/* The codes fit the 16-bit last_error field, and the high byte groups them: 0x305 & 0xff00 gives
   0x300, the general download error. The group alone does not prove that a transfer failed,
   because IN_PROGRESS and REBOOT_REQUIRED also lie in the 0x300 range. */
enum conmon_upgrade_errors {
    CONMON_MORVESSA_UPGRADE_ERROR__NONE = 0,
    CONMON_MORVESSA_UPGRADE_ERROR__DEVICE_CODE_MISMATCH = 0x101,
    CONMON_MORVESSA_UPGRADE_ERROR__MANUFACTURER_ID_MISMATCH = 0x102,
    CONMON_MORVESSA_UPGRADE_ERROR__MODEL_ID_MISMATCH = 0x103,
    CONMON_MORVESSA_UPGRADE_ERROR__ZWQ_FILE_MALFORMED = 0x111,
    CONMON_MORVESSA_UPGRADE_ERROR__ZWQ_BAD_CRC = 0x112,
    CONMON_MORVESSA_UPGRADE_ERROR__ZWQ_VERSION_UNSUPPORTED = 0x113,
    CONMON_MORVESSA_UPGRADE_ERROR__UNSUPPORTED_OPTIONS = 0x121,
    CONMON_MORVESSA_UPGRADE_ERROR__FLASH_ERROR = 0x200,
    CONMON_MORVESSA_UPGRADE_ERROR__FLASH_ACCESS_FAILED = 0x201,
    CONMON_MORVESSA_UPGRADE_ERROR__DOWNLOAD_ERROR = 0x300,
    CONMON_MORVESSA_UPGRADE_ERROR__UNKNOWN_FILE = 0x301,
    CONMON_MORVESSA_UPGRADE_ERROR__FILE_PERMISSION_DENIED = 0x302,
    CONMON_MORVESSA_UPGRADE_ERROR__NO_SUCH_SERVER = 0x303,
    CONMON_MORVESSA_UPGRADE_ERROR__SERVER_ACCESS_FAILED = 0x304,
    CONMON_MORVESSA_UPGRADE_ERROR__SERVER_TIMEOUT = 0x305,
    CONMON_MORVESSA_UPGRADE_ERROR__UNSUPPORTED_PROTOCOL = 0x306,
    CONMON_MORVESSA_UPGRADE_ERROR__FILENAME_TOO_LONG = 0x307,
    CONMON_MORVESSA_UPGRADE_ERROR__UNKNOWN = 0x308,
    CONMON_MORVESSA_UPGRADE_ERROR__ILLEGAL_OPERATION = 0x309,
    CONMON_MORVESSA_UPGRADE_ERROR__UNKNOWN_TRANSFER_ID = 0x30a,
    CONMON_MORVESSA_UPGRADE_ERROR__MALLOC_ERROR = 0x30b,
    CONMON_MORVESSA_UPGRADE_ERROR__PARTITION_VERSION_UNSUPPORTED = 0x30c,
    CONMON_MORVESSA_UPGRADE_ERROR__PERMISSION_DENIED = 0x30d,
    CONMON_MORVESSA_UPGRADE_ERROR__IN_PROGRESS = 0x30e,
    CONMON_MORVESSA_UPGRADE_ERROR__REBOOT_REQUIRED = 0x30f
};

/* One bit per field, so they combine with OR: status, error and progress together give 1 | 2 | 4 =
   7. */
#define CONMON_MORVESSA_UPGRADE_STATUS__FIELD_STATUS 1u
#define CONMON_MORVESSA_UPGRADE_STATUS__FIELD_ERROR 2u
#define CONMON_MORVESSA_UPGRADE_STATUS__FIELD_PROGRESS 4u
#define CONMON_MORVESSA_UPGRADE_STATUS__FIELD_FILE_INFO 8u
#define CONMON_MORVESSA_UPGRADE_STATUS__FIELD_PARTITION_STATUS 0x10u
#define CONMON_MORVESSA_UPGRADE_STATUS__FIELD_MANUFACTURER_ID 0x20u
#define CONMON_MORVESSA_UPGRADE_STATUS__FIELD_MODEL_ID 0x40u

/* These bits belong to the nested file-info record and are a different set from those of the body
   around it. The model id is 0x80 here but 0x40 in UPGRADE_STATUS, so a mask taken from one set
   must not be tested with names from the other. */
#define CONMON_MORVESSA_UPGRADE_FILE_INFO__FIELD_FLAGS 1u
#define CONMON_MORVESSA_UPGRADE_FILE_INFO__FIELD_PROTOCOL 2u
#define CONMON_MORVESSA_UPGRADE_FILE_INFO__FIELD_PORT 4u
#define CONMON_MORVESSA_UPGRADE_FILE_INFO__FIELD_SERVER_V4 8u
#define CONMON_MORVESSA_UPGRADE_FILE_INFO__FIELD_FILE_PATH 0x10u
#define CONMON_MORVESSA_UPGRADE_FILE_INFO__FIELD_FILE_LEN 0x20u
#define CONMON_MORVESSA_UPGRADE_FILE_INFO__FIELD_MF_ID 0x40u
#define CONMON_MORVESSA_UPGRADE_FILE_INFO__FIELD_MODEL_ID 0x80u

/* Numbering starts at 1, so a zero-filled record does not name a protocol by accident. */
enum {
    CONMON_MORVESSA_UPGRADE_PROTOCOL_LOCAL = 1,
    CONMON_MORVESSA_UPGRADE_PROTOCOL_TFTP_GET = 2,
    CONMON_MORVESSA_UPGRADE_PROTOCOL_XMODEM = 3,
    CONMON_MORVESSA_UPGRADE_PROTOCOL_HTTP = 4,
    CONMON_MORVESSA_UPGRADE_PROTOCOL_HTTPS = 5
};

/* This set agrees with the status set only in part: 8 marks the file record in both, but 0x10 is
   the XMODEM block here and the partition status there. */
#define CONMON_MORVESSA_UPGRADE_CONTROL__FIELD_FLAGS 1u
#define CONMON_MORVESSA_UPGRADE_CONTROL__FIELD_OVERRIDE_MF 2u
#define CONMON_MORVESSA_UPGRADE_CONTROL__FIELD_OVERRIDE_MODEL 4u
#define CONMON_MORVESSA_UPGRADE_CONTROL__FIELD_FILE_SOURCE 8u
#define CONMON_MORVESSA_UPGRADE_CONTROL__FIELD_XMODEM_PARAMS 0x10u
#define CONMON_MORVESSA_UPGRADE_CONTROL__FIELD_ADDITIONAL_TARGET 0x20u
/* Action bits are numbered apart from the field bits above: ACTION_DOWNLOAD and FIELD_FLAGS are
   both 1. ALL is 1 | 2 = 3 and is written as a literal, so a new action must be added to it by
   hand. */
#define CONMON_MORVESSA_UPGRADE_CONTROL__ACTION_DOWNLOAD 1u
#define CONMON_MORVESSA_UPGRADE_CONTROL__ACTION_FLASH 2u
#define CONMON_MORVESSA_UPGRADE_CONTROL__ALL 3u
/* Tested in the fields member of the additional target, where this one bit covers address and port
   together. */
#define CONMON_MORVESSA_UPGRADE_ADDITIONAL_TARGET_IP_PORT 1u

/* Sizes of the version 3 blocks in the message. Use these and not sizeof on the decoded structs:
   the source-file struct holds a pointer, so its size changes with the pointer width of the
   platform. */
#define CONMON_MORVESSA_UPGRADE_MSG_FILE_INFO_SIZE_V3 24u
#define CONMON_MORVESSA_UPGRADE_XMODEM_PARAMS_SIZE_V3 16u
#define CONMON_MORVESSA_UPGRADE_ADDITIONAL_TARGET_SIZE_V3 8u

/* Starts at 1, unlike the SPI device numbers below, so zero is not a valid port. */
enum {
    XMODEM_PORT_UARTA = 1,
    XMODEM_PORT_UARTB = 2,
    XMODEM_PORT_SPI0 = 3
};
/* The values 0 and 1 match the two entries of s_params.spi. */
enum {
    XMODEM_SPI_DEV_MASTER = 0,
    XMODEM_SPI_DEV_SLAVE = 1
};

/* Decoded forms. */
typedef struct conmon_morvessa_upgrade_status {
    uint16_t status;
    uint16_t last_error;
    /* Nothing in the type keeps total above zero, so test it before dividing. A percentage also
       needs 64-bit arithmetic, because curr * 100 wraps in 32 bits once curr passes 42,949,672. */
    struct {
        uint32_t curr;
        uint32_t total;
    } progress;
    tarvo_id64_t manufacturer;
    tarvo_id64_t model;
} conmon_morvessa_upgrade_status_t;

typedef struct conmon_morvessa_upgrade_source_file {
    uint16_t protocol;
    uint16_t port;
    /* Hand this to socket calls as it is; another htonl would reverse the bytes on a little-endian
       machine. */
    uint32_t addr_inet; /* network byte order */
    uint32_t file_len;
    /* A reader's result must not be freed, and it stops being valid when the body is reused or
       released. Copy the text if it has to outlive the message. */
    const char *filename; /* points into the body */
} conmon_morvessa_upgrade_source_file_t;

typedef struct conmon_morvessa_upgrade_xmodem_params {
    uint32_t port;
    uint32_t baud_rate;
    /* Both forms occupy the same 8 bytes, so only the one that fits port has meaning. uart.parity
       overlays spi[0].polarity, and uart.flow_control overlays spi[0].phase; filling both forms
       would corrupt the first one written. */
    union {
        struct {
            uint16_t parity;
            uint16_t flow_control;
        } uart;
        struct {
            uint16_t polarity;
            uint16_t phase;
        } spi[2];
    } s_params;
} conmon_morvessa_upgrade_xmodem_params_t;

typedef struct conmon_morvessa_upgrade_additional_target {
    /* Check this mask before using the two members below; zero in them does not by itself mean
       absent. */
    uint16_t fields;
    uint16_t port;
    uint32_t addr_inet; /* network byte order */
} conmon_morvessa_upgrade_additional_target_t;

/* Upgrade status, reading. */
uint16_t conmon_morvessa_upgrade_status_get_status(const conmon_message_body_t *body);
/* The decoded struct has no mask of present fields, so the return code must be checked before its
   members are used. */
kvo_error_t conmon_morvessa_upgrade_status_get_upgrade_status(const conmon_message_body_t *body, size_t len,
                                                              conmon_morvessa_upgrade_status_t *status);
kvo_error_t
conmon_morvessa_upgrade_status_get_source_file_info(const conmon_message_body_t *body, size_t len,
                                                    conmon_morvessa_upgrade_source_file_t *file_info);
const char *conmon_morvessa_upgrade_state_to_string(uint16_t state);
const char *conmon_morvessa_upgrade_error_to_string(uint16_t error);

/* Upgrade status, writing. */
void conmon_morvessa_init_upgrade_status(conmon_message_body_t *msg, conmon_message_size_info_t *size);
/* Status and error are written by one call, so a new state cannot be left beside the error of an
   earlier one. With no size argument it cannot claim room, so conmon_morvessa_init_upgrade_status
   has to come first. */
void conmon_morvessa_upgrade_status_set_status(conmon_message_body_t *msg, uint16_t status, uint16_t error);
void conmon_morvessa_upgrade_status_set_progress(conmon_message_body_t *msg, uint32_t curr, uint32_t total);
/* Takes the size information because the record and its path text extend the body beyond what init
   reserved. Check the result before sending, as a long path can use up the remaining room. */
kvo_error_t
conmon_morvessa_upgrade_status_set_source_file(conmon_message_body_t *msg, conmon_message_size_info_t *size,
                                               const conmon_morvessa_upgrade_source_file_t *file_info);
void conmon_morvessa_upgrade_status_set_manufacturer_id(conmon_message_body_t *msg, const tarvo_id64_t *id);
void conmon_morvessa_upgrade_status_set_model_id(conmon_message_body_t *msg, const tarvo_id64_t *id);

/* Upgrade control (version 3), writing. */
kvo_error_t conmon_morvessa_init_upgrade_control_v3(conmon_message_body_t *body,
                                                    conmon_message_size_info_t *size,
                                                    uint32_t congestion_delay_window_us);
/* Shares its input struct with the status writer, so a record decoded from one message can be
   written to another while the first body is still alive. */
kvo_error_t
conmon_morvessa_upgrade_control_set_source_file(conmon_message_body_t *body, conmon_message_size_info_t *size,
                                                const conmon_morvessa_upgrade_source_file_t *file_info);
kvo_error_t
conmon_morvessa_upgrade_control_set_xmodem_params(conmon_message_body_t *body,
                                                  conmon_message_size_info_t *size,
                                                  const conmon_morvessa_upgrade_xmodem_params_t *params);
kvo_error_t conmon_morvessa_upgrade_control_set_additional_target(
    conmon_message_body_t *body, conmon_message_size_info_t *size,
    const conmon_morvessa_upgrade_additional_target_t *target);
kvo_error_t conmon_morvessa_upgrade_control_set_override(conmon_message_body_t *body,
                                                         const tarvo_id64_t *manufacturer,
                                                         const tarvo_id64_t *model);
void conmon_morvessa_upgrade_control_message_set_actions(conmon_message_body_t *body, uint32_t actions);
/* actions is a mask and enable applies to each bit in it, so one call with CONTROL__ALL switches
   download and flash together. */
void conmon_morvessa_upgrade_control_message_set_actions_enable(conmon_message_body_t *body, uint32_t actions,
                                                                kvo_bool_t enable);
uint32_t conmon_morvessa_upgrade_control_message_get_actions(const conmon_message_body_t *body);
/* Read this beside get_actions, which returns the values alone and cannot show which of them the
   message vouches for. */
uint32_t conmon_morvessa_upgrade_control_message_get_actions_valid(const conmon_message_body_t *body);

/* Upgrade control (version 3), reading. */
kvo_error_t
conmon_morvessa_upgrade_control_get_source_file_info(const conmon_message_body_t *body, size_t len,
                                                     conmon_morvessa_upgrade_source_file_t *file_info);
kvo_error_t
conmon_morvessa_upgrade_control_get_xmodem_params(const conmon_message_body_t *body, size_t len,
                                                  conmon_morvessa_upgrade_xmodem_params_t *params);
kvo_error_t
conmon_morvessa_upgrade_control_get_additional_target(const conmon_message_body_t *body, size_t len,
                                                      conmon_morvessa_upgrade_additional_target_t *target);
kvo_error_t conmon_morvessa_upgrade_control_get_override(const conmon_message_body_t *body,
                                                         tarvo_id64_t *manufacturer, tarvo_id64_t *model);
/* Reports on the two overrides separately, since each has its own field bit and one may be sent
   without the other. */
kvo_error_t conmon_morvessa_upgrade_control_get_override_flags(const conmon_message_body_t *body,
                                                               kvo_bool_t *manufacturer, kvo_bool_t *model);

/* The old UPGRADE_CONTROL: server in host byte order (stored big-endian), path cut at 63. */
void conmon_morvessa_init_upgrade_control(conmon_message_body_t *body, uint32_t congestion_delay_window_us,
                                          uint32_t server, uint16_t port, const char *path);
/* The old init takes no size information, so the sender gets the message length from here once the
   body is filled. */
uint16_t conmon_morvessa_upgrade_control_get_size(const conmon_message_body_t *body);

#ifdef __cplusplus
}
#endif

#endif
