"""Test hosts: network namespaces on one bridge, each with its own address.

A Hosts value builds, for one test process, a bridge in this namespace and
`count` namespaces, each joined to the bridge by a veth pair and holding one
private address of a /24 network of its own (10.231.N.0/24, N held against
the other test processes by a lock file, as the harness holds ports). The
bridge takes the address .254, so this process reaches every host; host i
(1-based) has the address .i. Nodes run inside their host's namespace
(`ip netns exec`), on the same ports on every host, as an operator would
deploy them.

With a round trip or a loss given, the hosts are also joined by user-space
switches, and their addresses (those the nodes use among themselves) are on
those, so that every path between two hosts is slow and lossy: each host's
tap device belongs to a switch of its own (vde_switch, run inside the
host's namespace), and a wirefilter joins each host's switch to a central
switch. The bridge then carries only this process's JSON-RPC calls, to each
host's second address (10.232.N.i, `rpc_address`), at full speed.
A packet between two hosts crosses two wirefilters, each adding a quarter of
the round trip in each direction and losing its share of the packets (so a
packet on its way from one host to another is lost with the given chance).
The switches and wirefilters read their consoles from pipes of this process:
when it ends, however it ends, they end too, taking their taps and sockets
with them.

Partitions are nftables rules inside the namespaces: each side drops every
packet from and to the other side's addresses, so a cut connection neither
fails nor moves, as with a pulled cable; heal() removes the rules.

Everything made carries the process's unique prefix and is removed when the
`with` block ends, whatever ends it, and at exit; a new Hosts first sweeps
what a killed test process left behind (names of processes that no longer
run). skip_reason() names what the machine lacks (root, ip, nft; the vde
tools for slow links), for unittest's skip.
"""

import atexit
import fcntl
import os
import re
import shutil
import subprocess
import tempfile
import time

from harness import Network

# Every name made here begins with one of these, followed by the process id.
NETNS_PREFIX = "tess-host-"
LINK_PREFIX = "tsh"
# The directories of the switches' sockets, in the temporary directory.
SWITCH_PREFIX = "tess-vde-"
# Ports every node uses on its own host.
NODE_PORT = 30303
HTTP_PORT = 8545


def skip_reason(slow_links=False):
    """Why the multi-host tests cannot run here (with slow links: those
    joined by wirefilters); None when they can."""
    if os.geteuid() != 0:
        return "network namespaces need root"
    tools = ("ip", "nft", "ss") + (("vde_switch", "wirefilter") if slow_links else ())
    for tool in tools:
        if shutil.which(tool) is None:
            return f"{tool} is missing: run scripts/install-deps.sh"
    return None


def _run(*args, check=True):
    return subprocess.run(list(args), capture_output=True, text=True, check=check, timeout=30)


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def sweep_leftovers():
    """Removes the namespaces and links of test processes that have ended."""
    names = _run("ip", "netns", "list", check=False).stdout.split()
    for name in names:
        match = re.fullmatch(re.escape(NETNS_PREFIX) + r"(\d+)-[a-z]\d+", name)
        if match and not _alive(int(match[1])):
            _run("ip", "netns", "delete", name, check=False)
    for line in _run("ip", "-o", "link", "show", check=False).stdout.splitlines():
        match = re.match(r"\d+: (" + LINK_PREFIX + r"(\d+)[a-z][a-z]\d*)[@:]", line)
        if match and not _alive(int(match[2])):
            _run("ip", "link", "delete", match[1], check=False)
    # Switches end with the process that fed their consoles; their socket
    # directories may stay when they were killed.
    temp = tempfile.gettempdir()
    for name in os.listdir(temp):
        match = re.fullmatch(re.escape(SWITCH_PREFIX) + r"(\d+)-.*", name)
        if match and not _alive(int(match[1])):
            shutil.rmtree(os.path.join(temp, name), ignore_errors=True)


_made_before = 0
_SUBNET_LOCKS = os.path.join(tempfile.gettempdir(), "tess-e2e-subnets")


def _hold_subnet():
    """A third octet N for 10.231.N.0/24 that no other test process holds;
    the lock lasts as long as the returned file stays open."""
    os.makedirs(_SUBNET_LOCKS, exist_ok=True)
    for number in range(1, 250):
        lock = open(os.path.join(_SUBNET_LOCKS, str(number)), "w")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            lock.close()
            continue
        return number, lock
    raise RuntimeError("no free test subnet")


class Hosts:
    """`count` test hosts on one bridge; see the module's text."""

    def __init__(self, count, round_trip=None, loss=0.0):
        """round_trip (seconds) and loss (a fraction of the packets on the way
        from one host to another): links through wirefilters; neither: the
        bridge."""
        sweep_leftovers()
        self.count = count
        self.round_trip, self.loss = round_trip, loss
        self._slow = round_trip is not None or loss > 0
        self._switches = []
        self._switch_dir = None
        # One letter per Hosts of this process: a namespace's links may
        # outlive its deletion for a moment, so names are never reused.
        global _made_before
        serial = "abcdefghijklmnopqrstuvwxyz"[_made_before % 26]
        _made_before += 1
        self._stem = f"{LINK_PREFIX}{os.getpid()}{serial}"
        self.subnet, self._subnet_lock = _hold_subnet()
        self.bridge = f"{self._stem}b"
        self.names = [f"{NETNS_PREFIX}{os.getpid()}-{serial}{i}" for i in range(1, count + 1)]
        self._made = False
        atexit.register(self.remove)

    def address(self, i):
        """The address of host i (1-based)."""
        return f"10.231.{self.subnet}.{i}"

    def _bridge_network(self):
        """The first three octets of the addresses on the bridge."""
        return f"10.{232 if self._slow else 231}.{self.subnet}"

    def rpc_address(self, i):
        """The address at which this process reaches host i's JSON-RPC."""
        return f"{self._bridge_network()}.{i}"

    def netns(self, i):
        return self.names[i - 1]

    def __enter__(self):
        self._made = True
        try:
            self._build()
        except BaseException:
            self.remove()
            raise
        return self

    def __exit__(self, *exc):
        self.remove()
        return False

    def _build(self):
        _run("ip", "link", "add", self.bridge, "type", "bridge")
        _run("ip", "addr", "add", f"{self._bridge_network()}.254/24", "dev", self.bridge)
        _run("ip", "link", "set", self.bridge, "up")
        for i, name in enumerate(self.names, start=1):
            outer, inner = f"{self._stem}o{i}", f"{self._stem}i{i}"
            _run("ip", "netns", "add", name)
            _run("ip", "link", "add", outer, "type", "veth", "peer", "name", inner)
            _run("ip", "link", "set", inner, "netns", name)
            _run("ip", "link", "set", outer, "master", self.bridge)
            _run("ip", "link", "set", outer, "up")
            self.exec(i, "ip", "link", "set", "lo", "up")
            self.exec(i, "ip", "addr", "add", f"{self.rpc_address(i)}/24", "dev", inner)
            self.exec(i, "ip", "link", "set", inner, "up")
        if self._slow:
            self._build_switches()

    def _start(self, *args, netns=None):
        """A switch or wirefilter reading its console from a pipe of ours."""
        command = (["ip", "netns", "exec", netns] if netns else []) + list(args)
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self._switches.append(process)
        return process

    def _switch(self, name, tap=None, netns=None):
        """A switch with its sockets under `name` (and the tap device `tap`),
        once they are there."""
        path = os.path.join(self._switch_dir, name)
        process = self._start("vde_switch", "--sock", path, *(["--tap", tap] if tap else []),
                              netns=netns)
        show = (["ip", "netns", "exec", netns] if netns else []) + ["ip", "link", "show", tap]

        def there():
            return os.path.exists(os.path.join(path, "ctl")) and (
                tap is None or subprocess.run(show, capture_output=True, timeout=30).returncode == 0)
        deadline = time.monotonic() + 10
        while not there():
            if process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"vde_switch {name} did not start")
            time.sleep(0.02)
        return path

    def _build_switches(self):
        self._switch_dir = tempfile.mkdtemp(prefix=f"{SWITCH_PREFIX}{os.getpid()}-")
        # Each of the two wirefilters on a path adds a quarter of the round
        # trip per direction, and passes a packet with the square root of
        # the path's chance.
        delay = f"{(self.round_trip or 0) * 1000 / 4:g}"
        loss = f"{(1 - (1 - self.loss) ** 0.5) * 100:.3f}"
        centre = self._switch("centre")
        for i, name in enumerate(self.names, start=1):
            tap = f"{self._stem}t{i}"
            own = self._switch(f"host{i}", tap, netns=name)
            self._start("wirefilter", "-v", f"{own}:{centre}", "-d", delay, "-l", loss)
            self.exec(i, "ip", "addr", "add", f"{self.address(i)}/24", "dev", tap)
            self.exec(i, "ip", "link", "set", tap, "up")

    def _stop_switches(self):
        for process in self._switches:
            process.stdin.close()  # a console at its end stops the program
        for process in self._switches:
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self._switches = []
        if self._switch_dir:
            shutil.rmtree(self._switch_dir, ignore_errors=True)
            self._switch_dir = None

    def remove(self):
        """Removes the namespaces (their links and rules go with them), the
        switches and the bridge; safe to call again."""
        if not self._made:
            return
        self._made = False
        self._stop_switches()
        for i, name in enumerate(self.names, start=1):
            _run("ip", "link", "delete", f"{self._stem}o{i}", check=False)  # and its peer
            _run("ip", "netns", "delete", name, check=False)
        _run("ip", "link", "delete", self.bridge, check=False)
        self._subnet_lock.close()

    def exec(self, i, *args, check=True):
        return _run("ip", "netns", "exec", self.netns(i), *args, check=check)

    # -- partitions --------------------------------------------------------

    def _drop(self, i, others):
        addresses = ", ".join(self.address(j) for j in others)
        rules = (f"table inet tess_cut {{\n"
                 f"  chain input {{ type filter hook input priority 0; ip saddr {{ {addresses} }} drop; }}\n"
                 f"  chain output {{ type filter hook output priority 0; ip daddr {{ {addresses} }} drop; }}\n"
                 f"}}\n")
        subprocess.run(["ip", "netns", "exec", self.netns(i), "nft", "-f", "-"], input=rules,
                       capture_output=True, text=True, check=True, timeout=30)

    def cut(self, i, others):
        """Host i drops every packet from and to the hosts `others`."""
        self._drop(i, others)

    def partition(self, side):
        """The hosts of `side` and the rest no longer reach each other."""
        rest = [j for j in range(1, self.count + 1) if j not in side]
        for i in side:
            self._drop(i, rest)
        for i in rest:
            self._drop(i, side)

    def heal(self):
        """Every rule that cut() and partition() made is removed."""
        for i in range(1, self.count + 1):
            self.exec(i, "nft", "delete", "table", "inet", "tess_cut", check=False)

    # -- sessions ----------------------------------------------------------

    def peers_of(self, i, port=NODE_PORT):
        """The hosts with which host i holds an established connection of the
        peer protocol (from or to `port`): the sessions of its node."""
        lines = self.exec(i, "ss", "-Htn", "state", "established").stdout.splitlines()
        prefix = f"10.231.{self.subnet}."
        peers = set()
        for line in lines:
            fields = line.split()
            local, remote = fields[-2], fields[-1]
            local_port = int(local.rsplit(":", 1)[1])
            remote_host, remote_port = remote.rsplit(":", 1)
            if port not in (local_port, int(remote_port)) or not remote_host.startswith(prefix):
                continue
            number = int(remote_host[len(prefix):])
            if 1 <= number <= self.count and number != i:
                peers.add(number)
        return peers

    def topology(self):
        """{host: sorted hosts it holds sessions with}."""
        return {i: sorted(self.peers_of(i)) for i in range(1, self.count + 1)}


def start_host_voters(net, hosts, block_time, lead, boot=1):
    """A voter on every host, each genesis naming host `boot`'s node as the
    only boot node; the boot node starts first. Returns the nodes in host
    order (node i on host i)."""
    nodes = []
    for i in range(1, hosts.count + 1):
        node = net.add_node(f"host{i}")
        node.address, node.netns = hosts.address(i), hosts.netns(i)
        node.http_address = hosts.rpc_address(i)
        node.port, node.http_port = NODE_PORT, HTTP_PORT
        node.gen_vote()
        nodes.append(node)
    net.write_genesis(nodes, block_time, lead, boot_nodes=[nodes[boot - 1]])
    nodes[boot - 1].start().wait_rpc()
    for node in nodes:
        if node is not nodes[boot - 1]:
            node.start()
    for node in nodes:
        node.wait_rpc()
    return nodes


__all__ = ["Hosts", "Network", "skip_reason", "start_host_voters", "NODE_PORT", "HTTP_PORT"]
