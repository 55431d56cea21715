"""The framed message channel: a 12-byte big-endian header (sync word, message type, payload
size) followed by the payload. Each direction has its own sync word."""

import struct

HEADER = struct.Struct(">III")
HEADER_SIZE = HEADER.size

SYNC_FROM_CLIENT = 0xB91A3726
SYNC_TO_CLIENT = 0xB91A3725

TYPE_HANDSHAKE = 1
TYPE_ZDP = 2
TYPE_DOMAIN_LIST = 3
TYPE_HELLO = 5
TYPE_KEEPALIVE = 6
TYPE_JSON = 7


def encode(sync, message_type, payload=b"", size=None):
    """One frame; size overrides the declared payload size (for broken frames)."""
    declared = len(payload) if size is None else size
    return HEADER.pack(sync, message_type, declared) + payload


def decode_header(data):
    """(sync, message_type, payload_size) of the first 12 bytes."""
    if len(data) < HEADER_SIZE:
        raise ValueError("a frame header is 12 bytes, got %d" % len(data))
    return HEADER.unpack_from(data)
