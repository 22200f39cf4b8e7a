"""The local separation assets of the download host stand-in, for tests only.

Serves, under the host's origin:
  /separation/separator-runtime.json   {"version", "variants": {"cpu", "cuda"}} file references
  /separation/separation-models.json   models "m1" to "m4" and the pipeline "p1" (m1 then m2)
  /files/runtime-cpu.zip               the runtime stand-in (testing/separation_runtime) at the
                                       archive's root, mode 0755
  /files/runtime-cuda.zip              the same nested in "velmiran-separator-py/"
  /files/m1.yaml, m1.ckpt, m2.yaml, m2.ckpt … m4.ckpt
  /files/big.bin                       with --big-file-mb: that many MiB of pseudo-random bytes
Files answer "Range: bytes=N-" with 206 (416 past the end).

POST /_control/separation with a JSON object changes how the next requests are answered:
  cutAfter     a file's body stops after this many bytes, the connection closed (once)
  stallAfter   a file's body stops after this many bytes and nothing more is sent until
               {"release": true} (the connection stays open)
  throttle     bytes per second of every file body
  ignoreRange  answer ranges with the whole file (200)
  badDigest    a list of file names whose manifest digest is wrong
  modelsStatus the status of the models manifest (503 …)
  runtimeVersion  the version the runtime manifest names
  mode         written as "stand-in-mode" into both runtime archives
  reset        back to the defaults
GET /_control/requests lists the file requests: {"path", "range"}.
"""

import hashlib
import io
import json
import os
import random
import tempfile
import threading
import time
import zipfile
from contextlib import suppress

HERE = os.path.dirname(os.path.abspath(__file__))
SIDECAR = os.path.join(HERE, "..", "separation_runtime", "velmiran-separator-py")
PINNED = "torch2.9-msst-c0197a0b-mps1"
YAMLS = {
    "m1": b"model:\n  audio:\n    sample_rate: 44100\r\n",
    "m2": b"model:\n  audio:\n    sample_rate: 48000\n",
    "m3": b"model:\n  audio:\n    sample_rate: 48000\n",
    "m4": b"model:\n  audio:\n    sample_rate: 48000\n",
}


def runtime_archive(nested, mode):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        folder = "velmiran-separator-py/" if nested else ""
        entry = zipfile.ZipInfo(folder + "velmiran-separator-py")
        entry.external_attr = 0o100755 << 16
        entry.compress_type = zipfile.ZIP_DEFLATED
        with open(SIDECAR, "rb") as program:
            archive.writestr(entry, program.read())
        if mode:
            archive.writestr(folder + "stand-in-mode", mode + "\n")
    return buffer.getvalue()


class SeparationAssets:
    def __init__(self, origin, big_file_mb=0):
        self.origin = origin
        self.lock = threading.Lock()
        self.released = threading.Event()
        self.requests = []
        generator = random.Random(7)
        self.models = {name: generator.randbytes(64 * 1024) for name in YAMLS}
        self.big_path = None
        if big_file_mb:
            handle, self.big_path = tempfile.mkstemp(prefix="separation-big-")
            with os.fdopen(handle, "wb") as out:
                block = generator.randbytes(1 << 20)
                for _ in range(big_file_mb):
                    out.write(block)
        self.reset()

    def reset(self):
        self.control = {"badDigest": [], "runtimeVersion": PINNED}
        self.released.set()
        self.files = {
            "runtime-cpu.zip": runtime_archive(False, None),
            "runtime-cuda.zip": runtime_archive(True, None),
        }
        for name, ckpt in self.models.items():
            self.files[name + ".yaml"] = YAMLS[name]
            self.files[name + ".ckpt"] = ckpt

    def apply(self, change):
        with self.lock:
            if change.get("reset"):
                self.reset()
            if change.get("release"):
                self.released.set()
            if "stallAfter" in change:
                self.released.clear()
            if "mode" in change:
                self.files["runtime-cpu.zip"] = runtime_archive(False, change["mode"])
                self.files["runtime-cuda.zip"] = runtime_archive(True, change["mode"])
            self.control.update({k: v for k, v in change.items() if k not in ("reset", "release")})

    def file_ref(self, name):
        body = self.files[name]
        digest = hashlib.sha256(body).hexdigest()
        if name in self.control["badDigest"]:
            digest = hashlib.sha256(b"not " + body).hexdigest()
        return {"url": f"{self.origin}/files/{name}", "sha256": digest.upper(), "bytes": len(body)}

    def runtime_manifest(self):
        return {"version": self.control["runtimeVersion"],
                "variants": {"cpu": self.file_ref("runtime-cpu.zip"),
                             "cuda": self.file_ref("runtime-cuda.zip")}}

    def models_manifest(self):
        models = [{"id": name, "displayName": f"Modèle {name[1:]}", "version": "1.0",
                   "files": {"yaml": self.file_ref(name + ".yaml"),
                             "ckpt": self.file_ref(name + ".ckpt")}} for name in YAMLS]
        steps = [{"op": "separate", "model": "m1", "overlap": 2}, {"op": "mix", "gain": 1},
                 {"op": "separate", "model": "m2", "overlap": 4}]
        return {"models": models,
                "pipelines": [{"id": "p1", "displayName": "Qualité", "steps": steps}]}

    # The handler's hooks: True when the request was answered here.
    def get(self, handler):
        path = handler.path
        if path == "/_control/requests":
            with self.lock:
                return send_json(handler, 200, self.requests)
        if path == "/separation/separator-runtime.json":
            with self.lock:
                return send_json(handler, 200, self.runtime_manifest())
        if path == "/separation/separation-models.json":
            with self.lock:
                status = self.control.get("modelsStatus", 200)
                return send_json(handler, status,
                                 self.models_manifest() if status == 200 else {"error": "down"})
        if path.startswith("/files/"):
            return self.send_file(handler, path[len("/files/"):])
        return False

    def post(self, handler):
        if handler.path != "/_control/separation":
            return False
        length = int(handler.headers.get("Content-Length", "0"))
        self.apply(json.loads(handler.rfile.read(length) or b"{}"))
        return send_json(handler, 200, {"ok": True})

    def send_file(self, handler, name):
        with self.lock:
            control = dict(self.control)
            range_header = handler.headers.get("Range")
            self.requests.append({"path": handler.path, "range": range_header})
            if name == "big.bin" and self.big_path:
                size = os.path.getsize(self.big_path)
                source = None
            elif name in self.files:
                source = self.files[name]
                size = len(source)
            else:
                handler.send_error(404)
                return True
            if control.get("cutAfter") is not None:
                self.control.pop("cutAfter")
        start = 0
        if range_header and not control.get("ignoreRange"):
            start = int(range_header.split("=", 1)[1].split("-", 1)[0])
            if start >= size:
                handler.send_response(416)
                handler.send_header("Content-Range", f"bytes */{size}")
                handler.send_header("Content-Length", "0")
                handler.end_headers()
                return True
            handler.send_response(206)
            handler.send_header("Content-Range", f"bytes {start}-{size - 1}/{size}")
        else:
            handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", str(size - start))
        handler.end_headers()
        limit = size
        if control.get("cutAfter") is not None:
            limit = min(size, start + control["cutAfter"])
        stall = control.get("stallAfter")
        if stall is not None:
            limit = min(size, start + stall)
        self.stream(handler, source, start, limit, control.get("throttle"))
        if stall is not None and limit < size:
            self.released.wait(120)
        if limit < size:
            handler.close_connection = True
            try:
                handler.connection.shutdown(2)
            except OSError:
                pass
        return True

    def stream(self, handler, source, start, end, throttle):
        piece = 64 * 1024 if throttle else 1 << 20
        if source is None and not throttle:
            with open(self.big_path, "rb") as file, suppress(BrokenPipeError, ConnectionResetError):
                handler.wfile.flush()
                offset = start
                while offset < end:
                    sent = os.sendfile(handler.connection.fileno(), file.fileno(), offset,
                                       min(end - offset, 8 << 20))
                    if sent <= 0:
                        break
                    offset += sent
            return
        file = open(self.big_path, "rb") if source is None else None
        try:
            offset = start
            while offset < end:
                size = min(piece, end - offset)
                if file:
                    file.seek(offset)
                    data = file.read(size)
                else:
                    data = source[offset:offset + size]
                handler.wfile.write(data)
                handler.wfile.flush()
                offset += size
                if throttle:
                    time.sleep(size / throttle)
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            if file:
                file.close()


def send_json(handler, status, value):
    body = json.dumps(value).encode()
    handler.send_response(status)
    handler.send_header("Content-Type", "application/json")
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)
    return True
