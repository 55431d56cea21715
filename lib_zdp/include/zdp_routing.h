/* Routing header extensions of device-protocol packets: the domain routing addresses TO and FROM
 * with the inbound routing decision, the routing extensions of the newer core (index, device id,
 * name, 48-bit address) and their text rendering for logs. */
#ifndef ZDP_ROUTING_H
#define ZDP_ROUTING_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "kvo_log.h"
#include "tarvo_ids.h"
#include "zdp_packet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Both values lie just above the newer core's routing types, which stay below 0x40, so the type
   byte alone tells the two families apart. */
enum {
    ZDP_PACKET_HEADER_EXTENSION_TYPE_ROUTETO = 0x40,
    ZDP_PACKET_HEADER_EXTENSION_TYPE_ROUTEFROM = 0x41
};

/* Two head bytes (length and type), four bytes of route id and two of component id: 2 + 4 + 2 = 8.
   The readers accept a longer extension too, but take the address from these first eight bytes. */
#define ZDP_DOMAIN_ROUTING_EXTENSION_SIZE 8
/* As the route id of a TO, 0 stands for this client when the packet comes from a local component,
   and is refused when it arrives through the domain manager. */
#define ZDP_DOMAIN_ROUTING_ADDR__UNDEF 0u
/* The inbound decision has no branch of its own for this value. From a local component it is
   simply an id other than my_client_id, so the packet goes to zdm_component_id. */
#define ZDP_DOMAIN_ROUTING_ADDR__ZDM 0xffffffffu
/* In a FROM, 0 leaves the sending component unnamed. A local request may carry it, and
   brenna_zdp_apply_return_path_from_local replaces it with the real id. */
#define ZDP_DOMAIN_ROUTING_COMPONENT__UNDEF 0u
#define ZDP_DOMAIN_ROUTING_COMPONENT__ROUTER 1u
/* A TO with this component id ends the inbound decision with KVO_ERR_INVALIDDATA, whichever side
   the packet came from. */
#define ZDP_DOMAIN_ROUTING_COMPONENT__INVALID 0xffffu

/* These values select a direction and are not wire types: adding an address turns TO into
   extension type 0x40 and FROM into 0x41, and refuses other values. */
typedef enum zdp_domain_routing_dir {
    ZDP_DOMAIN_ROUTING_DIR__TO = 0,
    ZDP_DOMAIN_ROUTING_DIR__FROM = 1
} zdp_domain_routing_dir_t;

/* The six wire bytes of a domain routing address: route id, then component id. */
typedef struct zdp_domain_raw_route_address {
    /* Both ids are big-endian: route id 0x01020304 with component id 5 is stored as 01 02 03 04 00
       05. A plain byte array needs no alignment, so it suits the odd offsets inside a packet
       header. */
    uint8_t raw[6];
} zdp_domain_raw_route_address_t;

/* Has the size of a complete TO or FROM extension, two bytes more than the bare address above. */
typedef struct zdp_domain_packet_header_extension_route_raw {
    uint8_t raw[8];
} zdp_domain_packet_header_extension_route_raw_t;

/* The ids are in host byte order here. Do not copy this struct into a packet: it is two bytes
   longer than the wire form and its byte order depends on the platform. Convert with
   zdp_domain_routing_address_to_raw. */
typedef struct zdp_domain_routing_address {
    uint32_t route_id;
    uint16_t component_id;
    /* Fills the struct up to eight bytes. It is 0 in converted addresses and is not written to the
       wire. */
    uint16_t pad0;
} zdp_domain_routing_address_t;

/* The first TO and the first FROM extension of a packet (pointers into its header), or null. */
typedef struct zdp_domain_routing_extensions {
    /* Points at the extension head; the address starts two bytes further on. The pointer is good
       only while the packet buffer lives and its header bytes stay where they are. */
    uint8_t *to;
    uint8_t *from;
} zdp_domain_routing_extensions_t;

/* The decoded addresses are copies of the bytes that exts points at. A change must reach both, as
   in the brenna_zdp_set_ functions, or the forwarded packet and later decisions based on this
   struct disagree. */
typedef struct zdp_domain_packet_read_routing_headers {
    zdp_domain_routing_extensions_t exts;
    /* All zero when the packet has no FROM, but also when its FROM carries zeros. Test exts.from
       to tell the two apart. */
    zdp_domain_routing_address_t from;
    zdp_domain_routing_address_t to;
    /* The component to hand the packet to. Reading the headers leaves it 0;
       brenna_zdp_route_inbound_packet fills it in, and it counts only when that call succeeds. */
    uint16_t dest;
    /* The direction bits of the packet's flags byte, masked but not shifted. Compare it with the
       ZDP_PACKET_HEADER_FLAG_DIRECTION_ values, not with zdp_domain_routing_dir. */
    uint8_t dir;
} zdp_domain_packet_read_routing_headers_t;

/* Routing extensions of the newer core: type below 0x40, bits 0-3 subtype, bits 4-5 direction. */
typedef enum zdp_packet_header_extension_routing_dir {
    /* The direction sits four bits up in the type byte, so TO adds nothing to it: an index
       extension is type 0x01 with TO and 0x21 with RETURN_FROM. */
    ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_TO = 0,
    ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_FROM = 1,
    ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_RETURN_FROM = 2,
    ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_RETURNED_VIA = 3,
    /* The first value that no longer fits the two direction bits. Shifted into place it would give
       0x40, which is the type of the domain TO extension. */
    ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_MAX = 4
} zdp_packet_header_extension_routing_dir_t;

typedef enum zdp_packet_header_extension_routing_subtype {
    /* With subtype 0 only the direction bits remain, which gives the types 0x00, 0x10, 0x20 and
       0x30. */
    ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_NULL = 0,
    ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_INDEX = 1,
    ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_ID = 2,
    ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_NAME = 4,
    ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_CUSTOM = 5,
    ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_SOCKADDR = 6,
    ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_ZDP_ADDR = 7,
    /* Upper bound of the named subtypes, among which 3 has no name. The four-bit field can hold
       values up to 15, so a subtype taken from a packet can lie beyond this bound. */
    ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_MAX = 8
} zdp_packet_header_extension_routing_subtype_t;

typedef uint16_t zdp_routing_index_t;
typedef uint64_t zdp_routing_address_long_t; /* 48 bits used */

/* Six bytes hold exactly the 48 used bits of zdp_routing_address_long_t; the upper 16 bits of that
   type have no room here. */
typedef struct zdp_routing_address_raw {
    uint8_t raw[6];
} zdp_routing_address_raw_t;

typedef struct brenna_zdp_routing_extension_pointer {
    uint8_t *ext;
    uint8_t subtype;
} brenna_zdp_routing_extension_pointer_t;

typedef struct brenna_zdp_routing_extension_pointers {
    brenna_zdp_routing_extension_pointer_t to;
    brenna_zdp_routing_extension_pointer_t return_from;
    brenna_zdp_routing_extension_pointer_t last_from;
    uint8_t total_exts;
    uint8_t routing_exts;
    uint8_t from_exts;
} brenna_zdp_routing_extension_pointers_t;

/* Names a routing index for the text renderers; may return NULL. */
typedef const char *brenna_routing_index_to_string_fn(zdp_routing_index_t index);

/* Domain routing. */
zdp_domain_routing_address_t
zdp_domain_routing_address_from_raw(const zdp_domain_raw_route_address_t *address);
/* Fails only when a pointer is null. The ids themselves are not judged, so 0 and 0xffff are stored
   like other values. */
kvo_error_t zdp_domain_routing_address_to_raw(const zdp_domain_routing_address_t *addr_in,
                                              zdp_domain_raw_route_address_t *addr_raw);
/* ext_type is passed on as given and not limited to the two domain routing types, so choosing a
   fitting type is up to the caller. */
kvo_error_t
zdp_packet_header_extension_routing_add_address_raw(void *packet, uint8_t ext_type,
                                                    const zdp_domain_raw_route_address_t *address);
/* A null address is allowed and adds an extension whose route id and component id are both 0. */
kvo_error_t zdp_packet_header_extension_routing_add_address(void *packet, zdp_domain_routing_dir_t dir,
                                                            const zdp_domain_routing_address_t *address);
/* Works on the header at packet_info->buf; a null packet_info or buf gives
   KVO_ERR_INVALIDPARAMETER. */
kvo_error_t zdp_packet_write_add_routing_address(zdp_packet_write_info_t *packet_info,
                                                 zdp_domain_routing_dir_t dir,
                                                 const zdp_domain_routing_address_t *address);
/* If adding the FROM fails, the TO already added stays in the header, so after an error the header
   must not be taken as unchanged. */
kvo_error_t zdp_packet_write_add_destination_with_source(zdp_packet_write_info_t *packet_info,
                                                         const zdp_domain_routing_address_t *to_address,
                                                         const zdp_domain_routing_address_t *from_address);
/* Addresses an answer from the extensions of the packet being answered. The pointers in route_info
   must still be valid, and each one that is set must lead to a full eight-byte extension. */
kvo_error_t zdp_packet_write_add_reverse_address(zdp_packet_write_info_t *packet_info,
                                                 const zdp_domain_routing_extensions_t *route_info);
/* Accepts a domain TO or FROM extension, and gives KVO_ERR_INVALIDDATA for another type or a
   length below 8. On an error address_p is left as it was. */
kvo_error_t zdp_packet_header_extension_read_routing_address_raw(const void *extension_hdr,
                                                                 zdp_domain_raw_route_address_t *address_p);
kvo_error_t zdp_packet_header_extension_read_routing_address(const void *extension_hdr,
                                                             zdp_domain_routing_address_t *address_p);
/* Success does not promise an address: a packet with only other extensions can succeed with both
   pointers null, so test each pointer before use. */
kvo_error_t zdp_domain_packet_get_routing_extensions(const zdp_packet_read_info_t *pkt_read_info,
                                                     zdp_domain_routing_extensions_t *route_info);
/* Stricter than the search above: a packet without a TO gives KVO_ERR_NOTFOUND, while a missing
   FROM is accepted. */
kvo_error_t zdp_domain_packet_read_routing_headers(const zdp_packet_read_info_t *packet,
                                                   zdp_domain_packet_read_routing_headers_t *r);

/* Decides where a packet goes. A packet from the domain manager (src_component_id equal to
 * zdm_component_id) is delivered to its TO component when addressed to this client; a packet
 * from a local component goes out through the domain manager when addressed to another client,
 * and may not claim a FROM that is not its own. */
kvo_error_t brenna_zdp_route_inbound_packet(const zdp_packet_read_info_t *packet, uint32_t my_client_id,
                                            uint16_t src_component_id, uint16_t zdm_component_id,
                                            zdp_domain_packet_read_routing_headers_t *r);
/* Changes the packet bytes as well as r. A missing FROM, or one that already names a component, is
   left alone and still counts as success. */
kvo_error_t brenna_zdp_apply_return_path_from_local(zdp_domain_packet_read_routing_headers_t *r,
                                                    uint16_t src_component_id);
/* Replaces just the route id of the FROM, and keeps its component id. The packet buffer must be
   writable. */
kvo_error_t brenna_zdp_set_source_client_id(zdp_domain_packet_read_routing_headers_t *r,
                                            uint32_t src_client_id);
/* Rewrites the TO in the packet and in r, but does not repeat the routing decision: r->dest keeps
   its earlier value. */
kvo_error_t brenna_zdp_set_dest_address(zdp_domain_packet_read_routing_headers_t *r, uint32_t dest_client_id,
                                        uint16_t dest_component_id);
kvo_error_t brenna_zdp_set_dest_component_id(zdp_domain_packet_read_routing_headers_t *r,
                                             uint16_t dest_component_id);

/* Routing extensions of the newer core, on a packet header being written. */
kvo_error_t zdp_packet_header_extension_routing_add_null(void *packet,
                                                         zdp_packet_header_extension_routing_dir_t dir);
/* From here on dir is the four-valued direction of the newer core, not the two-valued
   zdp_domain_routing_dir used by the functions above. */
kvo_error_t zdp_packet_header_extension_routing_add_index(void *packet,
                                                          zdp_packet_header_extension_routing_dir_t dir,
                                                          zdp_routing_index_t index);
kvo_error_t zdp_packet_header_extension_routing_add_tarvo_id(void *packet,
                                                             zdp_packet_header_extension_routing_dir_t dir,
                                                             tarvo_process_id_t processid,
                                                             const void *id_data);
kvo_error_t zdp_packet_header_extension_routing_add_name(void *packet,
                                                         zdp_packet_header_extension_routing_dir_t dir,
                                                         const char *name);
kvo_error_t zdp_packet_header_extension_routing_add_zdp_address(void *packet,
                                                                zdp_packet_header_extension_routing_dir_t dir,
                                                                zdp_routing_address_long_t long_address);

kvo_error_t
zdp_packet_write_add_routing_null_pkt_hdr_extension(zdp_packet_write_info_t *packet_info,
                                                    zdp_packet_header_extension_routing_dir_t dir);
kvo_error_t
zdp_packet_write_add_routing_index_pkt_hdr_extension(zdp_packet_write_info_t *packet_info,
                                                     zdp_packet_header_extension_routing_dir_t dir,
                                                     zdp_routing_index_t index);
kvo_error_t zdp_packet_write_add_routing_id_pkt_hdr_extension(zdp_packet_write_info_t *packet_info,
                                                              zdp_packet_header_extension_routing_dir_t dir,
                                                              const tarvo_device_id_t *device_id,
                                                              tarvo_process_id_t process_id);
kvo_error_t zdp_packet_write_add_routing_id_pkt_hdr_extension_from_instance_id(
    zdp_packet_write_info_t *packet_info, zdp_packet_header_extension_routing_dir_t dir,
    const tarvo_instance_id_t *instance_id);
kvo_error_t
zdp_packet_write_add_routing_zdp_address_pkt_hdr_extension(zdp_packet_write_info_t *packet_info,
                                                           zdp_packet_header_extension_routing_dir_t dir,
                                                           zdp_routing_address_long_t long_address);
kvo_error_t zdp_packet_write_add_routing_name_pkt_hdr_extension(zdp_packet_write_info_t *packet_info,
                                                                zdp_packet_header_extension_routing_dir_t dir,
                                                                const char *name);

/* ext: an extension found by the extension walker (its length lies inside the header). */
kvo_error_t zdp_packet_header_extension_routing_convert_to_null(void *ext);
kvo_error_t zdp_packet_write_update_to_return_routing_hdr_extension(zdp_packet_write_info_t *packet_info);

kvo_error_t zdp_packet_header_extension_read_routing_index(const void *ext, zdp_routing_index_t *index_p);
kvo_error_t zdp_packet_header_extension_read_routing_id_values(const void *ext,
                                                               tarvo_process_id_t *processid_p,
                                                               const uint8_t **id_p);
kvo_error_t zdp_packet_header_extension_read_routing_id(const void *ext, tarvo_instance_id_t *instance_id);
kvo_error_t zdp_packet_header_extension_read_routing_name(const void *ext, const char **name_p);
kvo_error_t zdp_packet_header_extension_read_routing_zdp_address(const void *ext,
                                                                 zdp_routing_address_long_t *address_p);
kvo_error_t zdp_packet_header_extension_read_routing_zdp_address_raw(const void *ext,
                                                                     zdp_routing_address_raw_t *address_p);
zdp_routing_address_long_t zdp_routing_address_long_from_raw(const zdp_routing_address_raw_t *address);

kvo_error_t brenna_zdp_packet_get_routing_extensions(const zdp_packet_read_info_t *pkt_read_info,
                                                     brenna_zdp_routing_extension_pointers_t *ext_info);
kvo_error_t brenna_zdp_packet_header_init(zdp_packet_write_info_t *packet_w_info, void *buf, size_t len,
                                          size_t hdr_extension_size);
kvo_error_t brenna_zdp_add_local_routing_headers(zdp_packet_write_info_t *packet_w_info,
                                                 zdp_routing_index_t id_to, zdp_routing_index_t id_from);
kvo_error_t brenna_zdp_add_local_routing_headers_zdp_address(zdp_packet_write_info_t *packet_w_info,
                                                             zdp_routing_address_long_t addr_prefix,
                                                             unsigned prefix_len, unsigned slice_len,
                                                             zdp_routing_index_t id_to,
                                                             zdp_routing_index_t id_from);
kvo_error_t brenna_zdp_copy_routing_header(zdp_packet_write_info_t *packet_w_info,
                                           const zdp_packet_read_info_t *packet_r_info);
kvo_error_t brenna_device_request_clear_routing_header(zdp_packet_write_info_t *packet_write_info);

/* Text. */
const char *zdp_packet_header_extension_routing_dir_to_string(unsigned dir);
const char *zdp_packet_header_extension_routing_subtype_to_string(unsigned subtype);
/* h: an extension found by the extension walker. */
char *zdp_packet_header_extension_routing_to_string_with_indexes(const void *h, char *buf, size_t len,
                                                                 brenna_routing_index_to_string_fn *fn);
char *zdp_packet_header_extension_routing_to_string(const void *h, char *buf, size_t len);
char *brenna_routing_headers_to_string(const zdp_packet_read_info_t *packet_read_info, char *buf, size_t len,
                                       brenna_routing_index_to_string_fn *routing_index_to_string_fn);
/* Renders the routing headers into a 256-byte buffer and logs them at `level`. */
void brenna_log_routing_headers(const zdp_packet_read_info_t *packet_read_info, kvo_log_t *log,
                                kvo_loglevel_t level,
                                brenna_routing_index_to_string_fn *routing_index_to_string_fn);

#ifdef __cplusplus
}
#endif

#endif
