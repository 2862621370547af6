#!/usr/bin/python3
"""A visitor's steady load on some links: RATE requests a second, spread over the links, each
on a fresh HTTPS connection to one of the name's addresses taken at random, the next address
when one refuses the connection (as a browser does with several addresses for one name). Runs
until its standard input closes; prints one JSON line per request: when it started and ended
(seconds, monotonic clock), the link, the node's address and the status (0 when no node gave an
answer, with the error).

usage: steady_load.py RATE HOST [HOST...]
"""
import http.client
import json
import random
import select
import socket
import ssl
import sys
import threading
import time

TIMEOUT = 10
PORT = 443


def request(context, host, number):
    addresses = [info[4][0] for info in socket.getaddrinfo(host, PORT, socket.AF_INET,
                                                           socket.SOCK_STREAM)]
    random.shuffle(addresses)
    started = time.monotonic()
    record = {"link": host, "start": started, "status": 0, "node": None}
    for address in addresses:
        record["node"] = address
        try:
            raw = socket.create_connection((address, PORT), timeout=TIMEOUT)
        except OSError as error:
            record["error"] = str(error)
            continue
        try:
            connection = http.client.HTTPSConnection(host, PORT, timeout=TIMEOUT, context=context)
            connection.sock = context.wrap_socket(raw, server_hostname=host)
            connection.request("GET", f"/steady/{number}", headers={"Connection": "close"})
            answer = connection.getresponse()
            answer.read()
            record["status"] = answer.status
            record.pop("error", None)
        except (OSError, http.client.HTTPException) as error:
            record["error"] = str(error)
        finally:
            raw.close()
        break
    record["end"] = time.monotonic()
    return record


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    rate, hosts = float(sys.argv[1]), sys.argv[2:]
    context = ssl.create_default_context()
    lock = threading.Lock()

    def one(host, number):
        record = request(context, host, number)
        with lock:
            print(json.dumps(record), flush=True)

    number = 0
    next_at = time.monotonic()
    under_way = []
    while not select.select([sys.stdin], [], [], 0)[0]:
        thread = threading.Thread(target=one, args=(hosts[number % len(hosts)], number),
                                  daemon=True)
        thread.start()
        under_way = [t for t in under_way if t.is_alive()] + [thread]
        number += 1
        next_at += 1 / rate
        # Paces the load at its rate.
        time.sleep(max(0.0, next_at - time.monotonic()))
    # Requests under way get their answer; each is bounded by its time-outs.
    for thread in under_way:
        thread.join()
    return 0


if __name__ == "__main__":
    sys.exit(main())
