"""Floods that name a large stored block: requests for it cost the node one
answer in flight to the asking peer, not one per request, and junk blocks
that name its height cost no read of the blocks stored there.

One node and a genesis voter whose key a raw peer holds; that vote's number
sorts first, so the raw voter proposes height 6 on the node's block at 5.
Its block there is large: many transactions and a long extra text, about
9 MB, as much to send as a block may be and costly to read back."""

import os
import time
import unittest

from ecdsa import SECP256k1, SigningKey

import wire
from harness import RawPeer, cpu_seconds, dump_logs_on_failure, scaled, start_with_large_block

GENESIS_LEAD = 5
LARGE_HEIGHT = 6
# The large block: transactions to decode and an extra text to copy when it
# is read, within one frame.
TRANSACTIONS = 4000
EXTRA_BYTES = 8 << 20
# Block requests for it sent at once: together they ask for about 280 MB.
REQUESTS = 30
# Junk blocks naming its height (hash and signature made up), about 800 KB.
JUNK_BLOCKS = 2000
# What the node may spend on one junk block: decoding it and failing its
# seal takes tens of microseconds; reading the large block back took
# milliseconds.
JUNK_CPU_SECONDS = 0.5e-3


def other_sender():
    """The address text of a node other than the sending session's: the
    node drops such a frame with a line once its packet loop reaches it,
    which happens only after every frame before it was taken."""
    return f"enode://{os.urandom(64).hex()}@127.0.0.1:1"


def fence_frames(peer):
    """(fence text, frames) whose line, once logged, shows that every frame
    sent before them has been handled by the thread it went to: a request
    for a block nobody has (taken by the request thread only once it has
    handled the one before), then a frame of another sender, reached by the
    session's packet loop only once that request was taken."""
    fence = other_sender()
    return fence, (wire.frame(wire.get_block_message(peer.enode, os.urandom(32))) +
                   wire.frame(wire.get_block_message(fence, os.urandom(32))))


def block_hash_of(fields):
    """The block hash of a NewBlock message's parsed fields."""
    block = wire.parse_fields(fields[4][0])
    return wire.parse_fields(block[1][0])[5][0]


class RequestFloodTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        maker = SigningKey.generate(curve=SECP256k1)
        now = int(time.time())
        transactions = [wire.sealed_transaction(maker, os.urandom(64), now)[1]
                        for _ in range(TRANSACTIONS)]
        header, encoded = start_with_large_block(cls, "floods", LARGE_HEIGHT, "x" * EXTRA_BYTES,
                                                 transactions, GENESIS_LEAD)
        cls.large_hash = bytes.fromhex(header["hash"][2:])
        cls.large_frame = len(wire.frame(wire.new_block_message("", encoded)))
        cls.genesis_hash = bytes.fromhex(cls.node.blocks_at(1)[0]["header"]["hash"][2:])

    @dump_logs_on_failure
    def test_a_flood_of_block_requests_gets_one_answer_in_flight(self):
        peer = RawPeer(self.node)
        try:
            fence, fence_bytes = fence_frames(peer)
            mark = len(self.node.log_text())
            flood = wire.frame(wire.get_block_message(peer.enode, self.large_hash)) * REQUESTS
            peer.socket.sendall(flood + fence_bytes)
            # Nothing is read until every request has been handled.
            self.node.wait_log(f"Dropped message from {fence}", timeout=20, start=mark)
            answers, received = 0, 0
            # The genesis block, asked for until the way is clear, comes
            # after every answer queued before it.
            deadline = time.monotonic() + scaled(60)
            while time.monotonic() < deadline:
                peer.send(wire.get_block_message(peer.enode, self.genesis_hash))
                try:
                    fields = peer.reader.wait_message(
                        lambda kind, _: kind == wire.NEW_BLOCK_PACKET, timeout=1)
                except TimeoutError:
                    continue
                received += len(fields[4][0])
                if block_hash_of(fields) == self.genesis_hash:
                    break
                answers += int(block_hash_of(fields) == self.large_hash)
            else:
                self.fail("no answer for the genesis block")
        finally:
            peer.close()
        print(f"requests: {REQUESTS} for a block of {self.large_frame} bytes; "
              f"{answers} answered, {received} bytes of blocks received")
        self.assertEqual(answers, 1)
        self.assertLess(received, 2 * self.large_frame)

    @dump_logs_on_failure
    def test_junk_naming_the_height_of_a_large_block_costs_no_read_of_it(self):
        peer = RawPeer(self.node)
        try:
            frames = []
            for n in range(JUNK_BLOCKS):
                unsealed = wire.header(height=LARGE_HEIGHT, index=LARGE_HEIGHT,
                                       proposer=bytes.fromhex(self.node.public_key[2:]),
                                       parent_hash=self.genesis_hash, block_hash=os.urandom(32),
                                       signature=os.urandom(64), extra=f"junk {n}",
                                       timestamp=int(time.time()))
                frames.append(wire.frame(wire.new_block_message(peer.enode, wire.block(unsealed))))
            fence, fence_bytes = fence_frames(peer)
            mark = len(self.node.log_text())
            before = cpu_seconds(self.node.pid())
            peer.socket.sendall(b"".join(frames) + fence_bytes)
            self.node.wait_log(f"Dropped message from {fence}", timeout=60, start=mark)
            spent = cpu_seconds(self.node.pid()) - before
        finally:
            peer.close()
        print(f"junk: {JUNK_BLOCKS} frames ({sum(map(len, frames))} bytes) naming height "
              f"{LARGE_HEIGHT}; node CPU {spent:.2f} s")
        self.assertLess(spent, scaled(JUNK_BLOCKS * JUNK_CPU_SECONDS))
        self.assertTrue(self.node.running())


if __name__ == "__main__":
    unittest.main()
