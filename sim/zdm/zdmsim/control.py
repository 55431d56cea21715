"""JSON-lines control socket: one request object per line, one reply object per line."""

import asyncio
import json


class ControlServer:
    def __init__(self, sim):
        self.sim = sim
        self.port = 0
        self._server = None

    async def start(self, host):
        self._server = await asyncio.start_server(self._handle, host, 0)
        self.port = self._server.sockets[0].getsockname()[1]

    async def stop(self):
        if self._server:
            self._server.close()

    async def _handle(self, reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                try:
                    reply = await self.sim.command(json.loads(line))
                except Exception as e:  # a bad request is answered, never fatal
                    reply = {"ok": False, "error": str(e)}
                writer.write((json.dumps(reply, separators=(",", ":")) + "\n").encode())
                await writer.drain()
        except ConnectionError:
            pass
        finally:
            writer.close()
