"""Headless Chromium in a machine, driven through the DevTools protocol on a pipe (no port to
reach across namespaces): open a page, wait for its load, evaluate script in it."""
import fcntl
import json
import os
import select
import subprocess
import time

from road.waiting import Process

LOAD_TIMEOUT = 60
PIPE_FDS_FROM = 10


class BrowserError(AssertionError):
    pass


def above(fd, lowest):
    moved = fcntl.fcntl(fd, fcntl.F_DUPFD, lowest)
    os.close(fd)
    return moved


class Browser:
    def __init__(self, machine, profile, log_dir, spki_hash):
        self.machine = machine
        self.profile = profile
        self.log_dir = log_dir
        self.spki_hash = spki_hash
        self.process = None
        self.next_id = 0
        self.buffer = b""
        self.events = []

    def start(self):
        to_browser, self.writer = os.pipe()
        self.reader, from_browser = os.pipe()
        # Above the descriptors the browser is to get them on, so moving them closes nothing
        # (bash, unlike sh, takes descriptor numbers of two digits).
        to_browser, from_browser = (above(fd, PIPE_FDS_FROM) for fd in (to_browser, from_browser))
        # The browser reads commands on descriptor 3 and writes answers on descriptor 4.
        shell = f'exec "$@" 3<&{to_browser} 4>&{from_browser} {to_browser}<&- {from_browser}>&-'
        args = ["bash", "-c", shell, "bash", "chromium", "--headless=new", "--no-sandbox",
                "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                f"--user-data-dir={self.profile}", "--remote-debugging-pipe",
                f"--ignore-certificate-errors-spki-list={self.spki_hash}", "about:blank"]
        self.process = Process("chromium", self.machine.command(args), dict(os.environ),
                               self.log_dir)
        log = open(self.process.log_path, "ab")
        self.process.popen = subprocess.Popen(self.process.args, stdout=log, stderr=log,
                                              stdin=subprocess.DEVNULL,
                                              pass_fds=(to_browser, from_browser))
        log.close()
        os.close(to_browser)
        os.close(from_browser)
        return self

    def stop(self):
        if self.process:
            self.process.stop()
        for fd in (self.writer, self.reader):
            try:
                os.close(fd)
            except OSError:
                pass
        self.process = None

    def _message(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.reader], [], [], left)[0]:
                raise BrowserError(f"no word from the browser in {timeout} s")
            data = os.read(self.reader, 1 << 20)
            if not data:
                raise BrowserError(f"the browser ended: {self.process.log()[-2000:]}")
            self.buffer += data
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None, timeout=30):
        self.next_id += 1
        command = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            command["sessionId"] = session
        os.write(self.writer, json.dumps(command).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            message = self._message(max(0.1, deadline - time.monotonic()))
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise BrowserError(f"{method}: {message['error']}")
                return message["result"]
            self.events.append(message)

    def _event(self, method, session, timeout):
        deadline = time.monotonic() + timeout
        while True:
            for event in self.events:
                if event.get("method") == method and event.get("sessionId") == session:
                    self.events.remove(event)
                    return event
            self.events.append(self._message(max(0.1, deadline - time.monotonic())))

    def open(self, url):
        """A new tab showing `url` once it has loaded; returns the tab's session."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})[
            "sessionId"]
        self.call("Page.enable", session=session)
        navigated = self.call("Page.navigate", {"url": url}, session=session)
        if navigated.get("errorText"):
            raise BrowserError(f"{url}: {navigated['errorText']}")
        self._event("Page.loadEventFired", session, LOAD_TIMEOUT)
        return session

    def evaluate(self, session, expression, timeout=30):
        """The value of `expression` in the tab, awaited when it is a promise."""
        result = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True}, session=session,
                           timeout=timeout)
        if "exceptionDetails" in result:
            raise BrowserError(f"the page's script failed: {result['exceptionDetails']}")
        return result["result"].get("value")
