#!/usr/bin/python3
"""The link service on three machines of its own, with PostgreSQL and the name server on a
fourth, a desktop whose tunnel client shares two links, and a visitor sending steady load over
both, each in a network namespace the test makes. While the load runs: kill -9 of a node that
holds the tunnel (and its return), a rolling restart of all three, PostgreSQL restarted. Only
requests in flight on the killed node may fail, no link may stay unreachable for 2 s, and the
database keeps every link.

usage: cluster_test.py SOURCE_DIR BUILD_DIR ARTIFACT_DIR
Exits 77 when the machine cannot run it (not root, no network namespaces, no PostgreSQL 15).
"""
import json
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

from machines.certificates import DOMAIN, Certificates  # noqa: E402
from machines.network import Network, remove_left_over  # noqa: E402
from machines.parties import PYTHON, Origin, clean_env, started  # noqa: E402
from road.waiting import Process, until  # noqa: E402

SKIPPED = 77
PG_BIN = "/usr/lib/postgresql/15/bin"
NODES = {"n1": "10.251.0.11", "n2": "10.251.0.12", "n3": "10.251.0.13"}
ADDRESSES = {"server": "10.251.0.1", **NODES, "desktop": "10.251.0.2",
             "visitor": "10.251.0.3"}
TUNNEL_PORT, PEER_PORT, METRICS_PORT, PG_PORT = 8443, 7443, 9464, 5432
ORIGINS = ((5301, "Harbor notes"), (5302, "Tide tables"))
RATE = 50
UNREACHABLE_LIMIT = 2.0
# A drained node's requests finish within 30 s; a restarted one joins within seconds.
STOP_TIMEOUT, JOIN_TIMEOUT = 35, 30


def missing_tools():
    tools = ["ip", "openssl", "curl", f"{PG_BIN}/pg_ctl", f"{PG_BIN}/initdb"]
    return [t for t in tools if shutil.which(t) is None]


class Postgres:
    """A cluster of the test's own on the server machine, run as `nobody`."""

    def __init__(self, machine, work):
        self.machine = machine
        self.folder = os.path.join(work, "postgres")
        self.data = os.path.join(self.folder, "data")
        os.makedirs(self.folder)
        account = pwd.getpwnam("nobody")
        os.chown(self.folder, account.pw_uid, account.pw_gid)
        os.chmod(work, 0o755)

    def tool(self, *args):
        subprocess.run(self.machine.command(["runuser", "-u", "nobody", "--", *args]),
                       check=True, capture_output=True, timeout=120, env=clean_env())

    def make(self):
        self.tool(f"{PG_BIN}/initdb", "-D", self.data, "-U", "postgres", "--auth=trust",
                  "--no-sync")
        with open(os.path.join(self.data, "pg_hba.conf"), "a") as f:
            f.write("host all all 10.251.0.0/24 trust\n")
        return self.start()

    def start(self):
        self.tool(f"{PG_BIN}/pg_ctl", "-D", self.data, "-l", os.path.join(self.folder, "log"),
                  "-w", "-o", f"-c listen_addresses={self.machine.address} -c port={PG_PORT} "
                  f"-c unix_socket_directories={self.folder} -c fsync=off", "start")
        return self

    def stop(self):
        self.tool(f"{PG_BIN}/pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop")

    @property
    def url(self):
        return f"postgresql://postgres@{self.machine.address}:{PG_PORT}/postgres"


class Node:
    def __init__(self, name, machine, build, certificates, database, logs):
        self.name, self.machine, self.logs, self.starts = name, machine, logs, 0
        self.args = [
            os.path.join(build, "bin", "skerrow-link-service"), "--domain", DOMAIN,
            "--tls-cert", certificates.path("server.pem"), "--tls-key",
            certificates.path("server.key"), "--https-port", 443, "--http-port", 80,
            "--listen", machine.address, "--tunnel-port", TUNNEL_PORT, "--metrics-port",
            METRICS_PORT, "--database", database, "--node", name, "--node-endpoint",
            f"{name}.{DOMAIN}:{TUNNEL_PORT}", "--peer-port", PEER_PORT, "--peer-endpoint",
            f"{name}.{DOMAIN}:{PEER_PORT}", "--peer-cert", certificates.path("server.pem"),
            "--peer-key", certificates.path("server.key"), "--peer-ca", certificates.ca]
        self.process = None

    def start(self):
        self.starts += 1
        self.process = Process(f"{self.name}-{self.starts}", self.machine.command(self.args),
                               clean_env(), self.logs)
        self.process.start(stdout=subprocess.PIPE)
        started(self.process, f"node {self.name}", timeout=JOIN_TIMEOUT)
        return self

    def metric(self, name):
        result = subprocess.run(self.machine.command(
            ["curl", "-s", "--max-time", "2", f"http://127.0.0.1:{METRICS_PORT}/metrics"]),
            capture_output=True, text=True, timeout=10, env=clean_env())
        for line in result.stdout.splitlines():
            if line.startswith(name + " "):
                return int(line.split()[1])
        return -1

    def signal(self, number):
        os.kill(self.process.popen.pid, number)

    def wait_exit(self, timeout):
        return self.process.popen.wait(timeout=timeout)


def curl(machine, *args):
    result = subprocess.run(machine.command(["curl", "-sf", "--max-time", "10", *args]),
                            capture_output=True, text=True, timeout=30, env=clean_env())
    if result.returncode != 0:
        raise AssertionError(f"curl {args} failed ({result.returncode}): {result.stderr}")
    return result.stdout


def share(desktop, work, build, logs):
    """Registers an install, starts its tunnel client and mints a link for each origin."""
    install = json.loads(curl(desktop, "-X", "POST", "-H", "X-Skerrow-Device: cluster-test",
                              f"https://api.{DOMAIN}/v1/install"))
    home = os.path.join(work, "desktop-home")
    os.makedirs(home)
    tunnel = install["tunnelId"]
    with open(os.path.join(home, f"{tunnel}.json"), "w") as f:
        json.dump(install["credentials"], f)
    with open(os.path.join(home, "config.yml"), "w") as f:
        json.dump({"tunnel": tunnel, "credentials-file": f"{tunnel}.json",
                   "metrics": "127.0.0.1:20241",
                   "ingress": [{"service": f"http://127.0.0.1:{ORIGINS[0][0]}"}]}, f)
    client = Process("tunnel-client", desktop.command(
        [os.path.join(build, "libexec", "skerrow", "cloudflared"), "tunnel", "--config",
         os.path.join(home, "config.yml"), "--no-autoupdate", "run"]), clean_env(), logs,
        cwd=home)
    client.start()
    auth = f"Authorization: Bearer {install['installId']}.{install['installToken']}"
    hosts = [json.loads(curl(desktop, "-X", "POST", "-H", auth, "-d", json.dumps({"port": p}),
                             f"https://api.{DOMAIN}/v1/links"))["host"] for p, _ in ORIGINS]
    return client, auth, hosts


def ready_connections(desktop):
    try:
        return json.loads(curl(desktop, "http://127.0.0.1:20241/ready"))["readyConnections"]
    except (AssertionError, ValueError, KeyError):
        return 0


def answered_since(path, since):
    """How many of the load's requests that started at `since` or later got a 200 (a line the
    load is still writing does not count yet)."""
    with open(path) as f:
        lines = [line for line in f if line.endswith("\n")]
    return sum(1 for line in lines
               if (r := json.loads(line))["status"] == 200 and r["start"] >= since)


def api_status(desktop, auth):
    """The HTTP status of the API's list of links, 0 when nothing answered."""
    result = subprocess.run(desktop.command(
        ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", "-H", auth,
         f"https://api.{DOMAIN}/v1/links"]), capture_output=True, text=True, timeout=30,
        env=clean_env())
    return int(result.stdout or 0)


def judge(records, killed):
    """The failures outside the requests in flight while the node was being killed (from the
    signal to its end; on it or carried to it), and the longest time a link went without an
    answer."""
    stray, longest = [], 0.0
    last_ok = {}
    for r in sorted(records, key=lambda r: r["start"]):
        if r["status"] == 200:
            gap = r["start"] - last_ok.get(r["link"], r["start"])
            longest = max(longest, gap if gap > 1.0 / RATE * 4 else 0.0)
            last_ok[r["link"]] = r["end"]
            continue
        in_flight = r["start"] <= killed[1] and r["end"] >= killed[0]
        if not in_flight:
            stray.append(r)
    return stray, longest


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    _, build = sys.argv[1], os.path.abspath(sys.argv[2])
    artifacts = os.path.abspath(sys.argv[3])
    if os.geteuid() != 0:
        print("cluster_test: needs root for network namespaces; skipped")
        return SKIPPED
    if missing := missing_tools():
        print(f"cluster_test: missing {' '.join(missing)}; skipped")
        return SKIPPED
    shutil.rmtree(artifacts, ignore_errors=True)
    logs = os.path.join(artifacts, "logs")
    os.makedirs(logs)
    work = tempfile.mkdtemp(prefix="skerrow-cluster-")
    remove_left_over()
    certificates = Certificates(os.path.join(work, "certificates"))
    certificates.make()
    network = Network(work, certificates.ca, ADDRESSES)
    parties = []
    load = None
    try:
        network.start()
        server, desktop, visitor = network["server"], network["desktop"], network["visitor"]
        names = [f"{n}.{DOMAIN}={a}" for n, a in NODES.items()]
        dns = Process("dns", server.command(
            [PYTHON, os.path.join(HERE, "dns_answerer.py"), DOMAIN, ",".join(NODES.values()),
             *names]), clean_env(), logs)
        dns.start(stdout=subprocess.PIPE)
        started(dns, "the name server")
        parties.append(dns)
        postgres = Postgres(server, work).make()
        nodes = {n: Node(n, network[n], build, certificates, postgres.url, logs).start()
                 for n in NODES}
        for i, (port, title) in enumerate(ORIGINS):
            origin = Origin(desktop, work, logs, f"app{i}", port, title, "/dev/null").start()
            parties.append(origin.process)
        # Without the app's router between them, the tunnel client hands both links to the
        # first web app.
        client, auth, hosts = share(desktop, work, build, logs)
        parties.append(client)
        until("the tunnel on two nodes", lambda: ready_connections(desktop) == 2, 30)
        load_path = os.path.join(logs, "load.jsonl")
        # Each step waits for this many answers of the load after it, three seconds' worth, so
        # that every state of the cluster is seen under load.
        answered = 3 * RATE
        with open(load_path, "w") as out:
            load = subprocess.Popen(visitor.command([PYTHON, os.path.join(HERE,
                                                                          "steady_load.py"),
                                                     RATE, *hosts]),
                                    stdin=subprocess.PIPE, stdout=out, env=clean_env())
            until("the load answered", lambda: answered_since(load_path, 0) >= answered, 30)
            holder = next(n for n, node in nodes.items()
                          if node.metric("skerrow_tunnels_connected") == 1)
            nodes[holder].signal(signal.SIGKILL)
            signalled = time.monotonic()
            nodes[holder].wait_exit(10)
            killed = (signalled, time.monotonic())
            events = [("kill -9 " + holder, signalled), ("gone " + holder, killed[1])]
            # The links go on through the other nodes while the killed one is away.
            until("answers without the killed node",
                  lambda: answered_since(load_path, killed[1]) >= answered, 30)
            nodes[holder].start()
            until("the tunnel on two nodes again", lambda: ready_connections(desktop) == 2, 30)
            for name, node in nodes.items():
                events.append(("SIGTERM " + name, time.monotonic()))
                node.signal(signal.SIGTERM)
                node.wait_exit(STOP_TIMEOUT)
                events.append(("exited " + name, time.monotonic()))
                node.start()
                events.append(("started " + name, time.monotonic()))
                until(f"node {name} back with its peers",
                      lambda n=node: n.metric("skerrow_peers_up") == len(NODES) - 1,
                      JOIN_TIMEOUT)
                until("the tunnel on two nodes", lambda: ready_connections(desktop) == 2, 30)
            events.append(("database stopped", time.monotonic()))
            postgres.stop()
            # The nodes have noticed: the API refuses, and the links keep serving.
            until("the API refusing without its database",
                  lambda: api_status(desktop, auth) == 503, 30)
            down = time.monotonic()
            until("answers without the database", lambda: answered_since(load_path, down)
                  >= answered, 30)
            postgres.start()
            until("the API back", lambda: json.loads(curl(
                desktop, "-H", auth, f"https://api.{DOMAIN}/v1/links")), 30)
            back = time.monotonic()
            until("answers with the database back", lambda: answered_since(load_path, back)
                  >= answered, 30)
            load.stdin.close()
            load.wait(timeout=30)
        with open(os.path.join(logs, "load.jsonl")) as f:
            records = [json.loads(line) for line in f if line.strip()]
        stray, longest = judge(records, killed)
        listed = json.loads(curl(desktop, "-H", auth, f"https://api.{DOMAIN}/v1/links"))["links"]
        failed = sum(1 for r in records if r["status"] != 200)
        print(f"cluster_test: {len(records)} requests, {failed} failed, {len(stray)} of them not "
              f"in flight when the node was killed, longest time a link went unanswered "
              f"{longest:.2f} s, {len(listed)} of {len(hosts)} links in the database")
        assert len(records) > RATE * 10, len(records)
        assert not stray, (stray[:5], events)
        assert longest < UNREACHABLE_LIMIT, longest
        assert sorted(link["host"] for link in listed) == sorted(hosts), listed
        return 0
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        if load and load.poll() is None:
            load.kill()
        network.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
