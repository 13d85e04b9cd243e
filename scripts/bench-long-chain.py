#!/usr/bin/python3
"""Long-chain benchmark: what a node's start and the end of a
synchronisation cost on a long LevelDB chain, side by side for several
chain lengths and an empty chain.

For each length N (default 10,000, 100,000 and 1,000,000 blocks) a node data
directory is written by build/bench/write_long_chain (one voter, whose key is
the directory's node key, "blockTime" 1, one block per slot with one vote
each, the last block at about the current slot) and kept in a cache
directory; a cached chain whose last block is more than --max-age seconds
old is written again (a node started long after its chain's end has rounds
without blocks to pass over, which is not what is measured here). Then
  1. in process, build/bench/bench_core_long_chain --chain=DIR times
     SealEngine::catchUpEnded (the end of a synchronisation) and the
     facade's opening with beginConsensus (the start without the wait for
     peers), the clock at the slot after the head;
  2. the node binary is started, with no peers and JSON-RPC on, on a copy
     of the directory (it goes on making blocks there): the time from the
     process start to its return to step (the log line "同步完成", stamped
     by the node's own clock) and to its first own block above the chain
     (kyt_syncing's height), and its peak resident memory (VmHWM) once that
     block is stored, against the same for a chain of the genesis block
     alone.

Usage: scripts/bench-long-chain.py [--blocks 10000,100000,1000000]
           [--cache DIR] [--max-age SECONDS] [--threads N] [--timeout SECONDS]
Environment: TESSIVORA (binary, default build/tessivora), WRITER (default
build/bench/write_long_chain), BENCH (default
build/bench/bench_core_long_chain). Run by hand; not run by CI.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.environ["TESSIVORA_BIN"] = os.environ.get("TESSIVORA", os.path.join(ROOT, "build", "tessivora"))
WRITER = os.environ.get("WRITER", os.path.join(ROOT, "build", "bench", "write_long_chain"))
BENCH = os.environ.get("BENCH", os.path.join(ROOT, "build", "bench", "bench_core_long_chain"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402  (needs the path and the binary set above)

DEFAULT_BLOCKS = "10000,100000,1000000"
DEFAULT_CACHE = os.path.join(ROOT, "build", "long-chains")
# A cached chain older than this is written again: an hour of rounds
# without blocks is small beside the chains measured, more would not be.
DEFAULT_MAX_AGE = 3600
# The whole run of one node, from its start to its first own block: the
# landed build needs about 90 s at 1,000,000 blocks.
DEFAULT_TIMEOUT = 600
# kyt_syncing is polled this often (seconds) for the first own block.
POLL_INTERVAL = 0.02
RETURN_TO_STEP = "同步完成"
META = "chain.json"


def cached_chain(cache, blocks, max_age, threads):
    """The directory of a chain of `blocks` blocks and its writer's report
    (with "written": whether it was written by this run)."""
    directory = os.path.join(cache, str(blocks))
    meta_path = os.path.join(directory, META)
    if os.path.exists(meta_path):
        with open(meta_path) as meta_file:
            meta = json.load(meta_file)
        if time.time() - (meta["genesisTimestamp"] + blocks) <= max_age:
            meta["written"] = False
            return directory, meta
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    print(f"writing a chain of {blocks:,} blocks into {directory}", flush=True)
    command = [WRITER, "--dataDir", directory, "--blocks", str(blocks)]
    if threads:
        command += ["--threads", str(threads)]
    done = subprocess.run(command, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"write_long_chain failed ({done.returncode}): {done.stderr.strip()}")
    meta = json.loads(done.stdout.strip().splitlines()[-1])
    with open(meta_path, "w") as meta_file:
        json.dump(meta, meta_file)
    meta["written"] = True
    return directory, meta


def in_process(directory):
    """{"CatchUpEnded": ms, "StartUp": ms} from bench_core_long_chain."""
    done = subprocess.run([BENCH, f"--chain={directory}", "--benchmark_format=json"],
                          capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"bench_core_long_chain failed ({done.returncode}): {done.stderr.strip()[-2000:]}")
    times = {}
    for entry in json.loads(done.stdout)["benchmarks"]:
        times[entry["name"].split("/")[0]] = entry["real_time"]  # milliseconds (the benchmark's unit)
    return times


def peak_memory_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return None


def run_node(net, name, directory, blocks, timeout):
    """Starts the node on a copy of the chain: seconds to the return to
    step and to the first own block, peak memory (MB) after that block."""
    node = net.add_node(name)
    shutil.copytree(directory, node.data_dir, dirs_exist_ok=True)
    os.remove(os.path.join(node.data_dir, META))
    started = time.time()
    node.start()
    deadline = time.monotonic() + timeout
    first_block = None
    while time.monotonic() < deadline:
        node._alive_or_fail()
        try:
            if node.height() > blocks + 1:
                first_block = time.time() - started
                break
        except (OSError, ValueError, harness.RpcError):
            pass  # JSON-RPC not up yet
        time.sleep(POLL_INTERVAL)
    memory = peak_memory_mb(node.pid())
    node.kill()
    in_step = None
    for line in node.log_text().splitlines():
        if RETURN_TO_STEP in line:
            stamp = harness.line_time(line)
            in_step = stamp - started if stamp is not None else None
            break
    shutil.rmtree(node.data_dir, ignore_errors=True)
    return {"in_step": in_step, "first_block": first_block, "memory": memory}


def seconds(value):
    return "-" if value is None else f"{value:.1f} s"


def milliseconds(value):
    return "-" if value is None else f"{value:,.2f} ms"


def print_table(rows):
    empty = next((row for row in rows if row["blocks"] == 0), None)
    print()
    print("| Blocks | Written in | In step after | First own block after | Peak memory | Above empty chain "
          "| catchUpEnded | Start in process |")
    print("|---|---|---|---|---|---|---|---|")
    for row in rows:
        above = "-"
        if empty and row["memory"] is not None and empty["memory"] is not None:
            above = f"{row['memory'] - empty['memory']:,.0f} MB"
        written = seconds(row["write"]) if row["write"] is not None else "(cached)"
        memory = "-" if row["memory"] is None else f"{row['memory']:,.0f} MB"
        print(f"| {row['blocks']:,} | {written} | {seconds(row['in_step'])} | {seconds(row['first_block'])} "
              f"| {memory} | {above} | {milliseconds(row['CatchUpEnded'])} | {milliseconds(row['StartUp'])} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--blocks", default=DEFAULT_BLOCKS, help="comma-separated chain lengths")
    parser.add_argument("--cache", default=DEFAULT_CACHE, help="directory of the written chains")
    parser.add_argument("--max-age", type=float, default=DEFAULT_MAX_AGE,
                        help="seconds after its last block that a cached chain is still used")
    parser.add_argument("--threads", type=int, default=None,
                        help="the writer's signing threads (default: all cores but two)")
    parser.add_argument("--timeout", type=float, default=DEFAULT_TIMEOUT, help="seconds per node run")
    args = parser.parse_args()
    lengths = [0] + [int(text.replace("_", "")) for text in args.blocks.split(",") if text.strip()]

    rows = []
    with harness.Network("long-chain") as net:
        for blocks in lengths:
            directory, meta = cached_chain(args.cache, blocks, args.max_age, args.threads)
            row = {"blocks": blocks, "write": meta["seconds"] if meta["written"] else None}
            row.update(in_process(directory))
            row.update(run_node(net, f"node{blocks}", directory, blocks, args.timeout))
            print(json.dumps(row), flush=True)
            rows.append(row)
    print_table(rows)


if __name__ == "__main__":
    main()
