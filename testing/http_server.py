#!/usr/bin/env python3
"""Loopback HTTP(S) server for tests (started through testing/http_server.h).

Serves files and scripted replies (among them misbehaving ones), records every
request's headers as JSON lines, answers absolute-form requests like a
forwarding proxy, and ends by itself after --lifetime seconds.
"""
import argparse
import http.server
import json
import mimetypes
import os
import ssl
import threading
import time
import urllib.parse

LOG_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TestServer/1"

    def log_message(self, *args):
        pass

    def record(self, path, proxied):
        if not self.server.log_path:
            return
        entry = {"path": path, "proxied": proxied, "headers": {k: v for k, v in self.headers.items()}}
        with LOG_LOCK, open(self.server.log_path, "a") as log:
            log.write(json.dumps(entry) + "\n")

    def reply(self, status, body=b"", length=None, ctype="application/octet-stream", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        if length is not None:
            self.send_header("Content-Length", str(length))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if body:
            self.wfile.write(body)

    def send_file(self, f, count):
        """Sends count bytes of f (None: to its end) without copying them through Python where it can."""
        self.wfile.flush()
        if not isinstance(self.connection, ssl.SSLSocket):
            self.connection.sendfile(f, offset=f.tell(), count=count)
            return
        left = count
        while left is None or left > 0:
            block = f.read(1 << 20 if left is None else min(left, 1 << 20))
            if not block:
                break
            self.wfile.write(block)
            if left is not None:
                left -= len(block)

    def do_HEAD(self):
        self.do_GET(head_only=True)

    def do_GET(self, head_only=False):
        proxied = self.path.startswith("http://")
        path = urllib.parse.urlsplit(self.path).path if proxied else self.path.split("?")[0]
        self.record(path, proxied)
        parts = [p for p in path.split("/") if p]
        kind = parts[0] if parts else ""
        arg = "/".join(parts[1:])
        self.close_connection = True
        if kind in ("files", "nolength", "held", "gated"):
            name = os.path.join(self.server.root, arg)
            if ".." in arg.split("/") or not os.path.isfile(name):
                self.reply(404, b"missing", 7)
                return
            size = os.path.getsize(name)
            self.send_response(200)
            self.send_header("Content-Type", mimetypes.guess_type(name)[0] or "application/octet-stream")
            self.send_header("Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT")
            if kind != "nolength":
                self.send_header("Content-Length", str(size))
            self.send_header("Connection", "close")
            self.end_headers()
            if head_only:
                return
            with open(name, "rb") as f:
                if kind == "gated":
                    self.send_file(f, size // 2)
                    # The rest waits until the client has shown what it did with the first half.
                    deadline = time.monotonic() + 60
                    while not os.path.exists(name + ".go") and time.monotonic() < deadline:
                        time.sleep(0.01)
                self.send_file(f, None)
            if kind == "held":
                self.wfile.flush()
                time.sleep(20)
        elif kind == "status":
            self.reply(int(arg), b"status page", 11)
        elif kind == "html":
            body = {"doctype": b"<!DOCTYPE html><p>gone</p>", "lower": b"<html><body>gone</body></html>",
                    "upper": b"<HTML><BODY>gone</BODY></HTML>"}[arg]
            self.reply(200, body, len(body), "text/html")
        elif kind == "empty":
            self.reply(200, b"", 0)
        elif kind == "excess":
            n = int(arg)
            self.reply(200, b"x" * (n + 100), n)
        elif kind == "short":
            n = int(arg)
            self.reply(200, b"s" * (n // 2), n)
        elif kind == "stall":
            self.reply(200, b"0123456789", 1000)
            self.wfile.flush()
            time.sleep(float(arg))
        elif kind == "hang":
            time.sleep(float(arg))
        elif kind == "drop":
            self.connection.close()
        elif kind == "redirect":
            self.reply(302, b"moved", 5, extra=[("Location", "/" + arg)])
        elif kind == "redirect-to":
            self.reply(302, b"moved", 5, extra=[("Location", urllib.parse.unquote(arg))])
        else:
            self.reply(404, b"unknown", 7)

    def finish(self):
        super().finish()
        # Close TLS properly so that a reply ending with the connection is complete.
        if isinstance(self.connection, ssl.SSLSocket):
            try:
                self.connection.settimeout(1)
                self.connection.unwrap()
            except (OSError, ValueError):
                pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=".")
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", default="")
    parser.add_argument("--cert", default="")
    parser.add_argument("--key", default="")
    parser.add_argument("--lifetime", type=float, default=300)
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = args.root
    server.log_path = args.log
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
