#!/usr/bin/python3
"""Network benchmark: a 5-node loopback network with a slot of 1 second.

Measures
  1. block propagation: for 50 consecutive blocks, the time from a block's
     proposal (the proposer's log line) until it is stored on every other
     node (their storage log lines); median and worst;
  2. transaction throughput: transactions submitted over JSON-RPC (spread
     over the nodes, keep-alive connections; the submitters' own rate is
     printed, so that they are seen not to be the limit) until each is in a
     stored block on every node, with the CPU time each node process spent
     meanwhile, in all and per transaction.
Times come from the nodes' own log time stamps (one machine, one clock).

Usage: scripts/bench-network.py [--transactions N] [--blocks N]
Environment: TESSIVORA (binary, default build/tessivora). Not run by CI.
"""

import argparse
import datetime
import http.client
import json
import multiprocessing
import os
import re
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.environ["TESSIVORA_BIN"] = os.environ.get("TESSIVORA", os.path.join(ROOT, "build", "tessivora"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402  (needs the path and the binary set above)

NODES = 5
BLOCK_TIME = 1
GENESIS_LEAD = 12
# Blocks skipped at the start: the first rounds, while sessions settle.
WARM_UP_BLOCKS = 5
# Concurrent JSON-RPC submitters, each a process with its own keep-alive
# connection; each node serves one request at a time, and more submitters
# than this only queue.
SUBMITTERS_PER_NODE = 4

LINE_TIME = re.compile(r"^[IWE](\d{8}) (\d\d:\d\d:\d\d\.\d{6})")
PROPOSED = re.compile(r"proposed new block, height: (\d+),.*#([0-9a-f]{8})")
STORED = re.compile(r"storage new block height: (\d+),.*#([0-9a-f]{8})")
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def line_time(line):
    match = LINE_TIME.match(line)
    if not match:
        return None
    stamp = datetime.datetime.strptime(match[1] + " " + match[2], "%Y%m%d %H:%M:%S.%f")
    return stamp.timestamp()


def scan(node, pattern):
    """{hash prefix: (time, height)} of the log lines matching the pattern."""
    found = {}
    for line in node.log_text().splitlines():
        match = pattern.search(line)
        if match:
            found.setdefault(match[2], (line_time(line), int(match[1])))
    return found


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime + stime


def propagation(nodes, blocks):
    top = WARM_UP_BLOCKS + blocks + 2
    harness.wait_all(nodes, top, timeout=GENESIS_LEAD + top * BLOCK_TIME * 3)
    stored = [scan(node, STORED) for node in nodes]
    delays = []
    for index, node in enumerate(nodes):
        for prefix, (proposed_at, height) in scan(node, PROPOSED).items():
            if not WARM_UP_BLOCKS < height <= WARM_UP_BLOCKS + blocks:
                continue
            others = [stored[i].get(prefix) for i in range(len(nodes)) if i != index]
            if None in others:
                print(f"  block #{prefix} at height {height} did not reach every node")
                continue
            delays.append(max(at for at, _ in others) - proposed_at)
    return delays


def submit_worker(port, numbers):
    """One submitter process: one keep-alive connection, one transaction per
    number; the hashes of the accepted ones."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    hashes = []
    for n in numbers:
        body = json.dumps({"jsonrpc": "2.0", "method": "kyt_sendTransaction",
                           "params": {"data": f"{n:0128x}"}, "id": 1})
        connection.request("POST", "/", body, {"Content-Type": "application/json"})
        reply = json.loads(connection.getresponse().read())
        if "result" not in reply:
            raise AssertionError(f"kyt_sendTransaction: {reply}")
        hashes.append(reply["result"])
    connection.close()
    return hashes


def submit_all(nodes, count):
    """Submits `count` transactions from processes of their own (one
    interpreter would be the limit), spread over the nodes."""
    workers = len(nodes) * SUBMITTERS_PER_NODE
    jobs = [(nodes[w % len(nodes)].http_port, range(w, count, workers)) for w in range(workers)]
    with multiprocessing.get_context("fork").Pool(workers) as pool:
        results = pool.starmap(submit_worker, jobs)
    return [tx_hash for hashes in results for tx_hash in hashes]


def included_everywhere(nodes, hashes, first_height, deadline):
    """Waits until every hash is in a block on every node; returns the time
    at which the last of those blocks was stored, from the nodes' own log
    lines (the polling here only finds out later)."""
    pending = [set(hashes) for _ in nodes]
    scanned = [first_height - 1 for _ in nodes]
    last_block = [None for _ in nodes]  # hash prefix of the block that completed each node
    while any(pending):
        if time.monotonic() > deadline:
            raise AssertionError(f"{sum(map(len, pending))} inclusions missing")
        for i, node in enumerate(nodes):
            height = node.height()
            for h in range(scanned[i] + 1, height + 1):
                for block in node.blocks_at(h):
                    before = len(pending[i])
                    pending[i].difference_update(item["hash"] for item in block["transactions"] or [])
                    if before and not pending[i]:
                        last_block[i] = block["header"]["hash"][2:10]
            scanned[i] = height
        time.sleep(0.1)
    return max(scan(node, STORED)[prefix][0] for node, prefix in zip(nodes, last_block))


def throughput(nodes, count):
    first_height = min(node.height() for node in nodes)
    cpu_before = [cpu_seconds(node.pid()) for node in nodes]
    started = time.monotonic()
    started_wall = time.time()
    hashes = submit_all(nodes, count)
    submitted = time.monotonic()
    finished = included_everywhere(nodes, hashes, first_height, started + 120 + count / 50)
    cpu = [cpu_seconds(node.pid()) - before for node, before in zip(nodes, cpu_before)]
    return submitted - started, finished - started_wall, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--blocks", type=int, default=50)
    parser.add_argument("--transactions", type=int, default=2000)
    options = parser.parse_args()
    if not os.access(harness.BINARY, os.X_OK):
        sys.exit(f"bench-network: {harness.BINARY} not found; run 'make build' first")

    with harness.Network("bench") as net:
        nodes = harness.start_voters(net, NODES, BLOCK_TIME, GENESIS_LEAD)
        print(f"{NODES} nodes, blockTime {BLOCK_TIME} s; waiting for {options.blocks} blocks "
              f"after {WARM_UP_BLOCKS} warm-up blocks")
        delays = propagation(nodes, options.blocks)
        if delays:
            print(f"proposal -> stored on every other node, {len(delays)} blocks: "
                  f"median {statistics.median(delays) * 1000:.1f} ms, "
                  f"worst {max(delays) * 1000:.1f} ms")

        submit_time, total_time, cpu = throughput(nodes, options.transactions)
        print(f"{options.transactions} transactions: submitted in {submit_time:.2f} s "
              f"({options.transactions / submit_time:.0f}/s over JSON-RPC), "
              f"in a block on every node after {total_time:.2f} s "
              f"({options.transactions / total_time:.0f} tx/s end to end)")
        for node, seconds in zip(nodes, cpu):
            print(f"  {node.name}: {seconds:.2f} s CPU ({100 * seconds / total_time:.0f}% of one core), "
                  f"{seconds / options.transactions * 1e6:.0f} us CPU per transaction")
    return 0


if __name__ == "__main__":
    sys.exit(main())
