#!/usr/bin/python3
"""The web app a developer runs on the desktop: one page, a large file to download, an upload
that answers with the SHA-256 of what arrived, the request's headers as JSON, and a WebSocket
echo on /echo. Run it from its project folder; it prints "listening <port>" once it accepts
connections on both loopback addresses.

usage: origin.py --port PORT --title TITLE --download FILE
"""
import argparse
import base64
import hashlib
import html
import json
import socket
import struct
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CHUNK = 1 << 16
WEBSOCKET_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
OP_CONTINUATION, OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG = 0, 1, 2, 8, 9, 10


def read_exactly(stream, count):
    data = stream.read(count)
    if len(data) != count:
        raise ConnectionError("the peer left mid-frame")
    return data


def read_frame(stream):
    first, second = read_exactly(stream, 2)
    length = second & 0x7F
    if length == 126:
        length = struct.unpack("!H", read_exactly(stream, 2))[0]
    elif length == 127:
        length = struct.unpack("!Q", read_exactly(stream, 8))[0]
    mask = read_exactly(stream, 4) if second & 0x80 else b"\0\0\0\0"
    payload = bytearray(read_exactly(stream, length))
    for i in range(length):
        payload[i] ^= mask[i % 4]
    return first & 0x80, first & 0x0F, bytes(payload)


def frame(opcode, payload):
    length = len(payload)
    if length < 126:
        head = struct.pack("!BB", 0x80 | opcode, length)
    elif length < 1 << 16:
        head = struct.pack("!BBH", 0x80 | opcode, 126, length)
    else:
        head = struct.pack("!BBQ", 0x80 | opcode, 127, length)
    return head + payload


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "origin"

    def log_message(self, format, *args):
        sys.stderr.write("%s %s\n" % (self.address_string(), format % args))

    def reply(self, status, body, content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        if self.path == "/echo" and self.headers.get("Upgrade", "").lower() == "websocket":
            return self.echo()
        if self.path == "/headers":
            pairs = [[name.lower(), value] for name, value in self.headers.items()]
            return self.reply(200, json.dumps(pairs).encode(), "application/json")
        if self.path == "/download":
            return self.download()
        title = html.escape(self.server.title)
        page = (f"<!doctype html><html><head><meta charset='utf-8'><title>{title}</title>"
                f"</head><body><h1>{title}</h1></body></html>").encode()
        self.reply(200, page, "text/html; charset=utf-8")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        digest = hashlib.sha256()
        left = length
        while left:
            data = self.rfile.read(min(CHUNK, left))
            if not data:
                break
            digest.update(data)
            left -= len(data)
        answer = {"bytes": length - left, "sha256": digest.hexdigest()}
        self.reply(200, json.dumps(answer).encode(), "application/json")

    def download(self):
        path = self.server.download
        with open(path, "rb") as f:
            size = f.seek(0, 2)
            f.seek(0)
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            while data := f.read(CHUNK):
                self.wfile.write(data)

    def echo(self):
        key = self.headers.get("Sec-WebSocket-Key", "").encode()
        accept = base64.b64encode(hashlib.sha1(key + WEBSOCKET_GUID).digest()).decode()
        self.send_response(101)
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", accept)
        self.end_headers()
        self.wfile.flush()
        message, kind = b"", OP_TEXT
        try:
            while True:
                final, opcode, payload = read_frame(self.rfile)
                if opcode == OP_CLOSE:
                    self.wfile.write(frame(OP_CLOSE, payload[:2]))
                    break
                if opcode == OP_PING:
                    self.wfile.write(frame(OP_PONG, payload))
                    continue
                if opcode != OP_CONTINUATION:
                    kind, message = opcode, b""
                message += payload
                if final:
                    self.wfile.write(frame(kind, message))
                    self.wfile.flush()
        except (ConnectionError, ValueError):
            pass
        self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128


class Server6(Server):
    address_family = socket.AF_INET6


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--title", required=True)
    parser.add_argument("--download", required=True)
    args = parser.parse_args()
    servers = [Server(("127.0.0.1", args.port), Handler)]
    try:
        servers.append(Server6(("::1", args.port), Handler))
    except OSError:
        pass  # no IPv6 loopback in this machine
    for server in servers:
        server.title = args.title
        server.download = args.download
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"listening {args.port}", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    sys.exit(main())
