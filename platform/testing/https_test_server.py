#!/usr/bin/python3
"""An HTTPS server for tests, on 127.0.0.1 and a port the system picks (printed as "port N").

Usage: https_test_server.py CERT_PEM KEY_PEM FOLDER

GET /doc/NAME      200 with the bytes of FOLDER/NAME (404 when missing)
GET /status/N      status N with the body "status N"
GET /redirect      302 to /doc/ok.txt
GET /size/N        200 with N bytes of "a"
GET /slow          answers after 30 s
PUT|POST /upload/N reads the body, keeps it as FOLDER/upload-K and answers status N
Every request adds a line to FOLDER/requests.log: method, path, Cache-Control header, body length.
"""
import hashlib
import http.server
import os
import ssl
import sys
import threading
import time

CERT, KEY, FOLDER = sys.argv[1], sys.argv[2], sys.argv[3]
LOCK = threading.Lock()
UPLOADS = [0]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, length):
        with LOCK:
            with open(os.path.join(FOLDER, "requests.log"), "a") as log:
                log.write("%s %s %s %d\n" % (self.command, self.path,
                                             self.headers.get("Cache-Control", "-"), length))

    def answer(self, status, body, extra=None):
        self.send_response(status)
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.record(0)
        path = self.path
        if path.startswith("/doc/"):
            name = os.path.basename(path[5:])
            try:
                with open(os.path.join(FOLDER, name), "rb") as f:
                    self.answer(200, f.read())
            except OSError:
                self.answer(404, b"not found")
        elif path.startswith("/status/"):
            code = int(path[8:])
            self.answer(code, ("status %d" % code).encode())
        elif path == "/redirect":
            self.answer(302, b"", {"Location": "/doc/ok.txt"})
        elif path.startswith("/size/"):
            self.answer(200, b"a" * int(path[6:]))
        elif path == "/slow":
            time.sleep(30)
            self.answer(200, b"late")
        else:
            self.answer(404, b"not found")

    def upload(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.record(len(body))
        with LOCK:
            UPLOADS[0] += 1
            with open(os.path.join(FOLDER, "upload-%d" % UPLOADS[0]), "wb") as f:
                f.write(body)
            with open(os.path.join(FOLDER, "uploads.log"), "a") as log:
                log.write("%s %s %d %s\n" % (self.command, self.path, len(body), hashlib.sha256(body).hexdigest()))
        code = int(self.path[8:]) if self.path.startswith("/upload/") else 404
        self.answer(code, b"received")

    do_PUT = upload
    do_POST = upload


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
