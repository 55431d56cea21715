"""One JSON object per line: every frame, connection and fault the simulator sees or plays."""

import json
import threading
import time


class EventLog:
    def __init__(self, path):
        self._file = open(path, "a", buffering=1) if path else None
        self._lock = threading.Lock()

    def write(self, event, **fields):
        record = {"t": round(time.time(), 6), "event": event}
        record.update(fields)
        line = json.dumps(record, separators=(",", ":"), sort_keys=False)
        with self._lock:
            if self._file:
                self._file.write(line + "\n")
        return record

    def close(self):
        if self._file:
            self._file.close()
            self._file = None
