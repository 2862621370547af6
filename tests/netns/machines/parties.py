"""The processes of the three machines: the link service and its name server on the server,
the session bus, the web apps and the app on the desktop, and the clients that run in any."""
import json
import os
import select
import shutil
import subprocess

from road.waiting import Process, until

from .certificates import DOMAIN

PYTHON = "/usr/bin/python3"
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HTTPS_PORT, HTTP_PORT, TUNNEL_PORT = 443, 80, 7844
API = f"https://api.{DOMAIN}"
# Anything the harness's own environment says about trust stays out of the machines.
SCRUBBED = ("SSL_CERT_FILE", "SSL_CERT_DIR", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY",
            "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR")
# A share waits up to a minute for its link to answer; the rest is the app's start and mint.
SHARE_TIMEOUT = 150
CLIENT_TIMEOUT = 300


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in SCRUBBED}
    env.update(extra)
    return env


def started(process, what, timeout=15):
    """Waits for the first line of a party that announces itself on standard output."""
    pipe = process.popen.stdout
    line = pipe.readline() if select.select([pipe], [], [], timeout)[0] else b""
    if not line.strip():
        raise RuntimeError(f"{what} did not start: {process.log()[-2000:]}")
    return line.decode().strip()


def client(machine, *args, timeout=CLIENT_TIMEOUT):
    """Runs client.py inside `machine` and returns what it printed, parsed."""
    result = subprocess.run(machine.command([PYTHON, os.path.join(HERE, "client.py"), *args]),
                            env=clean_env(), capture_output=True, text=True, timeout=timeout)
    if result.returncode != 0:
        raise AssertionError(f"client.py {args[0]} failed: {result.stderr[-2000:]}")
    return json.loads(result.stdout.splitlines()[-1])


class NameServer:
    def __init__(self, machine, log_dir):
        self.process = Process("dns", machine.command(
            [PYTHON, os.path.join(HERE, "dns_answerer.py"), DOMAIN, machine.address]),
            clean_env(), log_dir)

    def start(self):
        self.process.start(stdout=subprocess.PIPE)
        started(self.process, "the name server")
        return self

    def stop(self):
        self.process.stop()


class LinkServer:
    """The link service's public face for the domain, with its state in one file."""

    def __init__(self, machine, build_dir, work, log_dir, certificate):
        self.machine = machine
        self.binary = os.path.join(build_dir, "bin", "skerrow-link-service")
        self.state = os.path.join(work, "server", "state.db")
        os.makedirs(os.path.dirname(self.state), exist_ok=True)
        # The files the service reads; a test swaps what is in them and reloads.
        self.certificate = os.path.join(work, "server", "tls.pem")
        self.key = os.path.join(work, "server", "tls.key")
        self.install(certificate)
        self.log_dir = log_dir
        self.process = None
        self.starts = 0

    def install(self, pair):
        """Puts a certificate and its key where the service reads them."""
        shutil.copyfile(pair[0], self.certificate)
        shutil.copyfile(pair[1], self.key)

    def start(self):
        self.starts += 1
        self.process = Process(f"link-service-{self.starts}", self.machine.command([
            self.binary, "--domain", DOMAIN, "--tls-cert", self.certificate, "--tls-key",
            self.key, "--https-port", HTTPS_PORT, "--http-port", HTTP_PORT, "--tunnel-port",
            TUNNEL_PORT, "--state", self.state]), clean_env(), self.log_dir)
        self.process.start(stdout=subprocess.PIPE)
        started(self.process, "the link service")
        return self

    def log(self):
        return "".join(Process(f"link-service-{n}", [], None, self.log_dir).log()
                       for n in range(1, self.starts + 1))

    def stop(self):
        if self.process:
            return self.process.stop()
        return None


class Origin:
    """A developer's web app, started from its project folder."""

    def __init__(self, machine, work, log_dir, project, port, title, download):
        self.port = port
        self.title = title
        folder = os.path.join(work, "projects", project)
        os.makedirs(folder, exist_ok=True)
        self.process = Process(f"origin-{project}", machine.command(
            [PYTHON, os.path.join(HERE, "origin.py"), "--port", port, "--title", title,
             "--download", download]), clean_env(), log_dir, cwd=folder)

    def start(self):
        self.process.start(stdout=subprocess.PIPE)
        started(self.process, f"the web app on port {self.port}")
        return self

    def stop(self):
        self.process.stop()


class DesktopApp:
    """The app built for the service, with a private home, its own session bus and an
    offscreen display, used from the shell as `skerrow share PORT`."""

    def __init__(self, machine, app_build, work, log_dir):
        self.machine = machine
        self.binary = os.path.join(app_build, "bin", "skerrow")
        self.home = os.path.join(work, "desktop-home")
        runtime = os.path.join(work, "desktop-runtime")
        for folder in (self.home, runtime):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        self.support = os.path.join(self.home, ".local", "share", "skerrow")
        self.env = clean_env(
            HOME=self.home,
            XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
            XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
            XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
            XDG_STATE_HOME=os.path.join(self.home, ".local", "state"),
            XDG_RUNTIME_DIR=runtime,
            QT_QPA_PLATFORM="offscreen",
            DBUS_SESSION_BUS_ADDRESS=f"unix:path={os.path.join(runtime, 'bus')}",
            # No system bus: the app must not see the machine's sessions.
            DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={os.path.join(work, 'no-system-bus')}")
        self.log_dir = log_dir
        self.bus = Process("session-bus", machine.command(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1",
             f"--address={self.env['DBUS_SESSION_BUS_ADDRESS']}"]), self.env, log_dir)
        self.process = Process("skerrow", machine.command([self.binary]), self.env, log_dir)

    def start(self):
        self.bus.start(stdout=subprocess.PIPE)
        started(self.bus, "the session bus")
        self.process.start()
        until("the app to answer on its bus", lambda: self.command("list").returncode == 0, 30,
              interval=0.3)
        return self

    def command(self, *args, timeout=30):
        return subprocess.run(self.machine.command([self.binary, *args]), env=self.env,
                              capture_output=True, text=True, timeout=timeout)

    def share(self, port):
        """The URL `skerrow share PORT` prints, once the app is set up and has found the web
        app on PORT."""
        not_yet = {4: "no app on the port yet", 5: "not set up yet"}

        def attempt():
            result = self.command("share", port, timeout=SHARE_TIMEOUT)
            if result.returncode in not_yet:
                return None
            assert result.returncode == 0, f"share {port}: {result.returncode} {result.stderr}"
            return result.stdout.strip()

        return until(f"skerrow share {port}", attempt, SHARE_TIMEOUT, interval=0.5)

    def install(self):
        with open(os.path.join(self.support, "install.json")) as f:
            return json.load(f)

    def tunnel_log(self):
        try:
            with open(os.path.join(self.support, "cloudflared.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        self.process.stop(timeout=10)
        self.bus.stop()
        # The tunnel client's log lives in the app's support folder, which the run removes.
        log = os.path.join(self.support, "cloudflared.log")
        if os.path.exists(log):
            shutil.copyfile(log, os.path.join(self.log_dir, "app-cloudflared.log"))
