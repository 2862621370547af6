#!/usr/bin/python3
"""Three machines on one: the link service on a server, the app built for it on a desktop, and
a visitor with a browser, each in a network namespace of its own, with a certificate authority,
a name server and trust stores made for the run.

usage: three_machines_test.py SOURCE_DIR BUILD_DIR ARTIFACT_DIR
BUILD_DIR holds the link service. The app comes from the "netns-app" preset (built for
https://api.share.test), which this test configures and builds when it is missing or stale.
Exits 77 when the machine cannot run it (not root, no network namespaces, no Chromium).
"""
import hashlib
import json
import os
import random
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

# Keep the source tree free of compiled files.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

from machines.browser import Browser  # noqa: E402
from machines.certificates import DOMAIN, Certificates  # noqa: E402
from machines.network import Network, remove_left_over  # noqa: E402
from machines.parties import (API, PYTHON, SHARE_TIMEOUT, DesktopApp, LinkServer,  # noqa: E402
                              NameServer, Origin, client, clean_env)
from road.waiting import Process, WaitTimeout, until  # noqa: E402

SKIPPED = 77
APP_PRESET = "netns-app"
MIB = 1 << 20
DOWNLOAD_BYTES = 100 * MIB
UPLOAD_BYTES = 20 * MIB
VISITORS = 50
# Two web apps on the desktop, each shared on its own link of the one install.
ORIGINS = (("harbor-notes", 5301, "Harbor notes"), ("tide-tables", 5302, "Tide tables"))
# The outage the desktop's cable is pulled for.
CUT_SECONDS = 5
# Back-off tops out at 5 s; a link serves again well within this after its tunnel can return.
RETURN_LIMIT = 60
MINTS = 50
# An install holds at most twenty live links: the mints are spread over this many installs.
MINT_INSTALLS = 3
KILL_AFTER_MINTS = 20
MINT_LIMIT = 150
WRONG_SECRET_METRICS = "127.0.0.1:20299"

# Sends text, binary and a 70 000-byte message over wss and gives back what came back.
WEBSOCKET_ECHO = """new Promise((resolve, reject) => {
  const socket = new WebSocket('wss://' + location.host + '/echo');
  socket.binaryType = 'arraybuffer';
  const big = 'x'.repeat(70000);
  const got = [];
  socket.onopen = () => {
    socket.send('hello over wss');
    socket.send(new Uint8Array([0, 1, 2, 255]).buffer);
    socket.send(big);
  };
  socket.onmessage = (event) => {
    got.push(typeof event.data === 'string'
      ? (event.data === big ? 'the big one' : event.data)
      : Array.from(new Uint8Array(event.data)).join(','));
    if (got.length === 3) { socket.close(); resolve([location.protocol, ...got]); }
  };
  socket.onerror = () => reject(new Error('the WebSocket failed'));
  setTimeout(() => reject(new Error('no echo within 20 s')), 20000);
})"""


def missing_tools():
    return [tool for tool in ("ip", "chromium", "openssl", "dbus-daemon", "cmake", "ninja")
            if shutil.which(tool) is None]


def namespaces_allowed():
    probe = f"skn{os.getpid()}-probe"
    made = subprocess.run(["ip", "netns", "add", probe], capture_output=True).returncode == 0
    if made:
        subprocess.run(["ip", "netns", "del", probe], capture_output=True)
    return made


def build_app(source_dir):
    """The production-profile app and its tunnel client, built for the test service."""
    began = time.monotonic()
    if not os.path.exists(os.path.join(source_dir, "build", APP_PRESET, "build.ninja")):
        subprocess.run(["cmake", "--preset", APP_PRESET], cwd=source_dir, check=True)
    subprocess.run(["cmake", "--build", "--preset", APP_PRESET], cwd=source_dir, check=True)
    print(f"the app for {API}: built in {time.monotonic() - began:.1f} s", flush=True)
    return os.path.join(source_dir, "build", APP_PRESET)


def random_file(path, size):
    digest = hashlib.sha256()
    with open(path, "wb") as f:
        for _ in range(size // MIB):
            block = random.randbytes(MIB)
            digest.update(block)
            f.write(block)
    return digest.hexdigest()


class ThreeMachines:
    def __init__(self, build_dir, app_build, artifacts):
        self.build_dir = build_dir
        self.app_build = app_build
        self.logs = os.path.join(artifacts, "logs")
        # The parties append to their logs: each run starts with none.
        shutil.rmtree(self.logs, ignore_errors=True)
        os.makedirs(self.logs)
        self.work = tempfile.mkdtemp(prefix="skerrow-netns-")
        self.network = None
        self.parties = []
        self.browser = None
        self.links = {}

    # --- set-up ---------------------------------------------------------------------------

    def start(self):
        self.certificates = Certificates(os.path.join(self.work, "certificates")).make()
        self.network = Network(self.work, self.certificates.ca)
        self.network.start()
        self.server_machine = self.network["server"]
        self.desktop = self.network["desktop"]
        self.visitor = self.network["visitor"]
        self._party(NameServer(self.server_machine, self.logs))
        self.server = self._party(LinkServer(self.server_machine, self.build_dir, self.work,
                                             self.logs, self.certificates.pair("server")))
        self.download = os.path.join(self.work, "download.bin")
        self.download_sha = random_file(self.download, DOWNLOAD_BYTES)
        self.upload = os.path.join(self.work, "upload.bin")
        self.upload_sha = random_file(self.upload, UPLOAD_BYTES)
        for project, port, title in ORIGINS:
            self._party(Origin(self.desktop, self.work, self.logs, project, port, title,
                               self.download))
        self.app = self._party(DesktopApp(self.desktop, self.app_build, self.work, self.logs))
        for project, port, title in ORIGINS:
            url = self.app.share(port).rstrip("/") + "/"
            assert url.startswith("https://") and url.endswith(f".{DOMAIN}/"), url
            self.links[title] = url
            print(f"shared {project}: {url}", flush=True)
        self.url = self.links[ORIGINS[0][2]]

    def _party(self, party):
        self.parties.append(party)
        return party.start()

    def stop(self):
        if self.browser:
            self.browser.stop()
        for party in reversed(self.parties):
            try:
                party.stop()
            except Exception:
                traceback.print_exc()
        if self.network:
            self.network.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    # --- helpers --------------------------------------------------------------------------

    def visit(self, url, *options):
        return client(self.visitor, "get", url, *options)

    def serves(self, title):
        answer = self.visit(self.links[title])
        return answer.get("status") == 200 and f"<h1>{title}</h1>" in answer.get("body", "")

    def serves_again(self, why):
        for title in self.links:
            until(f"{self.links[title]} to serve again after {why}",
                  lambda t=title: self.serves(t), RETURN_LIMIT, interval=0.5)

    # --- the cases ------------------------------------------------------------------------

    def browser_visit(self):
        """Chromium on the visitor opens the link the app shared over HTTP/2 and sees the page;
        a WebSocket from the page echoes text and binary both ways over wss."""
        self.browser = Browser(self.visitor, os.path.join(self.work, "browser"), self.logs,
                               self.certificates.spki_hash("server")).start()
        tab = self.browser.open(self.url)
        heading = self.browser.evaluate(tab, "document.querySelector('h1').textContent")
        assert heading == ORIGINS[0][2], f"the browser shows {heading!r}"
        protocol = self.browser.evaluate(
            tab, "performance.getEntriesByType('navigation')[0].nextHopProtocol")
        assert protocol == "h2", f"the browser spoke {protocol!r}"
        echoed = self.browser.evaluate(tab, WEBSOCKET_ECHO, timeout=30)
        assert echoed == ["https:", "hello over wss", "0,1,2,255", "the big one"], echoed

    def bulk(self):
        """A 100 MiB download and a 20 MiB upload arrive intact."""
        got = self.visit(self.url + "download")
        assert (got.get("status"), got.get("bytes"), got.get("sha256")) == (
            200, DOWNLOAD_BYTES, self.download_sha), {k: got.get(k) for k in (
                "status", "bytes", "error")}
        sent = client(self.visitor, "upload", self.url + "upload", self.upload)
        assert sent.get("status") == 200, sent
        assert json.loads(sent["body"]) == {"bytes": UPLOAD_BYTES, "sha256": self.upload_sha}

    def crowds(self):
        """Fifty visitors at once on one link, then fifty spread over both links of the
        install: every one gets its own app's page."""
        titles = {url: title for title, url in self.links.items()}
        for urls in ([self.url], list(self.links.values())):
            answers = client(self.visitor, "crowd", VISITORS, *urls)
            wrong = [a for a in answers if a["status"] != 200
                     or f"<h1>{titles[a['url']]}</h1>" not in (a["body"] or "")]
            assert len(answers) == VISITORS and not wrong, f"{len(wrong)} not served: {wrong[:3]}"

    def edge_answers(self):
        """An unknown name gets the edge's 404; a visitor's own cf-connecting-ip is replaced
        by its real address; a tunnel with a wrong secret is refused and leaves the install's
        own tunnel serving."""
        unknown = self.visit(f"https://nosuchlink{random.randrange(10**6)}.{DOMAIN}/")
        assert (unknown.get("status"), unknown.get("body")) == (404, "unknown link\n"), unknown

        seen = self.visit(self.url + "headers", "--header", "cf-connecting-ip: 203.0.113.9")
        addresses = [value for name, value in json.loads(seen["body"])
                     if name == "cf-connecting-ip"]
        assert addresses == [self.visitor.address], addresses

        folder = os.path.join(self.work, "wrong-secret")
        os.makedirs(folder)
        with open(os.path.join(self.app.support, "config.yml")) as f:
            config = json.load(f)
        config["metrics"] = WRONG_SECRET_METRICS
        with open(os.path.join(folder, "config.yml"), "w") as f:
            json.dump(config, f)
        with open(os.path.join(self.app.support, config["credentials-file"])) as f:
            credentials = json.load(f)
        credentials["secret"] = "not-the-" + credentials["secret"]
        with open(os.path.join(folder, config["credentials-file"]), "w") as f:
            json.dump(credentials, f)
        tunnel = Process("wrong-secret-tunnel", self.desktop.command([
            os.path.join(self.app_build, "libexec", "skerrow", "cloudflared"), "tunnel",
            "--config", os.path.join(folder, "config.yml"), "--no-autoupdate", "run"]),
            clean_env(), self.logs, cwd=folder).start()
        try:
            until("the tunnel client to say the edge refused it",
                  lambda: "refused the tunnel" in tunnel.log(), 30)
            assert "denied tunnel" in self.server.log(), "the service logged no refusal"
        finally:
            tunnel.stop()
        assert self.serves(ORIGINS[0][2]), "the install's tunnel stopped serving"

    def expired_certificate(self):
        """The server restarted with an expired certificate: the app's tunnel client refuses
        it, and so does a visitor. A valid certificate put back with SIGHUP: the link serves
        again without anyone touching the desktop."""
        before = len(self.app.tunnel_log())
        self.server.stop()
        self.server.install(self.certificates.pair("expired"))
        self.server.start()
        until("the tunnel client to refuse the expired certificate",
              lambda: "expired" in self.app.tunnel_log()[before:].lower(), RETURN_LIMIT)
        refused = self.visit(self.url)
        assert "certificate has expired" in refused.get("error", ""), refused
        self.server.install(self.certificates.pair("server"))
        self.server.process.popen.send_signal(signal.SIGHUP)
        self.serves_again("the certificate was renewed")

    def cable_cut(self):
        """The desktop's cable is out for 5 s: the tunnel comes back and the links serve again
        with nobody acting."""
        self.network.cable("desktop", False)
        began = time.monotonic()
        try:
            # The outage lasts CUT_SECONDS, and the desktop is cut off for all of it.
            while time.monotonic() - began < CUT_SECONDS:
                cut = client(self.desktop, "get", API + "/", timeout=CUT_SECONDS)
                assert "error" in cut, f"the desktop still reaches the server: {cut}"
        finally:
            self.network.cable("desktop", True)
        self.serves_again("the cable was plugged in again")

    def server_restarted(self):
        """The server stopped and started again on the same state: the install and both links
        are kept, and the links serve again."""
        install = self.app.install()
        self.server.stop()
        until("the link to stop answering", lambda: "error" in self.visit(self.url), 10)
        self.server.start()
        self.serves_again("the server restarted")
        assert self.app.install() == install, "the app had to register a new install"
        listed = client(self.desktop, "links", API, install["installId"], install["token"])
        hosts = {url.split("/")[2] for url in self.links.values()}
        assert hosts <= set(listed), f"the service lists {listed}, not {hosts}"

    def names_kept(self):
        """A project keeps its address: stopped, after the server's restart and after the
        desktop app's, sharing it again gives the same URL, which answers "ended" meanwhile. A
        readable name asked for from the command line is given and kept the same way."""
        project, port, title = ORIGINS[1]
        url = self.links[title]
        host = url.split("/")[2]

        def stopped_and_shared_again(why):
            stop = self.app.command("stop", str(port))
            assert stop.returncode == 0, f"stop {port}: {stop.stderr}"
            ended = self.visit(url)
            assert ended.get("headers", {}).get("x-skerrow-status") == "ended", ended
            again = self.app.share(port).rstrip("/") + "/"
            assert again == url, f"{project} shared again {why}: {again}, not {url}"

        stopped_and_shared_again("once stopped")
        self.server.stop()
        self.server.start()
        self.serves_again("the server restarted")
        stopped_and_shared_again("after the server's restart")
        self.app.stop()
        self.app.start()
        for other, other_port, other_title in ORIGINS:
            again = self.app.share(other_port).rstrip("/") + "/"
            assert again == self.links[other_title], f"{other} after the desktop's restart: {again}"
        assert self.serves(title), "the link does not serve after the desktop's restart"

        named = self.app.command("name", host, "tide-demo", timeout=SHARE_TIMEOUT)
        assert named.returncode == 0, f"name: {named.returncode} {named.stderr}"
        url = named.stdout.strip().rstrip("/") + "/"
        assert url == f"https://tide-demo.{DOMAIN}/", url
        self.links[title] = url
        until(f"{url} to serve", lambda: self.serves(title), RETURN_LIMIT, interval=0.5)
        if self.browser is None:
            self.browser = Browser(self.visitor, os.path.join(self.work, "browser"), self.logs,
                                   self.certificates.spki_hash("server")).start()
        heading = self.browser.evaluate(self.browser.open(url),
                                        "document.querySelector('h1').textContent")
        assert heading == title, f"the browser shows {heading!r} at {url}"
        self.server.stop()
        self.server.start()
        self.serves_again("the server restarted with a readable name")
        stopped_and_shared_again("on its readable name")

    def killed_during_mints(self):
        """kill -9 of the server while fifty links are minted one after another: after a
        restart on the same state, every link whose mint was answered is there."""
        minter = Process("minter", self.desktop.command([
            PYTHON, os.path.join(HERE, "client.py"), "mint", API, MINT_INSTALLS, MINTS]),
            clean_env(), self.logs).start(stdout=subprocess.PIPE)
        installs, minted = {}, {}
        deadline = time.monotonic() + MINT_LIMIT
        done = None
        killed = False
        while done is None:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([minter.popen.stdout], [], [], left)[0]:
                raise WaitTimeout(f"the mints did not finish: {len(minted)} answered")
            line = minter.popen.stdout.readline()
            if not line:
                raise AssertionError(f"the minting client ended: {minter.log()[-2000:]}")
            event = json.loads(line)
            if "install" in event:
                installs[event["install"][0]] = event["install"][1]
            elif "minted" in event:
                minted[event["minted"]] = event["installId"]
            else:
                done = event["done"]
            if len(minted) == KILL_AFTER_MINTS and not killed:
                self.server.process.kill9()
                killed = True
                self.server.start()
        assert done == MINTS, f"only {done} mints were answered"
        kept = set()
        for install_id, token in installs.items():
            kept |= set(client(self.desktop, "links", API, install_id, token))
        lost = set(minted) - kept
        assert not lost, f"{len(lost)} minted links lost: {sorted(lost)[:5]}"


CASES = [
    ("browser visit and wss echo", ThreeMachines.browser_visit),
    ("100 MiB down, 20 MiB up", ThreeMachines.bulk),
    ("fifty visitors at once", ThreeMachines.crowds),
    ("the edge's own answers", ThreeMachines.edge_answers),
    ("expired certificate", ThreeMachines.expired_certificate),
    ("desktop cable cut for 5 s", ThreeMachines.cable_cut),
    ("server restarted", ThreeMachines.server_restarted),
    ("names kept across restarts", ThreeMachines.names_kept),
    ("kill -9 during fifty mints", ThreeMachines.killed_during_mints),
]


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    source_dir, build_dir, artifacts = map(os.path.abspath, sys.argv[1:])
    if os.geteuid() != 0:
        print("skipped: making network namespaces needs root")
        return SKIPPED
    missing = missing_tools()
    if missing:
        print(f"skipped: missing {' '.join(missing)} (scripts/setup.sh installs them)")
        return SKIPPED
    if not namespaces_allowed():
        print("skipped: this machine does not allow network namespaces")
        return SKIPPED
    # A time-out ends the run with SIGTERM: the machines are still taken down.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("ended by SIGTERM"))
    remove_left_over()
    app_build = build_app(source_dir)
    run = ThreeMachines(build_dir, app_build, artifacts)
    failed = False
    try:
        began = time.monotonic()
        run.start()
        print(f"set-up: ok in {time.monotonic() - began:.1f} s", flush=True)
        for title, case in CASES:
            began = time.monotonic()
            try:
                case(run)
            except Exception as error:
                print(f"{title}: FAILED after {time.monotonic() - began:.1f} s", flush=True)
                traceback.print_exception(error)
                failed = True
                break
            print(f"{title}: ok in {time.monotonic() - began:.1f} s", flush=True)
    except Exception as error:
        print("set-up: FAILED", flush=True)
        traceback.print_exception(error)
        failed = True
    finally:
        run.stop()
    if failed:
        print(f"logs: {run.logs}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
