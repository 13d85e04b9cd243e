"""Harness for the end-to-end tests: real node processes on loopback.

A Network owns temporary data directories and the node processes started in
them; leaving its `with` block (normally, by an exception or a failed
assertion) kills every process it started. Each child also gets SIGKILL from
the kernel when the test process itself dies (ctest time-out), so no node
outlives its test.

Everything waits for a condition with a deadline (wait_until); nothing sleeps
for a fixed time to let something happen.
"""

import ctypes
import datetime
import functools
import fcntl
import json
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.request

import wire

# The binary under test: the build passes it in the environment.
BINARY = os.environ.get("TESSIVORA_BIN", "")

# Slower machines and the sanitizer build get more time for every deadline.
TIME_SCALE = float(os.environ.get("TESSIVORA_E2E_TIME_SCALE", "1"))
# The slot length of the test chains: 1 s, or 2 s for a slowed-down build,
# where a slot of 1 s leaves too little room for a proposal.
BLOCK_TIME = 1 if TIME_SCALE <= 1 else 2

# A node's log line for a block it proposed: the height and the first hex
# digits of the block hash.
PROPOSED = re.compile(r"🔨 proposed new block, height: (\d+),.*#([0-9a-f]+)…")
# The severity letter and time stamp that open a node's log line.
LINE_TIME = re.compile(r"^[IWE](\d{8}) (\d\d:\d\d:\d\d\.\d{6})")

# The head of a log line: its local date and time, then the fraction of the second.
GLOG_STAMP = re.compile(r"[IWEF](\d{8} \d\d:\d\d:\d\d)(\.\d+) ")

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL("libc.so.6", use_errno=True)


def _die_with_parent(data_limit=None, open_files=None):
    # Runs in the child between fork and exec.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)
    if data_limit is not None:
        resource.setrlimit(resource.RLIMIT_DATA, (data_limit, data_limit))
    if open_files is not None:
        resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))


# Debian's libfaketime, the variant for threaded programs.
FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"


def faketime_env(offset):
    """The environment of a node whose wall clock is `offset` seconds off
    (None: this process's own environment). Only the wall clock moves: the
    monotonic clock the node measures waits with stays true."""
    if offset is None:
        return None
    if not os.path.exists(FAKETIME_LIBRARY):
        raise AssertionError(f"{FAKETIME_LIBRARY} is missing: install Debian's faketime package")
    env = dict(os.environ)
    env.update(LD_PRELOAD=FAKETIME_LIBRARY, FAKETIME=f"{offset:+g}", FAKETIME_DONT_FAKE_MONOTONIC="1")
    return env


def scaled(seconds):
    return seconds * TIME_SCALE


def line_time(line):
    """The wall-clock time (seconds since the epoch) a node's log line is
    stamped with; None for a line without a stamp."""
    match = LINE_TIME.match(line)
    if not match:
        return None
    stamp = datetime.datetime.strptime(match[1] + " " + match[2], "%Y%m%d %H:%M:%S.%f")
    return stamp.timestamp()


def wait_until(condition, timeout, what, interval=0.05):
    """Polls condition() until it gives a true value, which is returned;
    raises AssertionError naming `what` after `timeout` seconds."""
    deadline = time.monotonic() + scaled(timeout)
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except (OSError, ValueError, RpcError) as error:  # node not up yet
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise AssertionError(f"timed out after {scaled(timeout):.0f} s waiting for {what}{detail}")
        time.sleep(interval)


_handed_out = set()
# Ports held for this process's nodes against the other test processes that
# ctest runs at the same time: a port is handed out only with an exclusive
# lock on its file here, which the process keeps until it ends (the kernel
# drops the lock then, also when the process is killed).
_PORT_LOCKS = os.path.join(tempfile.gettempdir(), "tess-e2e-ports")
_held_locks = []


def _hold_port(port):
    """True when this process now holds the port against other processes."""
    os.makedirs(_PORT_LOCKS, exist_ok=True)
    lock = open(os.path.join(_PORT_LOCKS, str(port)), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        lock.close()
        return False
    _held_locks.append(lock)
    return True


def free_port():
    """A port number free for both TCP and UDP on every address (the node
    binds both on the same number), not handed out before by this process,
    nor held by another test process."""
    for _ in range(200):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp:
            tcp.bind(("0.0.0.0", 0))
            port = tcp.getsockname()[1]
            if port in _handed_out or not _hold_port(port):
                continue
            try:
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
                    udp.bind(("0.0.0.0", port))
            except OSError:
                continue
        _handed_out.add(port)
        return port
    raise RuntimeError("no free port found")


def run_binary(args, env=None, timeout=30):
    """Runs the binary to completion: (status, stdout, stderr)."""
    done = subprocess.run([BINARY] + args, capture_output=True, text=True, env=env,
                          timeout=scaled(timeout), preexec_fn=_die_with_parent)
    return done.returncode, done.stdout, done.stderr


def parse_genvote(stdout):
    """The "allocVotes" entry (a dict of one member) and the address line."""
    body, _, rest = stdout.rpartition("\n}\n")
    entry = json.loads(body + "\n}\n")
    enode = rest.strip()
    return entry, enode


class RpcError(Exception):
    pass


class Node:
    """One node process with its data directory, ports and log file."""

    def __init__(self, root, name, db="leveldb", http=True, clock_offset=None, data_limit=None):
        self.name = name
        self.data_dir = os.path.join(root, name)
        os.makedirs(self.data_dir, exist_ok=True)
        self.port = free_port()  # TCP and UDP
        self.http_port = free_port()
        self.db = db
        self.http = http
        self.clock_offset = clock_offset  # seconds, under libfaketime; None: the real clock
        # Bytes of heap and private mappings the process may hold (its
        # RLIMIT_DATA, as `prlimit --data`); None: no limit of its own.
        self.data_limit = data_limit
        # Descriptors the process may open (its RLIMIT_NOFILE, which sets
        # its JSON-RPC connection cap); None: the test's own.
        self.open_files = None
        self.log_path = os.path.join(root, name + ".log")
        # Where the node is reached (its peers' boot-node text, JSON-RPC),
        # the address of its JSON-RPC when another (None: `address`), and
        # the network namespace it runs in (None: this process's own).
        self.address = "127.0.0.1"
        self.http_address = None
        self.netns = None
        self.process = None
        self.public_key = None
        self.vote = None
        self._log_file = None
        self._log_offset = 0

    # -- identity ----------------------------------------------------------

    def gen_vote(self):
        """Runs genVote in the node's directory; keeps the vote entry."""
        status, out, err = run_binary(["--genVote", "--dataDir", self.data_dir])
        if status != 0:
            raise AssertionError(f"genVote failed ({status}): {err}")
        self.vote, _ = parse_genvote(out)
        self.public_key = next(iter(self.vote))
        return self.vote

    @property
    def rpc_address(self):
        return self.http_address or self.address

    @property
    def enode(self):
        return f"enode://{self.public_key[2:]}@{self.address}:{self.port}"

    # -- process -----------------------------------------------------------

    def start(self):
        args = [BINARY, "--dataDir", self.data_dir, "--tcpPort", str(self.port),
                "--udpPort", str(self.port), "--db", self.db]
        if self.http:
            args += ["--http", "--httpAddr", self.rpc_address, "--httpPort", str(self.http_port)]
        if self.netns is not None:
            args = ["ip", "netns", "exec", self.netns] + args
        self._log_file = open(self.log_path, "ab")
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self._log_file,
                                        stderr=subprocess.STDOUT,
                                        preexec_fn=functools.partial(_die_with_parent, self.data_limit,
                                                                     self.open_files),
                                        env=faketime_env(self.clock_offset))
        return self

    def kill(self):
        """SIGKILL and reap; nothing when not running."""
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()
        if self._log_file is not None:
            self._log_file.close()
            self._log_file = None

    def running(self):
        return self.process is not None and self.process.poll() is None

    def pid(self):
        return self.process.pid

    def data_dir_bytes(self):
        """The bytes of every file in the data directory."""
        return sum(os.path.getsize(os.path.join(folder, name))
                   for folder, _, names in os.walk(self.data_dir) for name in names)

    # -- log ---------------------------------------------------------------

    def log_text(self):
        with open(self.log_path, "rb") as log:
            return log.read().decode("utf-8", errors="replace")

    def wait_log(self, needle, timeout, start=0):
        """Waits until the log holds `needle` (a plain text) at or after
        character offset `start`; returns the offset just past it."""
        def found():
            text = self.log_text()
            at = text.find(needle, start)
            return at + len(needle) if at >= 0 else None
        return wait_until(lambda: self._alive_or_fail() and found(), timeout,
                          f"{self.name} to log {needle!r}")

    def _alive_or_fail(self):
        if not self.running():
            raise AssertionError(f"{self.name} exited with status {self.process.returncode}; "
                                 f"log tail:\n{self.log_text()[-3000:]}")
        return True

    # -- JSON-RPC ----------------------------------------------------------

    def rpc(self, method, params=None, timeout=5):
        body = json.dumps({"jsonrpc": "2.0", "method": method,
                           "params": [] if params is None else params, "id": 1}).encode()
        request = urllib.request.Request(f"http://{self.rpc_address}:{self.http_port}/", data=body,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=scaled(timeout)) as answer:
            reply = json.loads(answer.read())
        if "error" in reply:
            raise RpcError(f"{method}: {reply['error']}")
        return reply["result"]

    def syncing(self):
        return self.rpc("kyt_syncing")

    def height(self):
        return self.syncing()["currentBlockHeight"]

    def status(self):
        return self.syncing()["status"]

    def blocks_at(self, height):
        """Every block stored at a height (possibly none)."""
        return self.rpc("kyt_getBlocksByHeight", [height]) or []

    def hashes_at(self, height):
        return sorted(block["header"]["hash"] for block in self.blocks_at(height))

    def wait_height(self, height, timeout):
        self._alive_or_fail()
        return wait_until(lambda: self._alive_or_fail() and self.height() >= height, timeout,
                          f"{self.name} to reach height {height}")

    def wait_rpc(self, timeout=20):
        return wait_until(lambda: self._alive_or_fail() and self.syncing(), timeout,
                          f"{self.name} to answer JSON-RPC")


class Network:
    """Temporary directories and nodes, cleaned up on exit."""

    def __init__(self, prefix):
        self.root = tempfile.mkdtemp(prefix=f"tess-e2e-{prefix}-")
        self.nodes = []

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        self.close(failed=kind is not None)
        return False

    def close(self, failed=False):
        """Kills every node; on failure shows the end of each log first.
        TESSIVORA_E2E_KEEP=1 keeps the directories of a failed run."""
        for node in self.nodes:
            node.kill()
        if failed:
            self.dump_logs()
        if not failed or not os.environ.get("TESSIVORA_E2E_KEEP"):
            shutil.rmtree(self.root, ignore_errors=True)

    def dump_logs(self):
        for node in self.nodes:
            try:
                tail = node.log_text()[-4000:]
            except OSError:
                continue
            print(f"----- {node.name} log tail -----\n{tail}", flush=True)

    def add_node(self, name, **options):
        node = Node(self.root, name, **options)
        self.nodes.append(node)
        return node

    def write_genesis(self, voters, block_time, start_in, boot_nodes=(), targets=None):
        """Writes one genesis file holding every voter's vote into the data
        directory of each node of `targets` (default: every node). The chain
        starts `start_in` seconds from now, on every build: the lead is for
        the nodes' start (a few tenths of a second, also sanitized), not
        for their work, so the time scale leaves it. Returns the genesis
        timestamp."""
        timestamp = int(time.time() + start_in)
        votes = {}
        for voter in voters:
            votes.update(voter.vote)
        genesis = {
            "config": {"chainId": 1, "blockTime": block_time},
            "timestamp": hex(timestamp),
            "extraData": "0x" + os.urandom(8).hex(),
            "parentHash": "0x" + "00" * 32,
            "allocVotes": votes,
            "bootNodes": [node.enode for node in boot_nodes],
        }
        for node in (self.nodes if targets is None else targets):
            with open(os.path.join(node.data_dir, "genesis.json"), "w") as out:
                json.dump(genesis, out, indent=2)
        return timestamp


def cpu_seconds(pid):
    """The CPU time (user and system) a process has used so far, its ended
    threads' included, to the nanosecond: the kernel's CPU clock of the
    process (the clock id clock_getcpuclockid gives), where /proc/PID/stat
    counts clock ticks of 10 ms."""
    return time.clock_gettime(((~pid) << 3) | 2)


def resident_bytes(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


class BackgroundSampler:
    """Calls sample() every `interval` seconds in a background thread while
    its `with` block runs, until sample() returns False."""

    def __init__(self, interval):
        self.interval = interval
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        return False

    def _run(self):
        while not self._stop.is_set() and self.sample() is not False:
            time.sleep(self.interval)

    def sample(self):
        raise NotImplementedError


class PeakResident(BackgroundSampler):
    """Samples a process's resident memory in the background while its
    `with` block runs; `baseline` is the first sample, `peak` the largest
    (sampling stops when the process is gone)."""

    def __init__(self, pid, interval=0.02):
        super().__init__(interval)
        self.pid = pid
        self.baseline = self.peak = resident_bytes(pid)

    def sample(self):
        try:
            self.peak = max(self.peak, resident_bytes(self.pid))
        except (OSError, AssertionError):
            return False
        return True

    def growth(self):
        return self.peak - self.baseline


def chain_of(node, top):
    """{height: sorted hashes} for heights 2..top on a node."""
    return {height: node.hashes_at(height) for height in range(2, top + 1)}


def start_voters(net, count, block_time, lead, held_voters=(), **options):
    """`count` nodes, every one a genesis voter, the first the boot node of
    all; the chain starts `lead` seconds after the genesis file is written.
    `held_voters` (HeldVoter) are genesis voters too, whose nodes never run.
    The options are every node's (Node's keywords)."""
    nodes = [net.add_node(f"node{i}", **options) for i in range(1, count + 1)]
    for node in nodes:
        node.gen_vote()
    net.write_genesis(nodes + list(held_voters), block_time, lead, boot_nodes=nodes[:1])
    start_boot_first(nodes)
    return nodes


def start_boot_first(nodes):
    """Starts the nodes, the first (their boot node) answering before the
    others start, so that every first ping finds it listening."""
    nodes[0].start().wait_rpc()
    for node in nodes[1:]:
        node.start()


def wait_all(nodes, height, timeout, status="synced"):
    """Every node at `height` or above and reporting `status`."""
    def ready():
        for node in nodes:
            node._alive_or_fail()
            state = node.syncing()
            if state["status"] != status or state["currentBlockHeight"] < height:
                return False
        return True
    wait_until(ready, timeout, f"{[n.name for n in nodes]} to be {status} at height {height}",
               interval=0.2)


def heights_holding(node, kind, item_hash, top=None):
    """The heights (2 to `top`, default the node's height) of the blocks on
    `node` that hold the item of that kind ("votes", "transactions",
    "punishes") and "0x" hex hash, once per block that holds it."""
    top = node.height() if top is None else top
    return [height for height in range(2, top + 1) for block in node.blocks_at(height)
            for item in block[kind] or [] if item["hash"] == item_hash]


def find_transaction(node, tx_hash, top):
    """The heights (2..top) of the blocks on `node` that hold the transaction."""
    return heights_holding(node, "transactions", tx_hash, top)


def dump_logs_on_failure(test_method):
    """For tests whose network lives in the class (self.net): prints the
    nodes' log tails when the test fails."""
    @functools.wraps(test_method)
    def run(self, *args, **kwargs):
        try:
            return test_method(self, *args, **kwargs)
        except BaseException:
            self.net.dump_logs()
            raise
    return run


def count_in_logs(nodes, needles, texts=None):
    """{node name: number of lines holding any of the texts}, in each
    node's whole log or in texts[node name]."""
    def lines(node):
        return (node.log_text() if texts is None else texts[node.name]).splitlines()
    return {node.name: sum(1 for line in lines(node) if any(needle in line for needle in needles))
            for node in nodes}


def stored_hashes(node):
    """Every block hash a node holds, heights 1..its height."""
    return {block["header"]["hash"] for height in range(1, node.height() + 1)
            for block in node.blocks_at(height)}


def wait_same_chain(nodes, top, timeout, lost=()):
    """Every node holds the same blocks at every height 2..top, leaving out
    the hashes of `lost`: blocks a node stored and was killed before it
    could send them, which its peers may never receive."""
    differing = []

    def held(node, height):
        return [block_hash for block_hash in node.hashes_at(height) if block_hash not in lost]

    def same():
        differing[:] = [(height, {node.name: held(node, height) for node in nodes})
                        for height in range(2, top + 1)
                        if len({tuple(held(node, height)) for node in nodes}) != 1]
        return not differing
    try:
        wait_until(same, timeout, f"{[n.name for n in nodes]} to hold the same blocks up to {top}",
                   interval=0.5)
    except AssertionError as error:
        raise AssertionError(f"{error}; differing: {differing[:3]}") from None


def restart(node, down):
    """SIGKILL, `down` seconds off (the scenario's pause), started again on
    the same data directory; returns the log offset of the new run."""
    node.kill()
    time.sleep(scaled(down))
    mark = len(node.log_text())
    node.start()
    return mark


class StatusRecorder(BackgroundSampler):
    """Polls a node's synchronisation state in the background and keeps the
    sequence of distinct states it reported (`states`) and every sample as
    (monotonic time, state) (`samples`)."""

    def __init__(self, node, interval=0.05):
        super().__init__(interval)
        self.node = node
        self.states = []
        self.samples = []

    def sample(self):
        try:
            state = self.node.status()
            self.samples.append((time.monotonic(), state))
            if not self.states or self.states[-1] != state:
                self.states.append(state)
        except Exception:  # not answering yet
            pass
        return True

    def longest(self, state):
        """The longest stretch, in seconds, of samples in one state."""
        longest, began = 0.0, None
        for at, seen in self.samples:
            if seen == state:
                began = at if began is None else began
                longest = max(longest, at - began)
            else:
                began = None
        return longest


def clock_offsets_seen(nodes, duration):
    """{node name: how far its wall clock is ahead of this process's
    (negative: behind)}, from the time stamps of the log lines each writes
    within `duration` seconds against the time each line was first seen. A
    line is seen after it was written, so the largest difference is the
    closest."""
    seen_up_to = {node.name: len(node.log_text()) for node in nodes}
    best = {}
    end = time.monotonic() + duration
    while time.monotonic() < end:
        for node in nodes:
            text = node.log_text()
            now = time.time()
            complete = text.rfind("\n", seen_up_to[node.name]) + 1
            for line in text[seen_up_to[node.name]:complete].splitlines():
                stamp = GLOG_STAMP.match(line)
                if stamp:
                    written = time.mktime(time.strptime(stamp.group(1), "%Y%m%d %H:%M:%S"))
                    difference = written + float(stamp.group(2)) - now
                    best[node.name] = max(best.get(node.name, difference), difference)
            seen_up_to[node.name] = max(seen_up_to[node.name], complete)
        time.sleep(0.01)
    silent = [node.name for node in nodes if node.name not in best]
    if silent:
        raise AssertionError(f"{silent} logged nothing in {duration} s")
    return best


def agreed_height(*nodes):
    """The lowest of the nodes' heights when all are in step and hold the
    same blocks there; None while they are not."""
    if any(node.status() != "synced" for node in nodes):
        return None
    height = min(node.height() for node in nodes)
    hashes = nodes[0].hashes_at(height)
    if height < 2 or not hashes or any(node.hashes_at(height) != hashes for node in nodes[1:]):
        return None
    return height


def proposers_between(node, low, high):
    """The proposer keys of the node's blocks at heights low to high."""
    return {block["header"]["proposerPubKey"]
            for height in range(low, high + 1) for block in node.blocks_at(height)}


def wait_joined(nodes, timeout=40):
    """Waits until the voters hold the same block and every one proposed
    above it (a node whose first ping found the boot node not yet
    listening proposes alone until they meet); returns that height."""
    agreed_at = wait_until(lambda: agreed_height(*nodes), timeout,
                           "the nodes to hold the same block", interval=0.5)
    voters = {node.public_key for node in nodes}
    wait_until(lambda: proposers_between(nodes[0], agreed_at + 1, nodes[0].height()) >= voters,
               timeout, "every voter to propose on the joined chain", interval=0.5)
    return agreed_at


class HeldVoter:
    """A genesis voter whose key the test holds (a raw peer signs with it);
    `vote` is its "allocVotes" entry, as Node.vote, for write_genesis."""

    def __init__(self, number):
        from ecdsa import SECP256k1, SigningKey  # only the raw-peer tests need it
        self.key = SigningKey.generate(curve=SECP256k1)
        self.public_key = "0x" + wire.node_form(self.key).hex()
        self.number = number
        proof = os.urandom(32).hex()
        timestamp = int(time.time())
        self.vote_hash, self.encoded_vote = wire.sealed_vote(self.key, number, proof, timestamp)
        signature = wire.parse_fields(self.encoded_vote)[4][0]
        self.vote = {self.public_key: {"hash": "0x" + self.vote_hash.hex(), "number": "0x" + number,
                                       "proof": "0x" + proof, "signature": "0x" + signature.hex(),
                                       "timestamp": hex(timestamp)}}


def start_beside_held_voters(net, numbers, block_time, lead):
    """One node, a genesis voter together with held voters of those vote
    numbers, started `lead` seconds before its chain: (node, held voters)."""
    node = net.add_node("voter")
    node.gen_vote()
    held = [HeldVoter(number) for number in numbers]
    net.write_genesis([node] + held, block_time, lead)
    node.start().wait_rpc()
    return node, held


def start_with_large_block(test_class, name, height, extra, transactions=(), lead=5):
    """For a test class's setUpClass: one node beside a held voter whose
    vote sorts first, so that the held voter proposes `height` on the
    node's block below; its raw peer sends a block there with that extra
    text and those encoded transactions, which the node stores. Sets the
    class's `net` and `node` (both closed with the class); returns
    (header, encoded block)."""
    test_class.net = Network(name)
    test_class.addClassCleanup(test_class.net.close)
    test_class.node, (raw,) = start_beside_held_voters(test_class.net, ["0"], BLOCK_TIME, lead)
    node = test_class.node
    voter = RawPeer(node, key=raw.key)
    test_class.addClassCleanup(voter.close)
    node.wait_height(height - 1, timeout=lead + height * BLOCK_TIME + 10)
    (parent,) = node.blocks_at(height - 1)
    header, encoded = voter.child(parent["header"], height, extra=extra,
                                  transactions=transactions)
    mark = len(node.log_text())
    voter.send_block(encoded)
    node.wait_log(f"storage new block height: {height},", timeout=20, start=mark)
    return header, encoded


class RawPeer:
    """A peer on a raw socket, with a signing key of its own (no voter's
    unless given), connected to `target` (a Node whose genesis block it
    reads). Its address names a random id, or its key's (`named_by_key`):
    the node pools the votes of a session's own key only. Its orphans are
    signed with `orphan_key` when given (a held voter's: blocks of a key no
    voter holds start a synchronisation only every two minutes)."""

    def __init__(self, target, port=65001, key=None, block_time=BLOCK_TIME, named_by_key=False,
                 orphan_key=None):
        from ecdsa import SECP256k1, SigningKey  # only the raw-peer tests need it
        self.key = key or SigningKey.generate(curve=SECP256k1)
        self.orphan_key = orphan_key or self.key
        self.public_key = "0x" + wire.node_form(self.key).hex()
        node_id = self.public_key[2:] if named_by_key else os.urandom(64).hex()
        self.enode = f"enode://{node_id}@127.0.0.1:{port}"
        genesis = target.blocks_at(1)[0]["header"]
        self.genesis_time = genesis["timestamp"]
        self.block_time = block_time
        self.genesis_hash = bytes.fromhex(genesis["hash"][2:])
        self.socket = wire.connect_as_peer(target.port, self.enode)
        self.reader = wire.FrameReader(self.socket)
        self.sent = 0

    def slot(self):
        return (int(time.time()) - self.genesis_time) // self.block_time + 1

    def orphan(self, index=None, parent=None):
        """A sealed block on a parent nobody has, at the current slot; its
        index is the slot's by default, at or above the node's own (a
        missing parent of a block below it begins no synchronisation)."""
        self.sent += 1
        index = self.slot() if index is None else index
        return wire.sealed_block(self.orphan_key, self.slot(), index, parent or os.urandom(32),
                                 f"orphan {self.sent}", int(time.time()))

    def branch(self, top):
        """The peer's own branch on the genesis block, heights 2..top, index
        equal to height, each stamped at its slot: [(hash, encoded block)].
        The same key gives the same blocks."""
        branch, parent = [], self.genesis_hash
        for height in range(2, top + 1):
            encoded = wire.sealed_block(self.key, height, height, parent, f"branch {height}",
                                        self.genesis_time + (height - 1) * self.block_time)
            parent = wire.parse_fields(wire.parse_fields(encoded)[1][0])[5][0]
            branch.append((parent, encoded))
        return branch

    def child(self, parent, height, key=None, extra="", votes=(), transactions=()):
        """(header, encoded block) of a block at `height` on `parent` (a
        header as the node's JSON-RPC gives it, or header_of), sealed by
        `key` (default: the peer's), stamped at the start of its slot and
        after its parent."""
        timestamp = max(self.genesis_time + (height - 1) * self.block_time, parent["timestamp"] + 1)
        encoded = wire.sealed_block(key or self.key, height, parent["index"] + 1,
                                    bytes.fromhex(parent["hash"][2:]), extra or f"child {height}",
                                    timestamp, votes, transactions)
        return wire.header_of(encoded), encoded

    def send(self, payload):
        self.socket.sendall(wire.frame(payload))

    def send_block(self, encoded):
        self.send(wire.new_block_message(self.enode, encoded))

    def send_vote(self, encoded):
        self.send(wire.new_vote_message(self.enode, encoded))

    def send_transaction(self, encoded):
        self.send(wire.new_transaction_message(self.enode, encoded))

    def send_orphan(self, index=None):
        """Sends an orphan; returns the text by which the node's log line
        on its missing parent names it."""
        parent = os.urandom(32)
        self.send(wire.new_block_message(self.enode, self.orphan(index, parent)))
        return f"parent hash: {parent.hex()[:5]}"

    def make_synchronise(self, timeout):
        """Sends orphans, one a second, until the node asks for positions (it
        takes missing parents only some seconds after its last
        synchronisation ended)."""
        deadline = time.monotonic() + scaled(timeout)
        while True:
            self.send_orphan()
            try:
                return self.wait_request(pre_request=True, timeout=1)
            except socket.timeout:
                if time.monotonic() > deadline:
                    raise AssertionError(f"no synchronisation within {scaled(timeout):.0f} s") from None

    def answer_position(self, ledger_index):
        self.send(wire.response_sync_message(self.enode, ledger_index))

    def wait_request(self, pre_request, timeout):
        """Waits for the node's position request (pre_request) or block
        request; returns the hash of the header it names."""
        def wanted(kind, fields):
            return (kind == wire.REQUEST_SYNC_PACKET and
                    bool(fields.get(5, [0])[0]) == pre_request)
        fields = self.reader.wait_message(wanted, scaled(timeout))
        return wire.parse_fields(fields[4][0])[5][0]

    def close(self):
        self.socket.close()


def followed_head(node):
    """The block the node follows: the first listed at the highest index."""
    top = node.blocks_at(node.height())
    index = max(block["header"]["index"] for block in top)
    while node.rpc("kyt_getBlocksByIndex", [index + 1]):
        index += 1
    return node.rpc("kyt_getBlocksByIndex", [index])[0]


def kept_branch(node):
    """The blocks of the branch the node follows, from its head down to
    height 2."""
    blocks = [followed_head(node)]
    while blocks[-1]["header"]["height"] > 2:
        blocks.append(node.rpc("kyt_getBlockByHash", [blocks[-1]["header"]["parentHash"]]))
    return blocks


def every_block(node, top):
    """Every block the node stores at heights 2..top."""
    return [block for height in range(2, top + 1) for block in node.blocks_at(height)]


def item_hashes(blocks, kind):
    """The hashes of the items of a kind ("votes", "transactions",
    "punishes") in the blocks, in a list (an item held twice appears
    twice)."""
    return [item["hash"] for block in blocks for item in block[kind] or []]


class SyncAttacker(BackgroundSampler):
    """A raw peer, no voter, that keeps a node synchronising if it can: an
    orphan every `orphan_period` seconds, an answer to any position request
    of the highest index that may be true (the next slot), and, with `junk`,
    a synchronisation block every 0.3 s that holds a header alone naming
    the genesis block's hash, at height 2 and index 2, 3, 4, ... It reads
    and drops all the node sends it. With `new_id_every`, it hangs up that
    often and comes back under a new node id (with the same key)."""

    def __init__(self, target, port, junk, orphan_period=1.0, new_id_every=None):
        super().__init__(0.3)
        self.target = target
        self.port = port
        self.peer = RawPeer(target, port=port)
        self.junk = junk
        self.orphan_period = orphan_period
        self.new_id_every = new_id_every
        self.connected_at = time.monotonic()
        self.last_orphan = 0.0
        self.junk_index = 1
        self.hung_up = False

    def sample(self):
        try:
            now = time.monotonic()
            if self.new_id_every and now - self.connected_at >= self.new_id_every:
                self.peer.close()
                self.peer = RawPeer(self.target, port=self.port, key=self.peer.key)
                self.connected_at = now
            peer = self.peer
            if now - self.last_orphan >= self.orphan_period:
                self.last_orphan = now
                peer.send(wire.new_block_message(peer.enode, wire.sealed_block(
                    peer.key, peer.slot(), peer.slot(), os.urandom(32), "orphan", int(time.time()))))
            peer.answer_position(peer.slot() + 1)
            if self.junk:
                self.junk_index += 1
                header = wire.header(height=2, index=self.junk_index,
                                     proposer=bytes(64), parent_hash=bytes(32),
                                     block_hash=peer.genesis_hash, signature=bytes(64), extra="",
                                     timestamp=0)
                peer.send(wire.sync_block_message(peer.enode, wire.block(header)))
            peer.socket.setblocking(False)
            try:
                while peer.socket.recv(65536):
                    pass
            except BlockingIOError:
                pass
            finally:
                peer.socket.setblocking(True)
        except OSError:  # the node hung up: the attack is over for this peer
            self.hung_up = True
            return False
        return True

    def __exit__(self, *exc):
        super().__exit__(*exc)
        self.peer.close()
