"""A node's own block is on stable storage before it leaves on a socket.

Two voters; strace follows every thread of the first and records its file
writes, syncs and socket sends in the order they happen. For each block the
first voter signed, which the second then stored (so it left on a socket):
the write of its record into the block database's log, then a sync
(fdatasync or fsync) of that log, then the first send that carries its
hash. A power cut after the announcement then cannot lose the block, after
which the node might sign another at its height."""

import os
import re
import signal
import subprocess
import unittest

import harness
from harness import BLOCK_TIME, Network, scaled, start_voters, wait_until

# Own blocks checked: each one slot of the first voter's.
OWN_BLOCKS = 4
# Bytes of each traced buffer kept: a block record's key and header, and an
# announcement's frame, lie well within it.
TRACED_BYTES = 2048

LINE = re.compile(r"^(\d+) +(.*)$")
CALL = re.compile(r"^(\w+)\((\d+)<([^>]*)>")
RESUMED = re.compile(r"^<\.\.\. (\w+) resumed>")
STRING = re.compile(r'"((?:\\x[0-9a-f]{2})*)"')
BLOCK_LOG = re.compile(r"/blocks/\d+\.log$")


def traced_bytes(text):
    """The bytes of every quoted buffer on a line (strace -xx)."""
    return b"".join(bytes.fromhex(found.replace("\\x", "")) for found in STRING.findall(text))


def unescaped(target):
    """A file's path as strace -xx writes it, in plain text; a socket's
    description as it stands."""
    if target.startswith("\\x"):
        return bytes.fromhex(target.replace("\\x", "")).decode("latin-1")
    return target


def read_trace(path):
    """The traced events in order: (kind, file, bytes) with kind "write"
    (a file write, at its start), "send" (a TCP send, at its start) or
    "sync" (a sync, at its end)."""
    events, pending = [], {}
    with open(path, "rb") as trace:
        for raw in trace:
            match = LINE.match(raw.decode("latin-1").rstrip("\n"))
            if not match:
                continue
            pid, body = match.group(1), match.group(2)
            resumed = RESUMED.match(body)
            if resumed:
                name, target = pending.pop(pid, (resumed.group(1), ""))
                if name in ("fdatasync", "fsync") and body.rstrip().endswith("= 0"):
                    events.append(("sync", target, b""))
                continue
            call = CALL.match(body)
            if not call:
                continue
            name, target = call.group(1), unescaped(call.group(3))
            if body.endswith("<unfinished ...>"):
                pending[pid] = (name, target)
            if name in ("fdatasync", "fsync"):
                if body.rstrip().endswith("= 0"):
                    events.append(("sync", target, b""))
            elif target.startswith("TCP"):
                events.append(("send", target, traced_bytes(body)))
            elif name in ("write", "pwrite64", "writev"):
                events.append(("write", target, traced_bytes(body)))
    return events


def durable_before_sent(events, block_hash):
    """Whether the block's log record was written and that log synced
    before the first send carrying its hash; the reason when not."""
    written = None
    synced = False
    for kind, target, data in events:
        if kind == "write" and written is None and BLOCK_LOG.search(target) and block_hash in data:
            written = target
        elif kind == "sync" and written is not None and target == written:
            synced = True
        elif kind == "send" and block_hash in data:
            if written is None:
                return "sent before its record was written to the block log"
            return None if synced else f"sent before {written} was synced"
    return "never sent"


def read(path):
    with open(path, "rb") as text:
        return text.read()


def die_with_parent():
    # Runs in the child between fork and exec: no tracer outlives the test.
    harness._libc.prctl(harness._PR_SET_PDEATHSIG, signal.SIGKILL)


def own_blocks(node, proposer, low):
    """The hashes of `proposer`'s blocks that `node` stores from height
    `low` up, once there are OWN_BLOCKS of them; None before."""
    own = [block["header"]["hash"] for height in range(low, node.height() + 1)
           for block in node.blocks_at(height) if block["header"]["proposerPubKey"] == proposer]
    return own if len(own) >= OWN_BLOCKS else None


class DurableOwnBlocksTest(unittest.TestCase):
    def test_each_own_block_is_synced_before_it_is_sent(self):
        with Network("durable") as net:
            first, second = start_voters(net, 2, BLOCK_TIME, lead=4)
            trace_path = os.path.join(net.root, "first.strace")
            notes_path = os.path.join(net.root, "first.strace-notes")
            with open(notes_path, "wb") as notes:
                tracer = subprocess.Popen(
                    ["strace", "-f", "-yy", "-xx", "-s", str(TRACED_BYTES), "-o", trace_path,
                     "-e", "trace=write,pwrite64,writev,sendmsg,sendto,fdatasync,fsync",
                     "-p", str(first.pid())],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=notes,
                    preexec_fn=die_with_parent)
            try:
                # strace notes each thread it attached on its standard error.
                wait_until(lambda: tracer.poll() is not None or b"attached" in read(notes_path),
                           10, "strace to attach")
                self.assertIsNone(tracer.poll(), f"strace could not attach: {read(notes_path)}")
                # The blocks of the next slots, once every thread is traced.
                after = first.height() + 2
                hashes = wait_until(lambda: own_blocks(second, first.public_key, after),
                                    6 * OWN_BLOCKS * BLOCK_TIME + 20,
                                    f"{OWN_BLOCKS} blocks of the first voter on the second")
            finally:
                first.kill()
                tracer.send_signal(signal.SIGINT)
                tracer.wait(timeout=scaled(20))
            events = read_trace(trace_path)
            faults = {block_hash: durable_before_sent(events, bytes.fromhex(block_hash[2:]))
                      for block_hash in hashes}
            self.assertEqual({}, {h: fault for h, fault in faults.items() if fault}, faults)


if __name__ == "__main__":
    unittest.main()
