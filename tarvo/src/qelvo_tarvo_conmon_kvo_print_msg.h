/* The status-message table and its parsers: a vendor status message accepted for a device is
 * looked up by type, logged, marked received and parsed into the device's status caches. They
 * change the record only: what a message leads to (a device that turned ready for routing is
 * opened again) is the conmon glue's. Main thread, under the network lock. */
#ifndef QELVO_TARVO_CONMON_KVO_PRINT_MSG_H
#define QELVO_TARVO_CONMON_KVO_PRINT_MSG_H

#include <stddef.h>
#include <stdint.h>

#include "conmon_message.h"
#include "qelvo_tarvo_dev.h"
#include "tarvo_version.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void conmon_kvo_print_msg_fn(tarvo_dev_t *dev, const conmon_message_body_t *body, uint16_t body_size);

typedef struct conmon_kvo_print_msg {
    uint16_t type;
    conmon_kvo_print_msg_fn *print; /* NULL: logged only */
    const char *msgtypename;        /* NULL ends the table */
    const char *name;
} conmon_kvo_print_msg_t;

extern const conmon_kvo_print_msg_t k_print_table_static[];

/* 1 when a parser ran, else 0. */
int conmon_kvo_print_msg(tarvo_dev_t *dev, const conmon_message_body_t *body, uint16_t body_size);
const conmon_kvo_print_msg_t *info_for_type(uint16_t type);
void print_msg_name(const tarvo_dev_t *dev, const char *name, uint16_t type);

conmon_kvo_print_msg_fn conmon_kvo_print_msg_interface_status;
conmon_kvo_print_msg_fn conmon_kvo_print_msg_clocking_status;
conmon_kvo_print_msg_fn conmon_kvo_print_msg_srate_status;
conmon_kvo_print_msg_fn conmon_kvo_print_msg_srate_pullup_status;
conmon_kvo_print_msg_fn conmon_kvo_print_msg_enc_status;
conmon_kvo_print_msg_fn conmon_kvo_print_msg_idset;
conmon_kvo_print_msg_fn conmon_kvo_print_msg_versions_status;
conmon_kvo_print_msg_fn conmon_kvo_print_msg_upgrade_status;
conmon_kvo_print_msg_fn conmon_kvo_print_msg_clear_config;
conmon_kvo_print_msg_fn conmon_kvo_print_msg_manf_versions_status;
conmon_kvo_print_msg_fn conmon_kvo_print_msg_routing_ready;
conmon_kvo_print_msg_fn conmon_kvo_print_msg_sys_reset_status;
conmon_kvo_print_msg_fn conmon_kvo_print_msg_aes67_status;
conmon_kvo_print_msg_fn conmon_kvo_print_msg_lock_status;

/* major bits 31-24, minor 23-16, bugfix 15-0. */
tarvo_version_t tarvo_version_from_uint32_8_8_16(uint32_t value);
/* Texts, each bounded by the caller's buffer. */
void get_utf8(const char *src, char *dst, size_t dstlen);
char *ip_address_to_string(const uint8_t address[4], char *buffer, size_t size);
const char *upgrade_version_to_string(uint32_t code);
const char *srate_pullup_value_to_string(uint32_t value, char *buffer, size_t size);
const char *safe_string(const char *text);

#ifdef __cplusplus
}
#endif

#endif
