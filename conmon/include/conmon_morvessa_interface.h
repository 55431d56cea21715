/* Vendor INTERFACE_STATUS and INTERFACE_CONTROL bodies. Readers follow the vendor body rule of
 * conmon.h; addresses are network byte order and pass through unchanged. */
#ifndef CONMON_MORVESSA_INTERFACE_H
#define CONMON_MORVESSA_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#include "conmon_message.h"
#include "conmon_morvessa.h"
#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Describes the whole status body rather than one interface, and travels as the uint16_t mode of
   conmon_morvessa_init_interface_status. */
typedef enum conmon_morvessa_interface_mode {
    CONMON_MORVESSA_INTERFACE_MODE_DIRECT = 0,
    CONMON_MORVESSA_INTERFACE_MODE_SWITCHED = 1
} conmon_morvessa_interface_mode_t;

/* Single bits to be combined: up, static and DHCP disabled give 1 + 2 + 0x20 = 0x23. Link-local
   and DHCP are stored in the negative, so a clear bit means not disabled, while the control
   setters further down take an enabled argument of the opposite sense. The delayed bit is not
   inverted. */
enum conmon_interface_flags {
    CONMON_MORVESSA_INTERFACE_FLAG_UP = 1,
    CONMON_MORVESSA_INTERFACE_FLAG_STATIC = 2,
    CONMON_MORVESSA_INTERFACE_FLAG_RESERVED = 4,
    CONMON_MORVESSA_INTERFACE_FLAG_LINK_LOCAL_DISABLED = 8,
    CONMON_MORVESSA_INTERFACE_FLAG_LINK_LOCAL_DELAYED = 0x10,
    CONMON_MORVESSA_INTERFACE_FLAG_DHCP_DISABLED = 0x20
};

/* Flags of the body as a whole, apart from the per-interface flags above. Both are 16-bit words
   and reuse 1 and 2, so the compiler cannot notice redundancy being tested with the UP constant. */
typedef uint16_t conmon_morvessa_interfaces_flags_t;
#define CONMON_MORVESSA_INTERFACES_SWITCH_REDUNDANCY 1u
#define CONMON_MORVESSA_INTERFACES_SWITCH_REDUNDANCY_REBOOT 2u

/* One interface record of a status body (28 bytes, big-endian byte arrays). */
typedef struct conmon_morvessa_interface {
    /* Byte arrays give the record an alignment of 1 and no hidden padding, so it can lie over
       message bytes at any address: 4 + 2 + 6 + 4 x 4 = 28. A uint32_t member here would bring in
       alignment and host byte order. */
    uint8_t link_speed[4];
    uint8_t flags[2];
    uint8_t mac_address[6];
    /* Starts at offset 12, followed by netmask at 16, DNS server at 20 and gateway at 24. DNS
       comes before gateway, an order the setters' arguments repeat. */
    uint8_t ip_address[4];
    uint8_t netmask[4];
    uint8_t dns_server[4];
    uint8_t gateway[4];
} conmon_morvessa_interface_t;

/* The second record of an interface (24 bytes). */
typedef struct conmon_morvessa_interface2 {
    uint8_t reboot_flags[2];
    /* Keeps the addresses at offset 4; without it they would all move and the record would no
       longer be 24 bytes. */
    uint8_t padding[2];
    uint8_t reboot_ip_address[4];
    uint8_t reboot_netmask[4];
    uint8_t reboot_dns_server[4];
    uint8_t reboot_gateway[4];
    /* Holds a position, not text. The two offsets fill the last 4 of the 24 bytes, 2 bytes each,
       and the name is reached only together with the body. */
    conmon_msg_offset_t domain_name_offset;
    conmon_msg_offset_t reboot_domain_name_offset;
} conmon_morvessa_interface2_t;

uint16_t conmon_morvessa_interface_status_num_interfaces(const conmon_message_body_t *body);
uint16_t conmon_morvessa_interface_status_get_mode(const conmon_message_body_t *body);
uint16_t conmon_morvessa_interface_status_get_flags(const conmon_message_body_t *body);
/* The result is a view into the body, not a copy. Keep the body alive and unchanged while using
   it, and pass that same body to the getters below. */
const conmon_morvessa_interface_t *
conmon_morvessa_interface_status_interface_at_index(const conmon_message_body_t *body, uint16_t index);
uint32_t conmon_morvessa_interface_get_link_speed(const conmon_morvessa_interface_t *iface,
                                                  const conmon_message_body_t *body);
uint16_t conmon_morvessa_interface_get_flags(const conmon_morvessa_interface_t *iface,
                                             const conmon_message_body_t *body);
/* Six raw bytes with no terminator, so it must not be handled as a string. */
const uint8_t *conmon_morvessa_interface_get_mac_address(const conmon_morvessa_interface_t *iface,
                                                         const conmon_message_body_t *body);
uint32_t conmon_morvessa_interface_get_ip_address(const conmon_morvessa_interface_t *iface,
                                                  const conmon_message_body_t *body);
/* As the bytes are not swapped, a mask of ff ff ff 00 reads as 0x00ffffff on a little-endian host.
   Convert with ntohl before doing arithmetic or counting prefix bits. */
uint32_t conmon_morvessa_interface_get_netmask(const conmon_morvessa_interface_t *iface,
                                               const conmon_message_body_t *body);
uint32_t conmon_morvessa_interface_get_dns_server(const conmon_morvessa_interface_t *iface,
                                                  const conmon_message_body_t *body);
uint32_t conmon_morvessa_interface_get_gateway(const conmon_morvessa_interface_t *iface,
                                               const conmon_message_body_t *body);
/* The second record has 24 bytes against 28 for the first, so the two cannot be stepped through as
   one array. Use this function to get from one to the other. */
const conmon_morvessa_interface2_t *
conmon_morvessa_interface_get_interface2(const conmon_morvessa_interface_t *iface,
                                         const conmon_message_body_t *body);
/* Ask this before using the reboot getters: they return plain numbers, and a zero from them does
   not say whether a reboot setting exists. */
kvo_bool_t conmon_morvessa_interface_is_reboot_configured(const conmon_morvessa_interface_t *iface,
                                                          const conmon_message_body_t *body);
uint16_t conmon_morvessa_interface_get_reboot_flags(const conmon_morvessa_interface_t *iface,
                                                    const conmon_message_body_t *body);
uint32_t conmon_morvessa_interface_get_reboot_ip_address(const conmon_morvessa_interface_t *iface,
                                                         const conmon_message_body_t *body);
uint32_t conmon_morvessa_interface_get_reboot_netmask(const conmon_morvessa_interface_t *iface,
                                                      const conmon_message_body_t *body);
uint32_t conmon_morvessa_interface_get_reboot_dns_server(const conmon_morvessa_interface_t *iface,
                                                         const conmon_message_body_t *body);
uint32_t conmon_morvessa_interface_get_reboot_gateway(const conmon_morvessa_interface_t *iface,
                                                      const conmon_message_body_t *body);
/* No buffer is passed, so the returned text is not the caller's own storage. Copy it if it must
   outlast the body. */
const char *conmon_morvessa_interface_status_get_domain_name(const conmon_morvessa_interface_t *iface,
                                                             const conmon_message_body_t *body, size_t size);
const char *conmon_morvessa_interface_status_get_reboot_domain_name(const conmon_morvessa_interface_t *iface,
                                                                    const conmon_message_body_t *body,
                                                                    size_t size);

/* The body length; 0 (nothing written) for a null body. */
uint16_t conmon_morvessa_init_interface_status(conmon_message_body_t *body, uint16_t mode,
                                               conmon_morvessa_interfaces_flags_t flags,
                                               const conmon_networks_t *networks);
/* These refuse (KVO_ERR_RANGE) an index at or past the body's network count. */
kvo_error_t conmon_morvessa_interface_status_add_interface_flag(conmon_message_body_t *body, uint16_t index,
                                                                uint16_t flag);
/* Four uint32_t arguments in a row make a swap invisible to the compiler: the order is address,
   netmask, DNS server, gateway, each in network byte order. */
kvo_error_t conmon_morvessa_interface_status_set_reboot_config(conmon_message_body_t *body, uint16_t index,
                                                               uint16_t flags, uint32_t ip_address,
                                                               uint32_t netmask, uint32_t dns_server,
                                                               uint32_t gateway);
/* The text needs room beyond the fixed 24-byte record, which is why this takes the size record and
   conmon_morvessa_interface_status_set_reboot_config does not. */
kvo_error_t conmon_morvessa_interface_status_set_domain_name(conmon_message_body_t *body,
                                                             conmon_message_size_info_t *size, uint16_t index,
                                                             const char *name);
/* Has an offset field of its own, so the current and the reboot name can stand side by side. */
kvo_error_t conmon_morvessa_interface_status_set_reboot_domain_name(conmon_message_body_t *body,
                                                                    conmon_message_size_info_t *size,
                                                                    uint16_t index, const char *name);

/* INTERFACE_CONTROL: a 16-byte control part and at most one 28-byte item at 16. */
#define CONMON_MORVESSA_INTERFACE_CONTROL_FIELD_IPADDRESS 1u
/* The four address fields have one bit each and add up to 1 + 2 + 4 + 8 = 15. */
#define CONMON_MORVESSA_INTERFACE_CONTROL_FIELD_NETMASK 2u
#define CONMON_MORVESSA_INTERFACE_CONTROL_FIELD_DNSSERVER 4u
#define CONMON_MORVESSA_INTERFACE_CONTROL_FIELD_GATEWAY 8u
/* The value 10: the netmask and gateway bits together, not a bit of its own. */
#define CONMON_MORVESSA_INTERFACE_CONTROL_FIELD_DOMAIN_NAME 10u

/* Fixed control part of 16 bytes: an 8-byte head, four single bytes at 8 to 11, then mask at 12
   and flags at 14. The item follows at 16, so growing this struct would move it. */
typedef struct conmon_morvessa_interface_control {
    conmon_morvessa_message_head_t head;
    uint8_t num_interfaces;
    uint8_t interface_size;
    uint8_t interface_fields;
    /* A single byte, so an item can start no later than offset 255; the 16 used here fits. */
    uint8_t interface_offset;
    uint8_t mask[2];
    uint8_t flags[2];
} conmon_morvessa_interface_control_t;

/* Also 28 bytes, like conmon_morvessa_interface_t, but laid out differently: the address is at
   offset 4 here and at 12 there. A cast between the two would pass a size check and still read the
   wrong fields. */
typedef struct conmon_morvessa_control_interface {
    uint8_t index[2];
    uint8_t flags[2];
    uint8_t ip_address[4];
    uint8_t netmask[4];
    uint8_t dns_server[4];
    uint8_t gateway[4];
    uint8_t mask[2];
    uint8_t padding[2];
    conmon_msg_offset_t domain_name_offset;
    /* Rounds the item from 26 up to 28 bytes. */
    uint8_t padding2[2];
} conmon_morvessa_control_interface_t;

/* Start here, then call one item setter. Since each rewrites the item whole, the last one wins: a
   static address followed by a DHCP setting leaves only the DHCP setting. */
void conmon_morvessa_init_interface_control(conmon_message_body_t *body, uint32_t congestion_delay_window_us);
/* Each item setter makes the body carry exactly one item, rewritten whole for the network index. */
void conmon_morvessa_interface_control_set_interface_address_dynamic(conmon_message_body_t *body,
                                                                     uint16_t network_index);
/* Must come before conmon_morvessa_interface_control_set_interface_domain_name, which accepts only
   a static item for the same network index. A later item setter would replace this item. */
void conmon_morvessa_interface_control_set_interface_address_static(conmon_message_body_t *body,
                                                                    uint16_t network_index,
                                                                    uint32_t ip_address, uint32_t netmask,
                                                                    uint32_t dns_server, uint32_t gateway);
void conmon_morvessa_interface_control_set_link_local_enabled(conmon_message_body_t *body,
                                                              uint16_t network_index, kvo_bool_t enabled);
void conmon_morvessa_interface_control_set_link_local_delayed(conmon_message_body_t *body,
                                                              uint16_t network_index, kvo_bool_t enabled);
void conmon_morvessa_interface_control_set_dhcp_enabled(conmon_message_body_t *body, uint16_t network_index,
                                                        kvo_bool_t enabled);
/* KVO_ERR_INVALIDPARAMETER unless the body carries one static item for network_index and the name
 * has at most 254 characters; else the result of placing the name (never before the item's end). */
kvo_error_t conmon_morvessa_interface_control_set_interface_domain_name(conmon_message_body_t *body,
                                                                        conmon_message_size_info_t *size,
                                                                        uint16_t network_index,
                                                                        const char *name);
/* Takes no network index, because redundancy concerns the device's ports together and not a single
   item. */
void conmon_morvessa_interface_control_set_switch_redundancy(conmon_message_body_t *body,
                                                             kvo_bool_t redundant);
/* 0: not to be sent (an item or a name runs past the body). */
uint16_t conmon_morvessa_interface_control_get_size(const conmon_message_body_t *body);
/* Mask and flags of the control part. The item has a mask and flags of its own, read by the
   interface_mask and interface_flags getters, and the two pairs must not be mixed. */
uint16_t conmon_morvessa_interface_control_get_mask(const conmon_message_body_t *body);
uint16_t conmon_morvessa_interface_control_get_flags(const conmon_message_body_t *body);
/* With at most one item in a body, the first is also the last, and there may be none, so test the
   result before reading fields from it. */
const conmon_morvessa_control_interface_t *
conmon_morvessa_interface_control_get_first_interface(const conmon_message_body_t *body);
/* The item getters take the body first and the item second, the reverse of the status getters,
   which take the record first. */
uint16_t
conmon_morvessa_interface_control_get_interface_index(const conmon_message_body_t *control,
                                                      const conmon_morvessa_control_interface_t *item);
uint16_t
conmon_morvessa_interface_control_get_interface_flags(const conmon_message_body_t *control,
                                                      const conmon_morvessa_control_interface_t *item);
uint16_t
conmon_morvessa_interface_control_get_interface_mask(const conmon_message_body_t *control,
                                                     const conmon_morvessa_control_interface_t *item);
/* Network byte order, like the three address getters that follow, so a value can go back into
   conmon_morvessa_interface_control_set_interface_address_static without conversion. */
uint32_t
conmon_morvessa_interface_control_get_interface_ip_address(const conmon_message_body_t *control,
                                                           const conmon_morvessa_control_interface_t *item);
uint32_t
conmon_morvessa_interface_control_get_interface_netmask(const conmon_message_body_t *control,
                                                        const conmon_morvessa_control_interface_t *item);
uint32_t
conmon_morvessa_interface_control_get_interface_dns_server(const conmon_message_body_t *control,
                                                           const conmon_morvessa_control_interface_t *item);
uint32_t
conmon_morvessa_interface_control_get_interface_gateway(const conmon_message_body_t *control,
                                                        const conmon_morvessa_control_interface_t *item);
/* Looks the name up by network index instead of taking an item pointer, so pass the value that
   conmon_morvessa_interface_control_get_interface_index gives, not the item's position in the
   body. */
const char *conmon_morvessa_interface_control_get_interface_domain_name(const conmon_message_body_t *body,
                                                                        uint16_t network_index, size_t size);

#ifdef __cplusplus
}
#endif

#endif
