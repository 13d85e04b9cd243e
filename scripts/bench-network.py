#!/usr/bin/python3
"""Network benchmark: a 5-node loopback network with a slot of 1 second.

Measures
  1. block propagation: for 50 consecutive blocks, the time from a block's
     proposal (the proposer's log line) until it is stored on every other
     node (their storage log lines); median and worst;
  2. transaction throughput: transactions submitted over JSON-RPC by the
     C++ submitter (bench/submit_transactions.cpp: keep-alive connections
     spread over the nodes; its own rate is printed, so that it is seen not
     to be the limit) until each is in a stored block on every node, with
     the CPU time each node process spent until its log showed blocks
     holding them all (read before the benchmark asks the nodes for those
     blocks, whose answers are not the nodes' work), in all and per
     transaction, and its socket-writing system calls per transaction
     (counted by `perf stat` on the kernel's tracepoints). Each node's
     CPU per transaction is set beside its floor (one bare verification,
     and the signature and bare HTTP exchange of those it answered) timed
     on the quiet machine after the run, and beside the same floor with the
     verification timed while the nodes work (a bare verification loop
     run beside them during the stream), which shows whether the shared
     machine itself makes a check cost more then, and with the
     verification timed in one loop per vCPU at once after the run (on a
     virtual machine a vCPU whose host core is shared checks slower while
     its neighbour works, as the nodes' threads keep many vCPUs busy).
     A node broadcasts a transaction submitted to it only while it is still
     the second the transaction was stamped in; one whose second has passed
     when the node's transaction thread reaches it stays in that node's pool
     alone and waits for that node's own slot, up to a round later. Such
     late transactions are counted apart (those answered after the second of
     their stamp or within a millisecond of its end; a few at the edge are
     counted late though they were broadcast, which shows when another
     node's block carries them), and
     the rate is given for the rest and until 99.9% of all are in;
  3. idle cost (--idle-seconds, before the other two, on nodes of their own):
     nodes none of which is a genesis voter (the only voter never runs), so
     no block is ever made; each node's CPU share and system calls per
     second (`perf stat` on the kernel's tracepoints, futex apart) beside
     the floor: one read of the headers at the highest index per slot, as
     timed by bench/bench_core_ledger (BM_GetMaxIndexHeaders) right after,
     and that floor with the rounds' votes (each node signs one a round and
     checks each peer's; a round is one slot there);
     and the voters of the first two while they make the blocks of the
     first after the warm-up (no transactions), beside one bare signature
     check per slot.
Times come from the nodes' own log time stamps and the submitter's wall
clock (one machine, one clock).

Usage: scripts/bench-network.py [--nodes N] [--transactions N] [--blocks N]
                                [--connections N] [--receivers N] [--idle-seconds S]
                                [--idle-only]
Environment: TESSIVORA (binary, default build/tessivora), SUBMITTER (default
build/bench/submit_transactions). Not run by CI.
"""

import argparse
import http.client
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.environ["TESSIVORA_BIN"] = os.environ.get("TESSIVORA", os.path.join(ROOT, "build", "tessivora"))
SUBMITTER = os.environ.get("SUBMITTER", os.path.join(ROOT, "build", "bench", "submit_transactions"))
# The benchmark that times one bare signature check on this machine, run
# right after the network so both figures come from the same conditions.
BENCH_CRYPTO = os.environ.get("BENCH_CRYPTO", os.path.join(ROOT, "build", "bench", "bench_crypto"))
# The bare Beast server of the JSON-RPC benchmark: the floor of one HTTP exchange.
BENCH_RPC = os.environ.get("BENCH_RPC", os.path.join(ROOT, "build", "bench", "bench_rpc"))
BENCH_LEDGER = os.environ.get("BENCH_LEDGER", os.path.join(ROOT, "build", "bench", "bench_core_ledger"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402  (needs the path and the binary set above)

NODES = 5
BLOCK_TIME = 1
GENESIS_LEAD = 12
# Blocks skipped at the start: the first rounds, while sessions settle.
WARM_UP_BLOCKS = 5
# Keep-alive JSON-RPC connections per node: each node serves one request at
# a time, so a few keep its server busy while one connection waits for its
# answer; more only queue.
CONNECTIONS_PER_NODE = 4
# How long before the end of its stamp's second an answer still counts the
# transaction as late: the node checks the second just after taking the
# transaction (a verification later), while the answer is on its way.
LATE_MARGIN = 0.001
# The share of all transactions whose inclusion time is also printed.
QUANTILE = 0.999

STORED = re.compile(r"storage new block height: (\d+),.*#([0-9a-f]{8})")
STORED_COUNT = re.compile(r"storage new block height: (\d+),.*transaction count: (\d+),")


def scan(node, pattern):
    """{hash prefix: (time, height)} of the log lines matching the pattern."""
    found = {}
    for line in node.log_text().splitlines():
        match = pattern.search(line)
        if match:
            found.setdefault(match[2], (harness.line_time(line), int(match[1])))
    return found


def propagation(nodes, blocks):
    top = WARM_UP_BLOCKS + blocks + 2
    harness.wait_all(nodes, top, timeout=GENESIS_LEAD + top * BLOCK_TIME * 3)
    return delays_between(nodes, WARM_UP_BLOCKS + 1, WARM_UP_BLOCKS + blocks)


def delays_between(nodes, low, high):
    """Proposal -> stored on every other node, for the blocks proposed at
    heights low..high."""
    stored = [scan(node, STORED) for node in nodes]
    delays = []
    for index, node in enumerate(nodes):
        for prefix, (proposed_at, height) in scan(node, harness.PROPOSED).items():
            if not low <= height <= high:
                continue
            others = [stored[i].get(prefix) for i in range(len(nodes)) if i != index]
            if None in others:
                print(f"  block #{prefix} at height {height} did not reach every node")
                continue
            delays.append(max(at for at, _ in others) - proposed_at)
    return delays


class Submitted:
    """One transaction as the submitter saw it."""

    def __init__(self, line):
        node, sent, answered, tx_hash = line.split()
        self.node = int(node)
        self.sent = int(sent) / 1e9
        self.answered = int(answered) / 1e9
        self.hash = tx_hash


def submit_all(nodes, count, connections, receivers):
    """Submits `count` transactions with the C++ submitter, spread over the
    first `receivers` nodes; its records, in no particular order."""
    ports = [str(node.http_port) for node in nodes[:receivers]]
    done = subprocess.run([SUBMITTER, str(count), str(connections)] + ports,
                          capture_output=True, text=True, timeout=120 + count / 100)
    if done.returncode != 0:
        raise AssertionError(f"submitter failed ({done.returncode}): {done.stderr.strip()}")
    return [Submitted(line) for line in done.stdout.splitlines()]


def included_everywhere(nodes, hashes, first_height, deadline):
    """Waits until every hash is in a block on every node. Returns, per
    hash, the time at which the last node stored a block carrying it (from
    the nodes' own log lines; the polling here only finds out later), its
    stamp (seconds) and the public key of the first block's proposer."""
    pending = [set(hashes) for _ in nodes]
    scanned = [first_height - 1 for _ in nodes]
    found = [{} for _ in nodes]  # per node: hash -> (block hash prefix, stamp, proposer)
    while any(pending):
        if time.monotonic() > deadline:
            raise AssertionError(f"{sum(map(len, pending))} inclusions missing")
        for i, node in enumerate(nodes):
            height = node.height()
            for h in range(scanned[i] + 1, height + 1):
                for block in node.blocks_at(h):
                    header = block["header"]
                    for item in block["transactions"] or []:
                        if item["hash"] in pending[i]:
                            pending[i].discard(item["hash"])
                            found[i][item["hash"]] = (header["hash"][2:10], int(item["timestamp"], 16),
                                                      header["proposerPubKey"])
            scanned[i] = height
        time.sleep(0.1)
    stored = [scan(node, STORED) for node in nodes]
    result = {}
    for tx_hash in hashes:
        at = max(stored[i][found[i][tx_hash][0]][0] for i in range(len(nodes)))
        _, stamp, proposer = found[0][tx_hash]
        result[tx_hash] = (at, stamp, proposer)
    return result


# The system calls that write to a socket, counted per node process while
# the transactions flow (kernel tracepoints through perf: no slowdown).
SOCKET_WRITES = ("sendmsg", "sendto", "writev", "write")


class Tracepoints:
    """Counts kernel tracepoint events of each node process with `perf
    stat` from construction to stop(); empty counts when perf cannot trace."""

    def __init__(self, nodes, events):
        self.processes = []
        for node in nodes:
            try:
                self.processes.append(subprocess.Popen(
                    ["perf", "stat", "-x", ",", "-e", ",".join(events), "-p", str(node.pid())],
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True))
            except OSError:
                self.processes.append(None)

    def stop(self):
        """{event: count} per node."""
        counts = []
        for process in self.processes:
            found = {}
            if process:
                process.send_signal(2)
                _, err = process.communicate(timeout=10)
                for line in err.splitlines():
                    fields = line.split(",")
                    if len(fields) > 2 and fields[0].isdigit():
                        found[fields[2]] = int(fields[0])
            counts.append(found)
        return counts


class SocketWrites(Tracepoints):
    """The socket-writing system calls, {call: count} per node."""

    def __init__(self, nodes):
        super().__init__(nodes, [f"syscalls:sys_enter_{call}" for call in SOCKET_WRITES])

    def stop(self):
        return [{event.split("sys_enter_")[1]: count for event, count in found.items()}
                for found in super().stop()]


def logged_transactions(node, first_height):
    """The transactions of the blocks above `first_height` that the node's
    log says it stored (blocks off its branch included)."""
    total = 0
    for line in node.log_text().splitlines():
        match = STORED_COUNT.search(line)
        if match and int(match[1]) > first_height:
            total += int(match[2])
    return total


def wait_logged(nodes, count, first_height, deadline):
    """Waits until every node's log shows blocks holding `count`
    transactions: read from the logs, so that the nodes' CPU meanwhile is
    theirs alone, not that of answering the benchmark's block requests."""
    while any(logged_transactions(node, first_height) < count for node in nodes):
        if time.monotonic() > deadline:
            raise AssertionError("the transactions did not reach every node's blocks")
        time.sleep(0.1)


class Beside(threading.Thread):
    """One bare verification timed while the nodes work, on the cores
    they share: whether the machine's load alone makes a check cost more."""

    def __init__(self):
        super().__init__(daemon=True)
        self.us = None

    def run(self):
        self.us = bench_us(BENCH_CRYPTO, "BM_VerifyBare", min_time=2)


def throughput(nodes, count, connections, receivers):
    first_height = min(node.height() for node in nodes)
    cpu_before = [harness.cpu_seconds(node.pid()) for node in nodes]
    writes = SocketWrites(nodes)
    beside = Beside()
    started = time.monotonic()
    started_wall = time.time()
    beside.start()
    submitted = submit_all(nodes, count, connections, receivers)
    deadline = started + 120 + count / 50
    wait_logged(nodes, count, first_height, deadline)
    cpu = [harness.cpu_seconds(node.pid()) - before for node, before in zip(nodes, cpu_before)]
    beside.join()
    cpu_until = time.time()
    inclusions = included_everywhere(nodes, [tx.hash for tx in submitted], first_height, deadline)
    # A block off the followed branch counts in the logs too: the window
    # may close before the last inclusion, which is then said.
    after = sum(1 for at, _, _ in inclusions.values() if at > cpu_until)
    if after:
        print(f"  (the CPU was read before {after} of the transactions were in a block everywhere)")
    # The blocks that carried them, while the stream went on.
    last_height = max(node.height() for node in nodes)
    loaded = delays_between(nodes, first_height + 1, last_height - 1)
    if loaded:
        print(f"proposal -> stored on every other node under load, {len(loaded)} blocks: "
              f"median {statistics.median(loaded) * 1000:.1f} ms, worst {max(loaded) * 1000:.1f} ms")
    return started_wall, submitted, inclusions, cpu, writes.stop(), beside.us


def same_key(a, b):
    return a.lower().removeprefix("0x") == b.lower().removeprefix("0x")


def bench_us(binary, name, counter=None, min_time=0.5):
    """CPU microseconds of one iteration of a Google benchmark (or its
    counter `counter`, in nanoseconds); None without the binary."""
    if not os.access(binary, os.X_OK):
        return None
    # Through the output file: a benchmark with a reporter of its own
    # prints only that on standard output.
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([binary, f"--benchmark_filter={name}$", f"--benchmark_out={out.name}",
                        "--benchmark_out_format=json", f"--benchmark_min_time={min_time}"],
                       capture_output=True, text=True, check=True)
        run = json.load(out)["benchmarks"][0]
    if counter:
        return run[counter] / 1e3
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[run.get("time_unit", "ns")]
    return run["cpu_time"] * scale


def bare_verification_us():
    """CPU microseconds of one bare secp256k1 signature check; None without the benchmark."""
    return bench_us(BENCH_CRYPTO, "BM_VerifyBare")


def all_cores_verification_us():
    """CPU microseconds of one bare signature check in each of as many loops
    at once as the machine has vCPUs (sorted), or None without the
    benchmark: on a virtual machine some vCPUs share a host core and check
    slower while their neighbours are busy, as they are under the nodes'
    load."""
    results = [None] * (os.cpu_count() or 1)

    def loop(i):
        results[i] = bench_us(BENCH_CRYPTO, "BM_VerifyBare", min_time=2)

    threads = [threading.Thread(target=loop, args=(i,)) for i in range(len(results))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return sorted(results) if all(results) else None


def transaction_floor_us():
    """(verification, signature, bare HTTP exchange) in CPU microseconds:
    what one transaction cannot cost less than, timed now; None where a
    benchmark is missing."""
    return (bare_verification_us(), bench_us(BENCH_CRYPTO, "BM_SignBare"),
            bench_us(BENCH_RPC, "BM_BareVersionBody/real_time/threads:1", "server_ns"))


def report_throughput(nodes, connections, started, submitted, inclusions, cpu, writes, beside):
    count = len(submitted)
    total_time = max(at for at, _, _ in inclusions.values()) - started
    submit_time = max(tx.answered for tx in submitted) - min(tx.sent for tx in submitted)
    receivers = len({tx.node for tx in submitted})
    print(f"{count} transactions: submitted in {submit_time:.2f} s "
          f"({count / submit_time:.0f}/s over JSON-RPC, {receivers} x {connections} connections), "
          f"all in a block on every node after {total_time:.2f} s "
          f"({count / total_time:.0f} tx/s end to end)")
    # Late: its second over when the node checked it, so not broadcast, and
    # in a block only at its own node's slot. The check follows the answer
    # by a little or precedes it, so those answered near the edge count as
    # late too; those broadcast all the same show in other nodes' blocks.
    late, on_time = [], []
    for tx in submitted:
        (late if int(tx.answered + LATE_MARGIN) > inclusions[tx.hash][1] else on_time).append(tx)
    elsewhere = sum(1 for tx in late
                    if not same_key(inclusions[tx.hash][2], nodes[tx.node].public_key))
    waits = sorted(inclusions[tx.hash][0] - started for tx in late)
    print(f"  late (answered after the second of their stamp, or less than "
          f"{LATE_MARGIN * 1000:g} ms before its end): {len(late)}"
          + (f", in a block on every node {min(waits):.2f} to {max(waits):.2f} s after the start; "
             f"{elsewhere} of them in a block by another node (so broadcast after all)"
             if late else ""))
    if on_time:
        rest_time = max(inclusions[tx.hash][0] for tx in on_time) - started
        print(f"  the other {len(on_time)}: all in a block on every node after {rest_time:.2f} s "
              f"({len(on_time) / rest_time:.0f} tx/s end to end)")
    times = sorted(at - started for at, _, _ in inclusions.values())
    quantile_time = times[max(0, int(len(times) * QUANTILE + 0.5) - 1)]
    print(f"  {QUANTILE * 100:g}% of all in a block on every node after {quantile_time:.2f} s "
          f"({count * QUANTILE / quantile_time:.0f} tx/s end to end)")
    verification, sign, exchange = transaction_floor_us()
    if verification:
        print(f"  one bare verification on this machine now: {verification:.0f} us CPU"
              + (f", one bare signature {sign:.0f} us, one bare HTTP exchange {exchange:.0f} us"
                 if sign and exchange else ""))
    if beside:
        print(f"  one bare verification beside the nodes' load: {beside:.0f} us CPU")
    all_cores = all_cores_verification_us() if verification else None
    busy = statistics.mean(all_cores) if all_cores else None
    if busy:
        print(f"  one bare verification with every vCPU busy ({len(all_cores)} loops at once): "
              f"{busy:.0f} us CPU on average, {all_cores[0]:.0f} to {all_cores[-1]:.0f} us")
    answered = [sum(1 for tx in submitted if tx.node == i) for i in range(len(nodes))]
    for node, seconds, calls, answers in zip(nodes, cpu, writes, answered):
        per_tx = seconds / count * 1e6
        ratio = f" = {per_tx / verification:.2f} verifications" if verification else ""
        if verification and sign and exchange:
            # Its floor: one verification of every transaction, and the
            # signature and the HTTP exchange of those it answered.
            floor = verification + answers / count * (sign + exchange)
            ratio += f" = {per_tx / floor:.2f}x its floor ({floor:.0f} us)"
            if beside:
                loaded = floor + beside - verification
                ratio += f", {per_tx / loaded:.2f}x beside the load ({loaded:.0f} us)"
            if busy:
                loaded = floor + busy - verification
                ratio += f", {per_tx / loaded:.2f}x with every vCPU busy ({loaded:.0f} us)"
        # Each JSON-RPC answer is one sendmsg of its own; the rest go to peers.
        to_peers = max(0, calls.get("sendmsg", 0) - answers)
        sends = (f", {calls.get('sendmsg', 0) / count:.2f} sendmsg per transaction "
                 f"({to_peers / count / (len(nodes) - 1):.3f} per peer besides the "
                 f"{answers} JSON-RPC answers), "
                 f"{sum(calls.values()) / count:.2f} writing calls in all" if calls else "")
        print(f"  {node.name}: {seconds:.2f} s CPU ({100 * seconds / total_time:.0f}% of one core), "
              f"{per_tx:.0f} us CPU per transaction{ratio}{sends}")


ALL_CALLS = "raw_syscalls:sys_enter"
FUTEX_CALLS = "syscalls:sys_enter_futex"


def header_read_us():
    """CPU microseconds of one read of the headers at the highest index;
    None without the benchmark."""
    return bench_us(BENCH_LEDGER, "BM_GetMaxIndexHeaders")


def measure_idle(nodes, wait):
    """Each node's CPU seconds and system calls ({event: count}) while
    `wait()` runs, and the seconds it took."""
    cpu_before = [harness.cpu_seconds(node.pid()) for node in nodes]
    calls = Tracepoints(nodes, [ALL_CALLS, FUTEX_CALLS])
    started = time.monotonic()
    wait()
    counted = calls.stop()
    elapsed = time.monotonic() - started
    cpu = [harness.cpu_seconds(node.pid()) - before for node, before in zip(nodes, cpu_before)]
    return cpu, counted, elapsed


def share_per_slot(floor_us):
    """The share of one core that `floor_us` of CPU each slot takes, or
    None when the floor could not be measured."""
    return floor_us / 1e6 / BLOCK_TIME if floor_us else None


def print_idle_rows(nodes, cpu, counted, elapsed, floor_share, votes_share=None):
    """One line per node: its share of a core beside the floor's (and the
    floor with the rounds' votes, when given), and its system calls a
    second."""
    for node, seconds_used, found in zip(nodes, cpu, counted):
        share = seconds_used / elapsed
        ratio = f" = {share / floor_share:.0f}x the floor" if floor_share else ""
        if votes_share:
            ratio += f", {share / votes_share:.1f}x with the votes"
        sys_text = (f", {found[ALL_CALLS] / elapsed:.0f} system calls/s "
                    f"({found.get(FUTEX_CALLS, 0) / elapsed:.0f} futex)" if ALL_CALLS in found else "")
        print(f"  {node.name}: {100 * share:.3f}% of one core{ratio}{sys_text}")


def idle(count, seconds):
    """Starts `count` nodes beside a genesis voter that never runs, waits
    until every one is in step, then measures them for `seconds`."""
    with harness.Network("bench-idle") as net:
        nodes = [net.add_node(f"idle{i}") for i in range(1, count + 1)]
        for node in nodes:
            node.gen_vote()  # a key for its node id, not a vote in the genesis
        net.write_genesis([harness.HeldVoter("0")], BLOCK_TIME, GENESIS_LEAD, boot_nodes=nodes[:1])
        harness.start_boot_first(nodes)
        harness.wait_all(nodes, 1, timeout=GENESIS_LEAD + 60)
        time.sleep(3 * BLOCK_TIME)  # the start's synchronisation has ended everywhere
        cpu, counted, elapsed = measure_idle(nodes, lambda: time.sleep(seconds))
        heights = [node.height() for node in nodes]
    floor = header_read_us()
    floor_share = share_per_slot(floor)
    # Each node signs a vote every round and checks each peer's; with the
    # one genesis voter a round is one slot.
    sign, verify = bench_us(BENCH_CRYPTO, "BM_SignBare"), bare_verification_us()
    votes = floor + sign + (count - 1) * verify if floor and sign and verify else None
    votes_share = share_per_slot(votes)
    print(f"idle: {count} nodes, blockTime {BLOCK_TIME} s, no voter running (heights {heights}), "
          f"{elapsed:.1f} s measured")
    if floor:
        print(f"  floor: one header read per slot = {floor:.1f} us CPU per {BLOCK_TIME} s "
              f"= {100 * floor_share:.4f}% of one core")
    if votes:
        print(f"  with the rounds' votes: that, one signature and {count - 1} checks per slot "
              f"= {votes:.1f} us = {100 * votes_share:.4f}% of one core")
    print_idle_rows(nodes, cpu, counted, elapsed, floor_share, votes_share)


def report_voters_idle(nodes, cpu, counted, elapsed):
    """The voters' cost while they only make and take blocks (no
    transactions), beside the floor of one bare signature check per slot."""
    floor_share = share_per_slot(bare_verification_us())
    print(f"voters without transactions, {elapsed:.1f} s after the warm-up:"
          + (f" floor one verification per slot = {100 * floor_share:.4f}% of one core"
             if floor_share else ""))
    print_idle_rows(nodes, cpu, counted, elapsed, floor_share)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--blocks", type=int, default=50)
    parser.add_argument("--transactions", type=int, default=2000)
    parser.add_argument("--connections", type=int, default=CONNECTIONS_PER_NODE,
                        help="keep-alive connections per node")
    parser.add_argument("--nodes", type=int, default=NODES)
    parser.add_argument("--receivers", type=int, default=0,
                        help="the nodes the transactions are submitted to (the first ones; "
                             "0: all)")
    parser.add_argument("--idle-seconds", type=float, default=20,
                        help="how long idle nodes are measured (0: not at all)")
    parser.add_argument("--idle-only", action="store_true", help="only the idle measurement")
    options = parser.parse_args()
    if not os.access(harness.BINARY, os.X_OK):
        sys.exit(f"bench-network: {harness.BINARY} not found; run 'make build' first")
    if not os.access(SUBMITTER, os.X_OK):
        sys.exit(f"bench-network: {SUBMITTER} not found; run 'make build' first")

    if options.idle_seconds > 0:
        idle(options.nodes, options.idle_seconds)
    if options.idle_only:
        return 0
    with harness.Network("bench") as net:
        nodes = harness.start_voters(net, options.nodes, BLOCK_TIME, GENESIS_LEAD)
        print(f"{options.nodes} nodes, blockTime {BLOCK_TIME} s; waiting for {options.blocks} blocks "
              f"after {WARM_UP_BLOCKS} warm-up blocks")
        # Measured from the end of the warm-up: the start's own work apart.
        harness.wait_all(nodes, WARM_UP_BLOCKS + 1, timeout=GENESIS_LEAD + WARM_UP_BLOCKS * 3)
        delays = []
        cpu, counted, elapsed = measure_idle(
            nodes, lambda: delays.extend(propagation(nodes, options.blocks)))
        if delays:
            print(f"proposal -> stored on every other node, {len(delays)} blocks: "
                  f"median {statistics.median(delays) * 1000:.1f} ms, "
                  f"worst {max(delays) * 1000:.1f} ms")
        report_voters_idle(nodes, cpu, counted, elapsed)

        report_throughput(nodes, options.connections,
                          *throughput(nodes, options.transactions, options.connections,
                                      options.receivers or options.nodes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
