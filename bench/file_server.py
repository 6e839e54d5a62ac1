#!/usr/bin/env python3
"""A download server for the benchmarks, on 127.0.0.1 only.

Usage: file_server.py --root DIR

Answers GET /NAME with the file DIR/NAME (404 otherwise), the body sent by the kernel with
sendfile, so that the server costs the clients it serves as little as possible. Binds port 0 and
prints the port it got as the first line of its standard output. Runs until it is killed.
"""

import argparse
import http.server
import os
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def do_GET(self):  # noqa: N802 - the base class's name
        root = os.path.realpath(self.server.root)
        file = os.path.realpath(os.path.join(root, self.path.split("?", 1)[0].lstrip("/")))
        if not file.startswith(root + os.sep) or not os.path.isfile(file):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(file, "rb") as source:
            size = os.fstat(source.fileno()).st_size
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.flush()
            self.connection.sendfile(source)


def main():
    parser = argparse.ArgumentParser(description="download server for the benchmarks")
    parser.add_argument("--root", required=True)
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = args.root
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
