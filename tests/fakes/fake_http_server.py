#!/usr/bin/env python3
"""A download server for tests, on 127.0.0.1 only.

Usage:
  fake_http_server.py --root DIR [--log FILE] [--status PATH=CODE]...
                      [--truncate PATH=BYTES]... [--stall PATH=BYTES]...
                      [--redirect PATH=LOCATION]...

  --root DIR            serve the files below DIR: GET /a/b.zip answers with DIR/a/b.zip, or 404
                        (%XX escapes in the path are decoded first)
  --log FILE            append one line "METHOD PATH" per request received (flushed at once)
  --status PATH=CODE    answer PATH with status CODE and a short text body
  --truncate PATH=BYTES announce the whole file in Content-Length, send its first BYTES bytes,
                        then close the connection
  --stall PATH=BYTES    announce the whole file, send its first BYTES bytes, then wait until the
                        client goes away
  --redirect PATH=LOCATION  answer PATH with 302 and the Location header LOCATION

Binds port 0 and prints the port it got as the first line of its standard output. Runs until
it is killed.
"""

import argparse
import http.server
import os
import sys
import threading
import urllib.parse


def pairs(values):
    result = {}
    for value in values or []:
        path, _, argument = value.partition("=")
        result[path] = argument
    return result


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def record(self):
        if self.server.request_log:
            with self.server.log_lock, open(self.server.request_log, "a") as log:
                log.write(f"{self.command} {self.path}\n")

    def do_GET(self):  # noqa: N802 - the base class's name
        self.record()
        config = self.server.config
        path = self.path.split("?", 1)[0]
        if path in config.redirect:
            self.send_response(302)
            self.send_header("Location", config.redirect[path])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path in config.status:
            self.send_text(int(config.status[path]), "status chosen by the test\n")
            return
        file = os.path.realpath(os.path.join(config.root, urllib.parse.unquote(path).lstrip("/")))
        if not file.startswith(os.path.realpath(config.root) + os.sep) or not os.path.isfile(file):
            self.send_text(404, "not found\n")
            return
        with open(file, "rb") as source:
            body = source.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        if path in config.truncate or path in config.stall:
            self.send_header("Connection", "close")
        self.end_headers()
        if path in config.truncate:
            self.wfile.write(body[: int(config.truncate[path])])
            self.wfile.flush()
            self.close_connection = True
            return
        if path in config.stall:
            self.wfile.write(body[: int(config.stall[path])])
            self.wfile.flush()
            # Wait until the client closes its end.
            while self.rfile.read(1):
                pass
            self.close_connection = True
            return
        self.wfile.write(body)

    def send_text(self, code, text):
        body = text.encode()
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser(description="download server for tests")
    parser.add_argument("--root", required=True)
    parser.add_argument("--log")
    parser.add_argument("--status", action="append")
    parser.add_argument("--truncate", action="append")
    parser.add_argument("--stall", action="append")
    parser.add_argument("--redirect", action="append")
    args = parser.parse_args()
    args.status = pairs(args.status)
    args.truncate = pairs(args.truncate)
    args.stall = pairs(args.stall)
    args.redirect = pairs(args.redirect)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.config = args
    server.request_log = args.log
    server.log_lock = threading.Lock()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
