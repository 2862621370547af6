"""Three machines on one: a network namespace each for the server, the desktop and the visitor,
joined by a bridge in a fourth (the switch), on addresses that exist only inside them.

Each machine also has its own view of a few files under /etc (resolver, hosts, trust store):
every command runs in a private mount namespace that bind-mounts them, so nothing under the
real /etc changes."""
import os
import re
import signal
import subprocess

from road.waiting import pid_alive, until

SUBNET_PREFIX = 24
ADDRESSES = {"server": "10.251.0.1", "desktop": "10.251.0.2", "visitor": "10.251.0.3"}
# What a machine sees at these paths comes from its own folder of the same layout.
PRIVATE_FILES = ("resolv.conf", "hosts", "ssl/certs")
# glibc's resolver gives up quickly when the name server cannot be reached (the cut link).
RESOLV_CONF = "nameserver {server}\noptions timeout:1 attempts:2\n"
HOSTS = "127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n"
SYSTEM_CERTS = "/etc/ssl/certs"
BUNDLE = "ca-certificates.crt"
TAG = "skn"
LEFT_OVER = re.compile(TAG + r"(\d+)-([a-z0-9]+)")

# Binds the machine's own files over the system's, then runs the command. `ip netns exec`
# already gives the command a mount namespace of its own, so the binds stay inside it.
ENTER = ('for f in ' + ' '.join(PRIVATE_FILES) + '; do '
         '[ -e "$0/$f" ] && mount --bind "$0/$f" "/etc/$f" || exit 125; done; exec "$@"')


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=30,
                          **kwargs)


class Machine:
    def __init__(self, role, namespace, files, address=None):
        self.role = role
        self.namespace = namespace
        self.address = address
        self.files = files

    def command(self, args):
        """`args` run inside this machine."""
        return ["ip", "netns", "exec", self.namespace, "sh", "-c", ENTER, self.files,
                *[str(a) for a in args]]

    def pids(self):
        result = subprocess.run(["ip", "netns", "pids", self.namespace], capture_output=True,
                                text=True, timeout=10)
        return [int(p) for p in result.stdout.split()]


def remove_left_over():
    """Removes the machines of earlier runs that ended without cleaning up (killed on a
    time-out): namespaces named after a process that no longer runs."""
    listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True, timeout=10)
    for line in listed.stdout.splitlines():
        name = line.split()[0] if line.split() else ""
        match = LEFT_OVER.fullmatch(name)
        if not match or pid_alive(int(match.group(1))):
            continue
        left = Machine("left-over", name, None)
        for pid in left.pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        subprocess.run(["ip", "netns", "del", name], capture_output=True, timeout=30)


class Network:
    """Made by `start`, removed by `stop` (also after a failed start)."""

    def __init__(self, work, trusted_ca, addresses=None):
        """`addresses`: each machine's role and address; the three machines by default. The
        "server" resolves names for all of them."""
        addresses = addresses or ADDRESSES
        tag = f"{TAG}{os.getpid()}"
        self.switch = f"{tag}-switch"
        self.work = work
        self.trusted_ca = trusted_ca
        self.machines = {role: Machine(role, f"{tag}-{role}", os.path.join(work, "etc", role),
                                       address)
                         for role, address in addresses.items()}
        # The switch's end of each machine's cable, numbered in the machines' order.
        self.ports = {role: f"{tag}p{i}" for i, role in enumerate(addresses)}
        self.made = []

    def __getitem__(self, role):
        return self.machines[role]

    def start(self):
        run(["ip", "netns", "add", self.switch])
        self.made.append(self.switch)
        self._in(self.switch, "ip", "link", "add", "br0", "type", "bridge")
        self._in(self.switch, "ip", "link", "set", "br0", "up")
        for role, machine in self.machines.items():
            run(["ip", "netns", "add", machine.namespace])
            self.made.append(machine.namespace)
            port = self.ports[role]
            run(["ip", "link", "add", "eth0", "netns", machine.namespace, "type", "veth",
                 "peer", "name", port, "netns", self.switch])
            self._in(self.switch, "ip", "link", "set", port, "master", "br0", "up")
            self._in(machine.namespace, "ip", "link", "set", "lo", "up")
            self._in(machine.namespace, "ip", "addr", "add",
                     f"{machine.address}/{SUBNET_PREFIX}", "dev", "eth0")
            self._in(machine.namespace, "ip", "link", "set", "eth0", "up")
            self._write_files(machine)
        return self

    def _in(self, namespace, *args):
        run(["ip", "netns", "exec", namespace, *args])

    def _write_files(self, machine):
        root = machine.files
        os.makedirs(os.path.join(root, "ssl"), exist_ok=True)
        with open(os.path.join(root, "resolv.conf"), "w") as f:
            f.write(RESOLV_CONF.format(server=self.machines["server"].address))
        with open(os.path.join(root, "hosts"), "w") as f:
            f.write(HOSTS)
        self._trust_store(os.path.join(root, "ssl", "certs"))

    def _trust_store(self, certs):
        """The system's trust store with the test authority added, as an administrator adds a
        company's authority: its file, its hash link and its place in the bundle."""
        if os.path.isdir(SYSTEM_CERTS):
            run(["cp", "-a", f"{SYSTEM_CERTS}/.", certs])
        else:
            os.makedirs(certs)
        with open(self.trusted_ca) as f:
            authority = f.read()
        with open(os.path.join(certs, "skerrow-netns-test-ca.pem"), "w") as f:
            f.write(authority)
        bundle = os.path.join(certs, BUNDLE)
        existing = ""
        if os.path.exists(bundle):
            with open(bundle) as f:
                existing = f.read()
            os.remove(bundle)
        with open(bundle, "w") as f:
            f.write(existing + authority)
        run(["openssl", "rehash", certs])

    def cable(self, role, up):
        """Plugs the machine's cable into the switch, or pulls it out."""
        self._in(self.switch, "ip", "link", "set", self.ports[role], "up" if up else "down")

    def stop(self):
        """Ends whatever still runs inside the machines (all of it started by this run), then
        removes the namespaces; their veth pairs go with them."""
        for machine in self.machines.values():
            if machine.namespace not in self.made:
                continue
            for pid in machine.pids():
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            for pid in machine.pids():
                until(f"process {pid} to end", lambda p=pid: not pid_alive(p), 10)
        for namespace in reversed(self.made):
            subprocess.run(["ip", "netns", "del", namespace], capture_output=True, timeout=30)
        self.made.clear()
