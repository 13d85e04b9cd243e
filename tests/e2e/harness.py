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
import functools
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.request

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

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL("libc.so.6", use_errno=True)


def _die_with_parent():
    # Runs in the child between fork and exec.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def scaled(seconds):
    return seconds * TIME_SCALE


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


def free_port():
    """A port number free for both TCP and UDP on every address (the node
    binds both on the same number), and not handed out before by this
    process."""
    for _ in range(200):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp:
            tcp.bind(("0.0.0.0", 0))
            port = tcp.getsockname()[1]
            if port in _handed_out:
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

    def __init__(self, root, name, db="leveldb", http=True):
        self.name = name
        self.data_dir = os.path.join(root, name)
        os.makedirs(self.data_dir, exist_ok=True)
        self.port = free_port()  # TCP and UDP
        self.http_port = free_port()
        self.db = db
        self.http = http
        self.log_path = os.path.join(root, name + ".log")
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
    def enode(self):
        return f"enode://{self.public_key[2:]}@127.0.0.1:{self.port}"

    # -- process -----------------------------------------------------------

    def start(self):
        args = [BINARY, "--dataDir", self.data_dir, "--tcpPort", str(self.port),
                "--udpPort", str(self.port), "--db", self.db]
        if self.http:
            args += ["--http", "--httpPort", str(self.http_port)]
        self._log_file = open(self.log_path, "ab")
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self._log_file,
                                        stderr=subprocess.STDOUT, preexec_fn=_die_with_parent)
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
        request = urllib.request.Request(f"http://127.0.0.1:{self.http_port}/", data=body,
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
        starts `start_in` seconds from now. Returns the genesis timestamp."""
        timestamp = int(time.time() + scaled(start_in))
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


def chain_of(node, top):
    """{height: sorted hashes} for heights 2..top on a node."""
    return {height: node.hashes_at(height) for height in range(2, top + 1)}


def start_voters(net, count, block_time, lead, db="leveldb"):
    """`count` nodes, every one a genesis voter, the first the boot node of
    all; the chain starts `lead` seconds after the genesis file is written."""
    nodes = [net.add_node(f"node{i}", db=db) for i in range(1, count + 1)]
    for node in nodes:
        node.gen_vote()
    net.write_genesis(nodes, block_time, lead, boot_nodes=nodes[:1])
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


def find_transaction(node, tx_hash, top):
    """The heights (2..top) of the blocks on `node` that hold the transaction."""
    found = []
    for height in range(2, top + 1):
        for block in node.blocks_at(height):
            for item in block["transactions"] or []:
                if item["hash"] == tx_hash:
                    found.append(height)
    return found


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


def count_in_logs(nodes, needles):
    """{node name: number of lines holding any of the texts}."""
    return {node.name: sum(1 for line in node.log_text().splitlines()
                           if any(needle in line for needle in needles))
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


class StatusRecorder:
    """Polls a node's synchronisation state in the background and keeps the
    sequence of distinct states it reported (`states`) and every sample as
    (monotonic time, state) (`samples`)."""

    def __init__(self, node, interval=0.05):
        self.node = node
        self.interval = interval
        self.states = []
        self.samples = []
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
        while not self._stop.is_set():
            try:
                state = self.node.status()
                self.samples.append((time.monotonic(), state))
                if not self.states or self.states[-1] != state:
                    self.states.append(state)
            except Exception:  # not answering yet
                pass
            time.sleep(self.interval)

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
