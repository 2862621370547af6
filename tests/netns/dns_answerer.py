#!/usr/bin/python3
"""The service's name server: every name under the domain (the API and any link name, which
is random) is the given address, or each of the given addresses (several nodes); a NAME=ADDRESS
pair gives one name an address of its own. Any other name does not exist. Listens on UDP port 53
of the machine it runs on and prints "answering" once it does.

usage: dns_answerer.py DOMAIN ADDRESS[,ADDRESS...] [NAME=ADDRESS...]
"""
import socket
import struct
import sys

TYPE_A = 1
CLASS_IN = 1
TTL_SECONDS = 5
NXDOMAIN = 3
# Answer, authoritative, recursion available; the query's "recursion desired" is echoed.
FLAGS = 0x8000 | 0x0400 | 0x0080
RECURSION_DESIRED = 0x0100
HEADER = struct.Struct("!HHHHHH")


def question(packet):
    """The queried name, lower case, and where the question ends."""
    labels = []
    at = HEADER.size
    while packet[at]:
        length = packet[at]
        labels.append(packet[at + 1:at + 1 + length].decode("ascii", "replace"))
        at += 1 + length
    return ".".join(labels).lower(), at + 1 + 4


def answer(packet, domain, addresses, own=None):
    ident, flags, questions = HEADER.unpack_from(packet)[:3]
    if questions != 1:
        return None
    name, end = question(packet)
    qtype, qclass = struct.unpack_from("!HH", packet, end - 4)
    ours = name == domain or name.endswith("." + domain)
    records = []
    if ours and qtype == TYPE_A and qclass == CLASS_IN:
        # The name is the one in the question, at offset 12.
        for address in (own or {}).get(name, addresses):
            records.append(struct.pack("!HHHIH", 0xC00C, TYPE_A, CLASS_IN, TTL_SECONDS, 4)
                           + socket.inet_aton(address))
    code = 0 if ours else NXDOMAIN
    head = HEADER.pack(ident, FLAGS | (flags & RECURSION_DESIRED) | code, 1, len(records), 0, 0)
    return head + packet[HEADER.size:end] + b"".join(records)


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    domain, addresses = sys.argv[1].lower(), sys.argv[2].split(",")
    own = {name.lower(): [address] for name, address in
           (pair.split("=", 1) for pair in sys.argv[3:])}
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("0.0.0.0", 53))
    print("answering", flush=True)
    while True:
        packet, peer = server.recvfrom(4096)
        try:
            reply = answer(packet, domain, addresses, own)
        except (IndexError, struct.error):
            continue
        if reply:
            server.sendto(reply, peer)


if __name__ == "__main__":
    sys.exit(main())
