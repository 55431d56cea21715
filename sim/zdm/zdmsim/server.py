"""The framed channel side of the domain manager: accepts clients, plays the script's handshake
behaviour, reads frames in the client's direction and answers with scripted actions."""

import asyncio
import ssl

from . import frames
from .domain import Domain


class Connection:
    def __init__(self, conn_id, reader, writer):
        self.id = conn_id
        self.reader = reader
        self.writer = writer
        self.resume = asyncio.Event()  # cleared while stalled
        self.resume.set()
        self.closed = False
        peer = writer.get_extra_info("peername")
        self.peer = "%s:%d" % (peer[0], peer[1]) if peer else "?"

    def close(self):
        if not self.closed:
            self.closed = True
            self.resume.set()
            self.writer.close()


class FrameServer:
    def __init__(self, script, log):
        self.script = script
        self.log = log
        self.connections = {}
        self._next_id = 1
        self._server = None
        self.port = 0
        self.domain = Domain(script, log, self._send_zdp)

    async def _send_zdp(self, conn, packet):
        if conn.closed:
            return
        sync = self.script.get("sync_to_client", frames.SYNC_TO_CLIENT)
        self.log.write("frame", dir="out", conn=conn.id, sync=sync, type=frames.TYPE_ZDP, size=len(packet),
                       hex=packet.hex(), chunk=0)
        await self._write(conn, frames.encode(sync, frames.TYPE_ZDP, packet))

    def _tls_context(self):
        tls = self.script.get("tls")
        if not tls:
            return None
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(tls["cert"], tls["key"])
        # The server name the client sent (null when none): no name for an address, no final dot.
        ctx.sni_callback = lambda sslobj, name, c: self.log.write("server_name", side="frames", name=name) and None
        return ctx

    async def start(self):
        self._server = await asyncio.start_server(self._handle, self.script.get("listen", "127.0.0.1"),
                                                  self.script.get("port", 0))
        self.port = self._server.sockets[0].getsockname()[1]

    async def stop(self):
        self.domain.relay.close()
        for conn in list(self.connections.values()):
            conn.close()
        if self._server:
            self._server.close()

    async def _handle(self, reader, writer):
        conn = Connection(self._next_id, reader, writer)
        self._next_id += 1
        self.connections[conn.id] = conn
        self.log.write("accept", conn=conn.id, peer=conn.peer)
        reason = "eof"
        try:
            reason = await self._serve(conn)
        except (ConnectionError, asyncio.IncompleteReadError, ssl.SSLError, OSError) as e:
            reason = "error: %s" % e
        finally:
            self.connections.pop(conn.id, None)
            if not conn.closed:
                conn.close()
            self.log.write("close", conn=conn.id, reason=reason)

    async def _serve(self, conn):
        mode = self.script.get("handshake", "normal")
        if mode == "close":
            return "handshake close"
        if mode == "stall":
            conn.resume.clear()
            await conn.resume.wait()
            return "stalled connection dropped"
        ctx = self._tls_context()
        if ctx is not None:
            try:
                await conn.writer.start_tls(ctx)
            except (ssl.SSLError, ConnectionError, OSError) as e:
                self.log.write("tls", conn=conn.id, ok=False, error=str(e))
                return "handshake failed"
            self.log.write("tls", conn=conn.id, ok=True, version=conn.writer.get_extra_info("ssl_object").version())
        await self.run_actions(conn, self.script.get("on_connect", []))
        while not conn.closed:
            await conn.resume.wait()
            if conn.closed:
                break
            try:
                head = await conn.reader.readexactly(frames.HEADER_SIZE)
            except asyncio.IncompleteReadError as e:
                if e.partial:
                    self.log.write("short", conn=conn.id, hex=e.partial.hex())
                return "eof"
            sync, mtype, size = frames.decode_header(head)
            if sync != self.script.get("sync_from_client", frames.SYNC_FROM_CLIENT):
                self.log.write("bad_sync", conn=conn.id, sync=sync, type=mtype, size=size, hex=head.hex())
                return "bad sync"
            if size > self.script.get("max_payload", 1 << 20):
                self.log.write("oversize", conn=conn.id, sync=sync, type=mtype, size=size)
                return "oversize"
            payload = await conn.reader.readexactly(size)
            self.log.write("frame", dir="in", conn=conn.id, sync=sync, type=mtype, size=size, hex=payload.hex())
            await self.run_actions(conn, self._rule_actions(mtype, payload), frame=(mtype, payload))
            if mtype == frames.TYPE_ZDP and "domain" in self.script and not conn.closed:
                await self.domain.on_packet(conn, payload)
        return "closed"

    def _rule_actions(self, mtype, payload=b""):
        for rule in self.script.get("on_frame", []):
            if "type" in rule and rule["type"] != mtype:
                continue
            if "contains" in rule and rule["contains"].encode() not in payload:
                continue
            return rule.get("actions", [])
        return []

    async def run_actions(self, conn, actions, frame=None):
        for action in actions:
            if conn.closed:
                return
            await self._act(conn, action, frame)

    async def _write(self, conn, data, chunk=0, pause=0.0):
        step = chunk if chunk and chunk > 0 else len(data) or 1
        for i in range(0, len(data), step):
            conn.writer.write(data[i:i + step])
            await conn.writer.drain()
            if pause:
                await asyncio.sleep(pause)

    async def _act(self, conn, action, frame):
        if "send" in action:
            s = action["send"]
            payload = bytes.fromhex(s["hex"]) if "hex" in s else s.get("text", "").encode()
            if s.get("nul"):
                payload += b"\0"
            sync = s.get("sync", self.script.get("sync_to_client", frames.SYNC_TO_CLIENT))
            data = frames.encode(sync, s.get("type", 0), payload, s.get("size"))
            if s.get("header_only"):
                data = data[:frames.HEADER_SIZE]
            self.log.write("frame", dir="out", conn=conn.id, sync=sync, type=s.get("type", 0),
                           size=s.get("size", len(payload)), hex=payload.hex(), chunk=s.get("chunk", 0))
            await self._write(conn, data, s.get("chunk", 0), s.get("pause", 0.0))
        elif "echo" in action and frame is not None:
            mtype, payload = frame
            sync = self.script.get("sync_to_client", frames.SYNC_TO_CLIENT)
            self.log.write("frame", dir="out", conn=conn.id, sync=sync, type=mtype, size=len(payload),
                           hex=payload.hex(), chunk=0)
            await self._write(conn, frames.encode(sync, mtype, payload))
        elif "raw" in action:
            data = bytes.fromhex(action["raw"])
            self.log.write("raw", dir="out", conn=conn.id, hex=data.hex())
            await self._write(conn, data)
        elif "sleep" in action:
            await asyncio.sleep(action["sleep"])
        elif "stall" in action:
            self.log.write("stall", conn=conn.id)
            conn.resume.clear()
        elif "resume" in action:
            conn.resume.set()
        elif "drop" in action:
            self.log.write("drop", conn=conn.id)
            conn.close()
        else:
            raise ValueError("unknown action %r" % (action,))
