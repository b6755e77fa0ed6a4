#!/usr/bin/python3
"""HTTPS file server for the update client's tests.

Usage: https_server.py ROOT CERT KEY
Serves files under ROOT on a free loopback port, printed as the first line on stdout.
/status/NNN answers with that status; /redirect/<rest> answers 302 to the URL <rest>.
A POST is saved under ROOT as "post-content-type" and "post-body" and answered like a
GET of its path's status; a POST to /hang is never answered.
/stall/NNN announces a megabyte, sends NNN bytes and then nothing for a minute.
"""
import http.server
import os
import ssl
import sys
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.startswith("/status/"):
            code = int(self.path[len("/status/"):])
            body = b"status page\n"
            self.send_response(code)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if self.path.startswith("/stall/"):
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 20))
            self.end_headers()
            self.wfile.write(b"x" * int(self.path[len("/stall/"):]))
            self.wfile.flush()
            time.sleep(60)
            return
        if self.path.startswith("/redirect/"):
            self.send_response(302)
            self.send_header("Location", self.path[len("/redirect/"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with open("post-content-type", "w") as f:
            f.write(self.headers.get("Content-Type", ""))
        with open("post-body", "wb") as f:
            f.write(body)
        if self.path == "/hang":
            time.sleep(3600)
            return
        code = 200
        if self.path.startswith("/status/"):
            code = int(self.path[len("/status/"):])
        reply = b"ok\n"
        self.send_response(code)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


def main():
    root, cert, key = sys.argv[1:4]
    os.chdir(root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
