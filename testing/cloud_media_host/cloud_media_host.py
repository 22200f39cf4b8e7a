#!/usr/bin/env python3
"""Loopback stand-in of the cloud's media hosting, for tests only.

Serves the files of --media at /api/v1/projects/<project>/media/proxy/<bundle>/<name> to
requests that carry "Authorization: Bearer <token>" with the token last set through the control
route (401 otherwise, and while no token is set). Plain files honour one "bytes=a-b" or "bytes=a-"
Range (206 with Content-Range). Playlists (.m3u8) are served as they are.

Control routes (no authorization; the test drives them):
  POST /_control/token     body: the token (UTF-8), never given on the command line
  POST /_control/script    JSON {"name": <resource name>, "steps": [step, ...]}: the next
                           requests for that name follow the steps in order, one step each,
                           then the file is served normally again. A step is an object:
                             {"status": 503}            answer that status, empty body
                                                        ("headers": {...} added to it)
                             {"delay": 1.5}             wait that long before reading the
                                                        request's token (with any other key)
                             {"cut_after": 100}         announce the whole length, send that
                                                        many bytes, close the connection
                             {"stall_after": 100, "stall": 2.0}
                                                        send that many bytes, send nothing for
                                                        "stall" seconds, then close
                             {"no_length": true}        serve without Content-Length (the end
                                                        of the body is the close)
                             {"ignore_range": true}     answer 200 with the whole file even
                                                        when a Range is asked
  GET  /_control/requests  JSON list of {"name", "range", "authorized"} of every media request

Prints one line, "http://127.0.0.1:<port>", once it accepts connections, and exits by itself
after --lifetime seconds.
"""

import argparse
import json
import os
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MEDIA_PATH = re.compile(r"^/api/v1/projects/[A-Za-z0-9_-]+/media/proxy/[A-Za-z0-9_-]+/([^/]+)$")
RANGE = re.compile(r"^bytes=(\d+)-(\d*)$")


class State:
    def __init__(self, media):
        self.media = media
        self.lock = threading.Lock()
        self.token = None
        self.scripts = {}
        self.requests = []

    def next_step(self, name):
        with self.lock:
            steps = self.scripts.get(name)
            return steps.pop(0) if steps else {}


def make_handler(state):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def reply(self, status, body=b"", headers=()):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            if self.path == "/_control/token":
                with state.lock:
                    state.token = body.decode() or None
                return self.reply(204)
            if self.path == "/_control/script":
                script = json.loads(body)
                with state.lock:
                    state.scripts.setdefault(script["name"], []).extend(script["steps"])
                return self.reply(204)
            self.reply(404)

        def do_GET(self):
            if self.path == "/_control/requests":
                with state.lock:
                    listed = json.dumps(state.requests).encode()
                return self.reply(200, listed, [("Content-Type", "application/json")])
            match = MEDIA_PATH.match(self.path)
            if not match:
                return self.reply(404)
            name = match.group(1)
            step = state.next_step(name)
            time.sleep(step.get("delay", 0))
            with state.lock:
                authorized = state.token is not None and self.headers.get(
                    "Authorization"
                ) == "Bearer " + state.token
                state.requests.append(
                    {"name": name, "range": self.headers.get("Range"), "authorized": authorized}
                )
            if not authorized:
                return self.reply(401)
            if "status" in step:
                return self.reply(step["status"], headers=step.get("headers", {}).items())
            path = os.path.join(state.media, name)
            if not os.path.isfile(path):
                return self.reply(404)
            with open(path, "rb") as file:
                data = file.read()
            self.serve(name, data, step)

        def serve(self, name, data, step):
            status, start, end = 200, 0, len(data) - 1
            asked = self.headers.get("Range")
            matched = RANGE.match(asked) if asked and not step.get("ignore_range") else None
            if matched:
                start = int(matched.group(1))
                end = min(int(matched.group(2)), end) if matched.group(2) else end
                if start > end:
                    return self.reply(416, headers=[("Content-Range", "bytes */%d" % len(data))])
                status = 206
            body = data[start : end + 1]
            self.send_response(status)
            kind = "application/vnd.apple.mpegurl" if name.endswith(".m3u8") else "video/mp2t"
            self.send_header("Content-Type", kind)
            self.send_header("Accept-Ranges", "bytes")
            if status == 206:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, len(data)))
            if step.get("no_length"):
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if "cut_after" in step:
                self.wfile.write(body[: step["cut_after"]])
                self.wfile.flush()
                self.close_connection = True
                return
            if "stall_after" in step:
                self.wfile.write(body[: step["stall_after"]])
                self.wfile.flush()
                time.sleep(step.get("stall", 0))
                self.close_connection = True
                return
            self.wfile.write(body)

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--media", required=True)
    parser.add_argument("--lifetime", type=float, default=120)
    arguments = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), make_handler(State(arguments.media)))
    server.daemon_threads = True
    threading.Timer(arguments.lifetime, lambda: os._exit(0)).start()
    print("http://127.0.0.1:%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
