"""Routing-control packets relayed to devices, as the manager carries them for a managed domain: an
encapsulated control packet (0x2004) addressed to a device's route goes over UDP to the device's
routing-control endpoint (the domain device's "zrcp" {"addr", "port"}, e.g. a device simulator),
and the device's answer comes back to the client as a 0x2004 response from the device's route,
matched by the control packet's sequence number. Layout of the message (after the 8-byte message
head and the 4-byte request id and status): packet length (16 bits), message offset of the packet
in the heap (16 bits), 4 bytes zero."""

import asyncio
import struct

from . import zdp

OP_ENCAPSULATED_ZRCP = 0x2004
PAYLOAD_SIZE = 8
CONTROL_HEAD = 10  # version, size, sequence number, opcode, status


class Relay(asyncio.DatagramProtocol):
    def __init__(self, domain, log):
        self.domain = domain
        self.log = log
        self.transport = None
        self.pending = {}  # (device address, sequence number) -> (connection, request packet, message)

    async def _open(self):
        if self.transport is None:
            loop = asyncio.get_running_loop()
            self.transport, _ = await loop.create_datagram_endpoint(lambda: self, local_addr=("0.0.0.0", 0))

    async def forward(self, conn, packet, msg, device):
        """Sends the control packet of msg to the device; False when msg holds none."""
        length, offset = struct.unpack_from(">HH", msg.payload(PAYLOAD_SIZE), 0)
        data = msg.heap(offset, length) if length >= CONTROL_HEAD else None
        if data is None:
            return False
        await self._open()
        target = (device["zrcp"]["addr"], int(device["zrcp"]["port"]))
        seq = struct.unpack_from(">H", data, 4)[0]
        self.pending[(target, seq)] = (conn, packet, msg)
        self.log.write("relay", dir="out", conn=conn.id, route=packet.to[0], seq=seq, hex=data.hex())
        self.transport.sendto(data, target)
        return True

    def datagram_received(self, data, addr):
        if len(data) < CONTROL_HEAD:
            self.log.write("relay_bad", peer="%s:%d" % addr[:2], hex=data.hex())
            return
        seq = struct.unpack_from(">H", data, 4)[0]
        entry = self.pending.pop((addr[:2], seq), None)
        if entry is None:
            self.log.write("relay_unmatched", peer="%s:%d" % addr[:2], seq=seq, hex=data.hex())
            return
        conn, packet, msg = entry
        self.log.write("relay", dir="in", conn=conn.id, route=packet.to[0], seq=seq, hex=data.hex())
        w = zdp.MessageWriter(OP_ENCAPSULATED_ZRCP, msg.request_id, 0, PAYLOAD_SIZE)
        w.put("HH", 0, len(data), w.heap(data))
        asyncio.ensure_future(self.domain.answer(conn, packet, msg, 0, w, frm=(packet.to[0], 0)))

    def close(self):
        if self.transport is not None:
            self.transport.close()
            self.transport = None
