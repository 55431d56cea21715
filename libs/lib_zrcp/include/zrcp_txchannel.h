/* Transmit channels, transmit aliases (labels) and channel levels as the routing-control
 * protocol carries them. Channel and alias lists are array messages with reserved entries
 * (zgcp_array_msg_buffer_init); strings and formats lie behind the entries. The level list is a
 * growing array message (zgcp_array_msg_init) with nothing behind its entries. */
#ifndef ZRCP_TXCHANNEL_H
#define ZRCP_TXCHANNEL_H

#include <stdbool.h>
#include <stdint.h>

#include "zgcp.h"
#include "zrcp_channel_format.h"
#include "zrcp_head.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ZRCP_TX_CHANNEL_FLAG_EXISTS = 0x1,
    ZRCP_TX_CHANNEL_FLAG_ENABLED = 0x2,
    ZRCP_TX_CHANNEL_FLAG_ADVERT = 0x4,
    ZRCP_TX_CHANNEL_FLAG_MUTED = 0x8,
    ZRCP_TX_CHANNEL_FLAG_ENCRYPTED = 0x10,
    ZRCP_TX_CHANNEL_FLAG_CHANNEL_RDONLY = 0x40,
    ZRCP_TX_CHANNEL_FLAG_SUPPORTS_DBU = 0x100,
    ZRCP_TX_CHANNEL_FLAG_NAME_RDONLY = 0x200
};
#define ZRCP_TX_CHANNEL_FLAGS_ACTIVE 0x3u

/* Transmit channel entry (8 bytes). */
typedef struct zrcp_204_tx_channel {
    uint8_t _chan_id[2];
    uint8_t _flags[2];
    uint8_t _format[2]; /* raw offset */
    uint8_t _label[2];  /* raw offset */
} zrcp_204_tx_channel_t;
typedef zrcp_204_tx_channel_t zrcp_tx_channel_t;

#define ZRCP_TX_CHANNEL_SIZE 8u

/* Transmit alias entry (6 bytes); channel 0: the alias is unbound. */
typedef struct zrcp_tx_alias {
    uint8_t _alias_id[2];
    uint8_t _chan_id[2];
    uint8_t _label[2]; /* raw offset */
} zrcp_tx_alias_t;

#define ZRCP_TX_ALIAS_SIZE 6u

/* Level entry (6 bytes): a channel range and a signed level in dBu (two's complement). */
typedef struct zrcp_tx_channel_dbu {
    zrcp_range_t _chans;
    uint8_t _dbu[2];
} zrcp_tx_channel_dbu_t;

#define ZRCP_TX_CHANNEL_DBU_SIZE 6u

/* Channels. The offsets are stored as given (wire order). */
zrcp_204_tx_channel_t *zrcp_204_tx_channels_alloc(zgcp_packet_buf_t *buf, zrcp_id_t chan_id, uint16_t flags,
                                                  zgcp_raw_offset_t format, zgcp_raw_offset_t label);
const zrcp_204_tx_channel_t *zrcp_204_tx_channels_at_index(const zgcp_packet_t *packet, unsigned i);
zrcp_id_t zrcp_204_tx_channel_id(const zrcp_204_tx_channel_t *entry);
uint16_t zrcp_204_tx_channel_flags(const zrcp_204_tx_channel_t *entry);
/* The whole format record inside the packet behind the entries, or NULL. */
const zrcp_channel_format_t *zrcp_204_tx_channel_format(const zrcp_204_tx_channel_t *entry,
                                                        const zgcp_packet_t *packet);
const char *zrcp_204_tx_channel_label(const zrcp_204_tx_channel_t *entry, const zgcp_packet_t *packet);

/* Aliases. */
zrcp_tx_alias_t *zrcp_tx_aliases_alloc(zgcp_packet_buf_t *buf, zrcp_id_t alias_id, zrcp_id_t chan_id,
                                       zgcp_raw_offset_t label);
/* Channel 0 (removing the alias) stores no label. Otherwise a null label gives offset 0 and an
 * empty one an empty string; NULL (nothing added) when the label cannot be stored. */
zrcp_tx_alias_t *zrcp_tx_aliases_alloc_with_label(zgcp_packet_buf_t *buf, zrcp_id_t alias_id,
                                                  zrcp_id_t chan_id, const char *label);
const zrcp_tx_alias_t *zrcp_tx_aliases_at_index(const zgcp_packet_t *packet, unsigned i);
zrcp_id_t zrcp_tx_alias_id(const zrcp_tx_alias_t *entry);
zrcp_id_t zrcp_tx_alias_channel_id(const zrcp_tx_alias_t *entry);
const char *zrcp_tx_alias_label(const zrcp_tx_alias_t *entry, const zgcp_packet_t *packet);
bool zrcp_tx_aliases_validate(const zgcp_packet_t *packet);

/* Levels. */
zrcp_tx_channel_dbu_t *zrcp_tx_channel_dbu_alloc(zgcp_packet_buf_t *buf, zrcp_id_t from, zrcp_id_t to,
                                                 int16_t dbu);
/* NULL for {0, 0} or a reversed range; a range that touches or overlaps the last entry's, at
 * the same level, is merged into that entry, which is returned. */
zrcp_tx_channel_dbu_t *zrcp_tx_channel_dbu_append(zgcp_packet_buf_t *buf, zrcp_id_t from, zrcp_id_t to,
                                                  int16_t dbu);
const zrcp_tx_channel_dbu_t *zrcp_tx_channel_dbu_at_index(const zgcp_packet_t *packet, unsigned i);
int16_t zrcp_tx_channel_dbu_level(const zrcp_tx_channel_dbu_t *entry);

#ifdef __cplusplus
}
#endif

#endif
