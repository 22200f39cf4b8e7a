#!/usr/bin/env python3
"""Loopback stand-in of the download host, for tests only.

Serves the pinned FFmpeg archive at /ffmpeg/ffmpeg-8.1.1-linux-x86_64.zip, built at start from
this machine's ffmpeg and ffprobe (entries "ffmpeg" and "ffprobe", mode 0755, at the root), and
its description at the same path with ".json" in place of ".zip", as a manifest file reference:
{"url": ..., "sha256": ..., "bytes": ...}. It also serves the grammar runtime: its manifest at
/grammar/languagetool-runtime.json ({"version", "variants": {<variant>: file reference}}) and
its archive at /files/lt.zip, holding "jre/bin/java" (a script that starts the LanguageTool
stand-in of testing/grammar_server), "lt/languagetool-server.jar" and the stand-in itself.
The local separation assets are those of separation_assets.py. Everything else answers 404.

It speaks TLS, as the download host does: at start it makes a certificate authority and a server
certificate for 127.0.0.1 in --tls-dir (ca.pem is what the client must trust). Prints one line,
"https://127.0.0.1:<port>", once it accepts connections, and exits by itself after --lifetime
seconds.

Modes:
  ok          the archive and its true digest
  bad-digest  the descriptions name a digest that is not the archive's
  cut         the archive's response announces its whole length and stops half-way
  no-length   the archive is sent without Content-Length (the end of the body is the close)
  nested      the executables sit in a folder "bin/" inside the archive
  refuse      the port is held but connections are refused (nothing is served)
"""

import argparse
import hashlib
import io
import json
import os
import socket
import sys
import threading
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from separation_assets import SeparationAssets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tls_certificates import serve_over_tls  # noqa: E402

ARCHIVE_PATH = "/ffmpeg/ffmpeg-8.1.1-linux-x86_64.zip"
DESCRIPTION_PATH = ARCHIVE_PATH[: -len(".zip")] + ".json"
GRAMMAR_MANIFEST_PATH = "/grammar/languagetool-runtime.json"
GRAMMAR_ARCHIVE_PATH = "/files/lt.zip"
GRAMMAR_STAND_IN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "grammar_server", "grammar_server.py")
JAVA_SCRIPT = '#!/bin/sh\nexec /usr/bin/python3 "$(dirname "$0")/../../lt/grammar_server.py" "$@"\n'


def build_archive(ffmpeg, ffprobe, folder):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, source in (("ffmpeg", ffmpeg), ("ffprobe", ffprobe)):
            entry = zipfile.ZipInfo(folder + name)
            entry.external_attr = (0o100755 << 16)
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(source, "rb") as executable:
                archive.writestr(entry, executable.read())
    return buffer.getvalue()


def build_grammar_archive():
    buffer = io.BytesIO()
    with open(GRAMMAR_STAND_IN, "rb") as stand_in:
        server = stand_in.read()
    entries = (("jre/bin/java", JAVA_SCRIPT.encode(), 0o755),
               ("lt/languagetool-server.jar", b"PK stand-in of the LanguageTool server\n", 0o644),
               ("lt/grammar_server.py", server, 0o644))
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data, mode in entries:
            entry = zipfile.ZipInfo(name)
            entry.external_attr = (0o100000 | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, data)
    return buffer.getvalue()


def make_handler(mode, archive, description, grammar, separation):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def send_body(self, body, content_type, length=True):
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            if length:
                self.send_header("Content-Length", str(len(body)))
            else:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if self.path == DESCRIPTION_PATH:
                self.send_body(json.dumps(description).encode(), "application/json")
            elif self.path == GRAMMAR_MANIFEST_PATH:
                self.send_body(json.dumps(grammar["manifest"]).encode(), "application/json")
            elif self.path == GRAMMAR_ARCHIVE_PATH:
                self.send_body(grammar["archive"], "application/zip")
            elif self.path == ARCHIVE_PATH and mode == "cut":
                self.send_response(200)
                self.send_header("Content-Type", "application/zip")
                self.send_header("Content-Length", str(len(archive)))
                self.end_headers()
                self.wfile.write(archive[: len(archive) // 2])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
            elif self.path == ARCHIVE_PATH:
                self.send_body(archive, "application/zip", length=mode != "no-length")
            elif not separation.get(self):
                self.send_error(404)

        def do_POST(self):
            if not separation.post(self):
                self.send_error(404)

    return Handler


def refuse(lifetime):
    # Bound but never listening: the system answers every connection with a reset.
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    holder.bind(("127.0.0.1", 0))
    print(f"https://127.0.0.1:{holder.getsockname()[1]}", flush=True)
    threading.Event().wait(lifetime)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mode", default="ok",
                        choices=["ok", "bad-digest", "cut", "no-length", "nested", "refuse"])
    parser.add_argument("--ffmpeg", default="/usr/bin/ffmpeg")
    parser.add_argument("--ffprobe", default="/usr/bin/ffprobe")
    parser.add_argument("--grammar-version", default="lt6.6-jre17-fr1")
    parser.add_argument("--grammar-variant", default="linux-x64")
    parser.add_argument("--big-file-mb", type=int, default=0,
                        help="serve /files/big.bin of that many MiB (benchmarks)")
    parser.add_argument("--lifetime", type=float, default=300.0, help="seconds before exiting")
    parser.add_argument("--tls-dir", required=True, help="where the certificates are made")
    options = parser.parse_args()

    if options.mode == "refuse":
        return refuse(options.lifetime)

    archive = build_archive(options.ffmpeg, options.ffprobe,
                            "bin/" if options.mode == "nested" else "")
    digest = hashlib.sha256(archive).hexdigest()
    if options.mode == "bad-digest":
        digest = hashlib.sha256(b"not the archive").hexdigest()
    server = ThreadingHTTPServer(("127.0.0.1", 0), None)
    origin = f"https://127.0.0.1:{server.server_address[1]}"
    description = {"url": origin + ARCHIVE_PATH, "sha256": digest, "bytes": len(archive)}
    grammar_archive = build_grammar_archive()
    grammar_digest = hashlib.sha256(grammar_archive).hexdigest()
    if options.mode == "bad-digest":
        grammar_digest = hashlib.sha256(b"not the archive").hexdigest()
    grammar = {"archive": grammar_archive, "manifest": {
        "version": options.grammar_version,
        "variants": {options.grammar_variant: {"url": origin + GRAMMAR_ARCHIVE_PATH,
                                               "sha256": grammar_digest,
                                               "bytes": len(grammar_archive)}}}}
    separation = SeparationAssets(origin, options.big_file_mb)
    server.RequestHandlerClass = make_handler(options.mode, archive, description, grammar,
                                              separation)
    server.daemon_threads = True
    serve_over_tls(server, options.tls_dir)
    threading.Timer(options.lifetime, server.shutdown).start()
    print(origin, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
