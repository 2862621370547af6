#!/usr/bin/python3
"""A dev server on HTTPS with a certificate the test made, as dev servers with their self-signed
certificates run. "/" is a page titled "Secure shop"; "/seen..." answers what the server saw: the
Host, the name the client asked for in the handshake (SNI) and the target; "/bytes/N" answers N
patterned bytes; a POST answers the number of body bytes it got; "/ws..." is a WebSocket that
sends each text message back with the target in front. Prints "ready PORT" once it listens.

Usage: https_app.py PORT ADDRESS CERT KEY [words that show up in its command line...]
"""
import base64
import hashlib
import http.server
import socket
import ssl
import struct
import sys

WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
PAGE = b"<html><head><title>Secure shop</title></head><body>shop</body></html>"
server_names = {}


def remember_name(ssl_socket, name, _context):
    server_names[id(ssl_socket)] = name or ""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *_):
        pass

    def answer(self, body, content_type="text/plain"):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path.startswith("/ws"):
            return self.websocket()
        if self.path.startswith("/bytes/"):
            count = int(self.path[len("/bytes/"):])
            return self.answer(bytes(i % 251 for i in range(count)), "application/octet-stream")
        if self.path.startswith("/seen"):
            sni = server_names.get(id(self.connection), "")
            seen = "host=%s sni=%s target=%s resumed=%s" % (
                self.headers.get("Host"), sni, self.path, self.connection.session_reused)
            return self.answer(seen.encode())
        return self.answer(PAGE, "text/html")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        got = 0
        while got < length:
            piece = self.rfile.read(min(65536, length - got))
            if not piece:
                break
            got += len(piece)
        self.answer(str(got).encode())

    def websocket(self):
        key = self.headers.get("Sec-WebSocket-Key", "").encode()
        accept = base64.b64encode(hashlib.sha1(key + WS_GUID).digest()).decode()
        self.send_response(101)
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", accept)
        self.end_headers()
        self.wfile.flush()
        while True:
            head = self.rfile.read(2)
            if len(head) < 2:
                return
            opcode, length = head[0] & 0x0F, head[1] & 0x7F
            if length == 126:
                length = struct.unpack("!H", self.rfile.read(2))[0]
            elif length == 127:
                length = struct.unpack("!Q", self.rfile.read(8))[0]
            mask = self.rfile.read(4) if head[1] & 0x80 else b"\0\0\0\0"
            data = bytes(b ^ mask[i % 4] for i, b in enumerate(self.rfile.read(length)))
            if opcode == 8:
                self.wfile.write(b"\x88\x00")
                return
            if opcode == 1:
                reply = self.path.encode() + b" " + data
                size = len(reply)
                if size < 126:
                    length = bytes([size])
                elif size < 65536:
                    length = b"\x7e" + struct.pack("!H", size)
                else:
                    length = b"\x7f" + struct.pack("!Q", size)
                self.wfile.write(b"\x81" + length + reply)
                self.wfile.flush()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, context):
        self.address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        self.context = context
        super().__init__(address, Handler)

    def get_request(self):
        plain, peer = self.socket.accept()
        # The handshake runs on the request's thread: a client that never sends its hello must
        # not hold up the next one.
        return self.context.wrap_socket(plain, server_side=True,
                                        do_handshake_on_connect=False), peer

    def finish_request(self, request, client_address):
        try:
            request.do_handshake()
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)


def main():
    port, address, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.sni_callback = remember_name
    server = Server((address, port), context)
    print("ready %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
