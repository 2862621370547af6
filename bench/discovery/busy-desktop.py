#!/usr/bin/env python3
"""The app's cost on a crowded desktop: CPU share of one core (the app's own time and its
children's, from /proc) over a window with the panel closed, and the time from a new dev server's
listen to its row, for the app that lists sockets from the kernel next to the same app on the lsof
path (the baseline), on the same fixture in the same run; then both again on the empty machine.

The fixture: PROCESSES processes holding DESCRIPTORS descriptors each, three dev servers and one
link shared through the local link service and tunnel client.

  bench/discovery/busy-desktop.py [--seconds 60] [--processes 300] [--descriptors 200]
                                  [--no-build --bin build/dev/bin]

By default it builds the optimised build (build/local) and runs its programs; --no-build skips
the build and --bin runs another build's programs (the debug build's, say).

Four windows of SECONDS each plus about 80 s of start-up and row timing: about 5.5 minutes by
default; --seconds 10 gives a rough figure in 2 minutes.
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.path.join(ROOT, "build", "local", "bin")
TARGETS = ["bench_busy_desktop", "bench_discovery_app", "skerrow-link-service",
           "skerrow-tunnel-client"]
# Start-up (install, link, tunnel client) ends with the link's log line.
STARTUP_TIMEOUT_S = 60
ROW_TRIALS = 3
ROW_TIMEOUT_S = 20
HZ = os.sysconf("SC_CLK_TCK")

# A dev server that prints its port and the monotonic time right after it listens.
DEV_SERVER = r"""
import functools, http.server, random, sys, time
for attempt in range(50):
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", random.randint(6000, 9900)),
            functools.partial(http.server.SimpleHTTPRequestHandler, directory="."))
        break
    except OSError:
        continue
print(server.server_address[1], time.monotonic(), flush=True)
http.server.SimpleHTTPRequestHandler.log_message = lambda *args: None
server.serve_forever()
"""


def build():
    subprocess.run(["flock", "/tmp/skerrow-build.lock", "sh", "-c",
                    "cmake --preset local >/dev/null && cmake --build --preset local -j2 "
                    "--target " + " ".join(TARGETS) + " >/dev/null"], cwd=ROOT, check=True)


def ticks(pid):
    """utime + stime + the reaped children's, in clock ticks; 0 once the process is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0
    return sum(int(value) for value in fields[11:15])


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                if int(stat.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(entry))
        except OSError:
            continue
    return found


def app_ticks(pid):
    """The app's own ticks, its reaped children's and those of the children still running."""
    return ticks(pid) + sum(ticks(child) for child in children(pid))


class App:
    def __init__(self, program, arguments, env):
        self.process = subprocess.Popen([program, *arguments],
                                        env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)
        self.lines = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stderr:
            with self.changed:
                self.lines.append((time.monotonic(), line))
                self.changed.notify_all()

    def wait_for(self, holds, since, timeout):
        """The monotonic time of the first log line after `since` that `holds`, or None."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for stamp, line in self.lines:
                    if stamp >= since and holds(line):
                        return stamp
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.changed.wait(left)

    def hold(self, seconds):
        """Lets `seconds` pass while the app runs; a figure taken over an app that ended during
        them would be wrong, so that ends the run."""
        try:
            code = self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return
        raise RuntimeError(f"the app ended with {code} while it was measured")

    def started(self):
        """Waits for the app's start-up to end: the link it shares is up, its tunnel client
        running."""
        if self.wait_for(lambda line: "Link for " in line, 0, STARTUP_TIMEOUT_S) is None:
            with self.changed:
                said = "".join(line for _, line in self.lines[-10:])
            raise RuntimeError(f"the app did not share its link in time:\n{said}")

    def cpu_percent(self, seconds):
        before = app_ticks(self.process.pid)
        self.hold(seconds)
        return 100.0 * (app_ticks(self.process.pid) - before) / HZ / seconds

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def site(work, name):
    path = os.path.join(work, name)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "index.html"), "w") as index:
        index.write(f"<html><title>{name}</title></html>")
    return path


def start_server(directory):
    server = subprocess.Popen([sys.executable, "-c", DEV_SERVER], cwd=directory,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    port, listened = server.stdout.readline().split()
    return server, int(port), float(listened)


def row_latencies(app, work):
    """Seconds from a new server's listen to the log line that lists its row, and from its end
    to the one that no longer does."""
    appeared, gone = [], []
    for trial in range(ROW_TRIALS):
        # A random phase against the scan's 2 s tick.
        app.hold(random.uniform(0.5, 2.5))
        server, port, listened = start_server(site(work, f"fresh{trial}"))
        row = f"({port})"
        seen = app.wait_for(lambda line: row in line, listened, ROW_TIMEOUT_S)
        appeared.append(None if seen is None else seen - listened)
        app.hold(random.uniform(0.5, 2.5))
        ended = time.monotonic()
        server.kill()
        server.wait()
        seen = app.wait_for(lambda line: "Local apps:" in line and row not in line, ended,
                            ROW_TIMEOUT_S)
        gone.append(None if seen is None else seen - ended)
    return appeared, gone


def measure(program, arguments, env, seconds, work):
    app = App(program, arguments, env)
    try:
        app.started()
        cpu = app.cpu_percent(seconds)
        appeared, gone = row_latencies(app, work)
    finally:
        app.stop()
    return cpu, appeared, gone


def describe(latencies):
    if any(value is None for value in latencies):
        return "missed"
    return f"{1000 * sum(latencies) / len(latencies):.0f} / {1000 * max(latencies):.0f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--processes", type=int, default=300)
    parser.add_argument("--descriptors", type=int, default=200)
    parser.add_argument("--no-build", action="store_true")
    # Another build's programs (with --no-build), such as the debug build's.
    parser.add_argument("--bin", default=BIN)
    # Only a party to the run, not measured: any build of it does.
    parser.add_argument("--link-service")
    options = parser.parse_args()
    if not options.no_build:
        build()
    bin_dir = options.bin
    link_service = options.link_service or os.path.join(bin_dir, "skerrow-link-service")

    work = tempfile.mkdtemp(prefix="skerrow-busy-")
    home = os.path.join(work, "home")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/.local/share",
               XDG_CONFIG_HOME=f"{home}/.config", XDG_STATE_HOME=f"{home}/.local/state",
               XDG_CACHE_HOME=f"{home}/.cache", XDG_RUNTIME_DIR=f"{work}/runtime",
               QT_QPA_PLATFORM="offscreen", QT_FORCE_STDERR_LOGGING="1")
    for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"):
        os.makedirs(env[key], exist_ok=True)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    env.pop("WAYLAND_DISPLAY", None)

    background = []
    try:
        background.append(subprocess.Popen([link_service, "--ephemeral"], env=env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        servers = [start_server(site(work, f"site{index}")) for index in range(3)]
        background.extend(server for server, _, _ in servers)
        shared = ["--share", str(servers[0][1])]
        busy = subprocess.Popen([os.path.join(bin_dir, "bench_busy_desktop"),
                                 str(options.processes), str(options.descriptors)],
                                stdout=subprocess.PIPE, text=True)
        background.append(busy)
        busy.stdout.readline()

        figures = {}
        for machine in ("busy", "empty"):
            if machine == "empty":
                busy.send_signal(signal.SIGTERM)
                busy.wait()
            for variant, arguments in (("kernel", shared), ("lsof", ["--tools", *shared])):
                figures[(machine, variant)] = measure(
                    os.path.join(bin_dir, "bench_discovery_app"), arguments, env,
                    options.seconds, work)

        print(f"discovery on a desktop of {options.processes} x {options.descriptors} descriptors, "
              f"3 dev servers, 1 shared link; {options.seconds:.0f} s windows, panel closed")
        print(f"{'machine':8} {'variant':8} {'CPU % of a core':>16} {'row in, ms mean / max':>22} "
              f"{'row out, ms mean / max':>23}")
        for (machine, variant), (cpu, appeared, gone) in figures.items():
            print(f"{machine:8} {variant:8} {cpu:16.2f} {describe(appeared):>22} "
                  f"{describe(gone):>23}")
        for machine in ("busy", "empty"):
            kernel = figures[(machine, "kernel")][0]
            lsof = figures[(machine, "lsof")][0]
            ratio = f"{lsof / kernel:.1f}x" if kernel > 0 else "-"
            print(f"{machine}: lsof path / kernel path CPU = {ratio}")
        print("goals: busy <= 1 %, empty <= 0.3 %, a row in and out within 2500 ms")
    finally:
        # A quit leaves the tunnel client running, for the links to outlive the app; the run's
        # last one is the benchmark's to stop.
        try:
            with open(os.path.join(env["XDG_DATA_HOME"], "skerrow", "cloudflared.pid")) as pid:
                os.kill(int(pid.read().strip()), signal.SIGTERM)
        except (OSError, ValueError):
            pass
        for process in background:
            process.send_signal(signal.SIGTERM)
        for process in background:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
