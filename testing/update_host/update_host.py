#!/usr/bin/env python3
"""Loopback stand-in of the download host's update feeds and packages, over TLS, for tests only.

At start it makes a certificate authority and a server certificate for 127.0.0.1 in
<dir>/tls/ (ca.pem is what the client must trust), then prints one line,
"https://127.0.0.1:<port>", once it accepts connections. It exits by itself after --lifetime
seconds.

What it serves is read from <dir>/routes.json at every request, so a test changes it by
rewriting that file: {"/latest.json": {route}, ...}. A route:
  status       HTTP status (200)
  file         a file of <dir> to send as the body, or
  body         a text body
  length       "auto" (the body's length), "none" (no Content-Length, the close ends the body)
               or a text sent as the Content-Length value as it stands
  chunk        bytes per write (65536)
  headDelayMs  pause before the response's head (0)
  delayMs      pause before each write after the first (0)
  dropAfter    close the connection after this many body bytes
  location     a Location header (with a 3xx status, a redirect)
Unknown paths answer 404. Every request is appended to <dir>/requests.ndjson as
{"method", "path", "headers"}.
"""

import argparse
import json
import os
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tls_certificates import serve_over_tls  # noqa: E402


def make_handler(folder):
    log_lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def record(self):
            entry = {"method": self.command, "path": self.path,
                     "headers": {name.lower(): value for name, value in self.headers.items()}}
            with log_lock, open(os.path.join(folder, "requests.ndjson"), "a") as out:
                out.write(json.dumps(entry) + "\n")

        def route(self):
            try:
                with open(os.path.join(folder, "routes.json")) as routes:
                    return json.load(routes).get(self.path.split("?")[0])
            except FileNotFoundError:
                return None

        def do_GET(self):
            self.record()
            route = self.route()
            if route is None:
                self.send_error(404)
                return
            if "file" in route:
                with open(os.path.join(folder, route["file"]), "rb") as source:
                    body = source.read()
            else:
                body = route.get("body", "").encode()
            time.sleep(route.get("headDelayMs", 0) / 1000)
            self.send_response(route.get("status", 200))
            if "location" in route:
                self.send_header("Location", route["location"])
            length = route.get("length", "auto")
            if length == "auto":
                self.send_header("Content-Length", str(len(body)))
            elif length == "none":
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", length)
            self.end_headers()
            chunk = route.get("chunk", 65536)
            drop = route.get("dropAfter")
            sent = 0
            while sent < len(body):
                if sent and route.get("delayMs"):
                    time.sleep(route["delayMs"] / 1000)
                end = min(len(body), sent + chunk)
                if drop is not None and end >= drop:
                    self.wfile.write(body[sent:drop])
                    self.wfile.flush()
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                self.wfile.write(body[sent:end])
                self.wfile.flush()
                sent = end

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", required=True, help="routes, bodies, certificates and the log")
    parser.add_argument("--lifetime", type=float, default=300.0, help="seconds before exiting")
    options = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), make_handler(options.dir))
    server.daemon_threads = True
    serve_over_tls(server, os.path.join(options.dir, "tls"))
    threading.Timer(options.lifetime, server.shutdown).start()
    print(f"https://127.0.0.1:{server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
