#!/usr/bin/python3
"""The clients of the visitor's and the desktop's machine: plain HTTPS requests that trust the
machine's own trust store, run inside that machine. Each command prints JSON.

usage:
  client.py get URL [--header NAME:VALUE]...   status, headers, body and SHA-256 of one GET
  client.py upload URL FILE                    POSTs FILE, prints the answer
  client.py crowd COUNT URL...                 COUNT visitors at once, spread over the URLs
  client.py mint API INSTALLS TOTAL            registers INSTALLS installs and mints TOTAL
                                               links among them, one JSON line per success,
                                               retrying through a service that goes away
  client.py links API INSTALL_ID TOKEN         the hosts the service lists for an install
"""
import hashlib
import http.client
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse

# Keep the source tree free of compiled files.
sys.dont_write_bytecode = True
TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TESTS, "e2e"))
from road.waiting import until  # noqa: E402

CHUNK = 1 << 16
TIMEOUT = 60
BODY_SHOWN = 4000
# How long minting keeps trying through a service that is down.
MINT_DEADLINE = 120
MINT_RETRY = 0.05


def connection(url):
    parts = urllib.parse.urlsplit(url)
    return http.client.HTTPSConnection(parts.hostname, parts.port or 443, timeout=TIMEOUT,
                                       context=ssl.create_default_context()), parts


def request(url, method="GET", headers=None, body=None, connection_=None):
    try:
        conn, parts = connection(url)
        if connection_:
            conn = connection_
        conn.request(method, parts.path or "/", body=body, headers=headers or {})
        reply = conn.getresponse()
        digest, size, shown = hashlib.sha256(), 0, b""
        while data := reply.read(CHUNK):
            digest.update(data)
            size += len(data)
            if len(shown) < BODY_SHOWN:
                shown += data[:BODY_SHOWN - len(shown)]
        conn.close()
        return {"status": reply.status, "headers": {k.lower(): v for k, v in reply.getheaders()},
                "body": shown.decode("utf-8", "replace"), "bytes": size,
                "sha256": digest.hexdigest()}
    except (OSError, http.client.HTTPException) as error:
        return {"error": f"{type(error).__name__}: {error}"}


def get(url, *options):
    headers = {}
    for i in range(0, len(options), 2):
        assert options[i] == "--header"
        name, value = options[i + 1].split(":", 1)
        headers[name] = value.strip()
    return request(url, headers=headers)


def upload(url, path):
    with open(path, "rb") as f:
        return request(url, "POST", {"Content-Type": "application/octet-stream"}, f.read())


def crowd(count, *urls):
    """Every visitor has its own connection, made before any asks; then all ask at once."""
    count = int(count)
    results = [None] * count
    start = threading.Barrier(count)

    def visit(i):
        url = urls[i % len(urls)]
        try:
            conn, parts = connection(url)
            conn.connect()
        except OSError as error:
            results[i] = {"url": url, "error": str(error)}
            start.abort()
            return
        try:
            start.wait(TIMEOUT)
        except threading.BrokenBarrierError:
            results[i] = {"url": url, "error": "another visitor could not connect"}
            return
        results[i] = dict(request(url, connection_=conn), url=url)

    threads = [threading.Thread(target=visit, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return [{k: r.get(k) for k in ("url", "status", "error", "body")} for r in results]


def api(base, method, path, auth=None, body=None, device=None):
    headers = {"Content-Type": "application/json"}
    if auth:
        headers["Authorization"] = f"Bearer {auth[0]}.{auth[1]}"
    if device:
        headers["X-Skerrow-Device"] = device
    answer = request(base + path, method, headers, body)
    if answer.get("status") != 200:
        return None
    return json.loads(answer["body"])


def mint(base, installs, total):
    """Registers `installs` installs, then mints `total` links over them, one after another,
    each retried through a service that is down until it is answered."""
    installs, total = int(installs), int(total)
    deadline = time.monotonic() + MINT_DEADLINE

    def answered(what, call):
        return until(what, call, max(0.0, deadline - time.monotonic()), MINT_RETRY)

    registered = []
    for i in range(installs):
        made = answered("an install", lambda: api(base, "POST", "/v1/install",
                                                  device=f"netns-minter-{i}"))
        registered.append((made["installId"], made["installToken"]))
        print(json.dumps({"install": registered[-1]}), flush=True)
    for i in range(total):
        auth = registered[i % installs]
        link = answered("a link", lambda: api(base, "POST", "/v1/links", auth,
                                              json.dumps({"port": 3000 + i}).encode()))
        print(json.dumps({"minted": link["host"], "installId": auth[0]}), flush=True)
    return {"done": total}


def links(base, install_id, token):
    listed = api(base, "GET", "/v1/links", (install_id, token))
    return None if listed is None else [link["host"] for link in listed["links"]]


COMMANDS = {"get": get, "upload": upload, "crowd": crowd, "mint": mint, "links": links}


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in COMMANDS:
        print(__doc__)
        return 2
    print(json.dumps(COMMANDS[sys.argv[1]](*sys.argv[2:])), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
