"""A voter never stores two blocks of its own key at one height, also when a
synchronisation begins right after it proposed and ends within its slot,
and also after a restart.

One voter on a chain whose first slots stayed empty (it started late), so a
branch with one block per height can match its index at a lower height. A
raw peer, right after each proposal line, sends a block whose parent is
missing; while the voter synchronises it sends its own branch from the
genesis block up to the index of the voter's new block (a tie at the
highest index), answers the position request with one more, and hangs up,
so the synchronisation ends about a second later, within the slot."""

import re
import time
import unittest

from ecdsa import SECP256k1, SigningKey

import wire
from harness import Network, RawPeer, TIME_SCALE, scaled, wait_until

# Long enough for a proposal and a synchronisation of about a second after it.
SLOT = 2 if TIME_SCALE <= 1 else 4
# The chain's first slots pass before the node starts: they stay empty.
LATE_SLOTS = 6
# Attacks before and after the restart: each leaves a second block in about
# one of two runs of today's fault.
ATTACKS = (3, 3)
# Missing parents are taken again only this long after a synchronisation
# ended (the fetcher's retry pause), with room.
RETRY_PAUSE = 5.5
# The peer wait of a node behind after its start, with room.
PEER_WAIT = 10
PROPOSED = re.compile(r"🔨 proposed new block, height: (\d+), index: (\d+)")


def own_doubles(node):
    """{height: own blocks} for the heights where the node holds more than
    one block of its own key."""
    doubles = {}
    for height in range(2, node.height() + 1):
        own = [b["header"]["hash"] for b in node.blocks_at(height)
               if b["header"]["proposerPubKey"] == node.public_key]
        if len(own) > 1:
            doubles[height] = own
    return doubles


class DoubleProposalTest(unittest.TestCase):
    def setUp(self):
        self.key = SigningKey.generate(curve=SECP256k1)
        self.sent = set()  # hashes of the branch blocks sent so far

    def start_node(self, node):
        """Starts the node and answers its first position request with an
        index below its own, so that it returns to step without the whole
        peer wait; returns when the next attack may begin."""
        mark = len(node.log_text()) if node.process else 0
        node.start().wait_rpc()
        peer = RawPeer(node, key=self.key, block_time=SLOT)
        try:
            peer.wait_request(pre_request=True, timeout=10)
            peer.answer_position(1)
            node.wait_log("同步完成", timeout=PEER_WAIT + 20, start=mark)
        finally:
            peer.close()
        return time.monotonic() + scaled(RETRY_PAUSE)

    def attack(self, node, not_before):
        """One synchronisation within the node's slot, begun right after a
        proposal at or after `not_before` (time.monotonic())."""
        peer = RawPeer(node, key=self.key, block_time=SLOT)
        try:
            branch = peer.branch(node.height() + 2)
            wait_until(lambda: time.monotonic() >= not_before, RETRY_PAUSE + 1, "the retry pause")
            mark = len(node.log_text())
            found = wait_until(lambda: PROPOSED.search(node.log_text(), mark), 3 * SLOT,
                               "a proposal", interval=0.01)
            index = int(found.group(2))
            self.assertLess(index, int(found.group(1)), "the chain's first slots are empty")
            peer.send_orphan()
            peer.wait_request(pre_request=True, timeout=5)
            for block_hash, encoded in branch[:index - 1]:
                if block_hash not in self.sent:
                    peer.send(wire.new_block_message(peer.enode, encoded))
                    self.sent.add(block_hash)
            # The node drops what a closed connection still held: the
            # branch and the answer must be in before the peer hangs up. An
            # orphan sent after them shows when they are (the blocks are
            # taken in the order they came, the answer when it was read).
            node.wait_log(peer.send_orphan(), timeout=5, start=mark)
            peer.answer_position(index + 1)
            node.wait_log(peer.send_orphan(), timeout=5, start=mark)
        finally:
            peer.close()
        node.wait_log("Synchronisation ended", timeout=10, start=mark)
        return time.monotonic() + scaled(RETRY_PAUSE)

    def test_no_second_own_block_at_a_height(self):
        with Network("double") as net:
            node = net.add_node("voter")
            node.gen_vote()
            net.write_genesis([node], SLOT, -LATE_SLOTS * SLOT)
            not_before = self.start_node(node)
            for _ in range(ATTACKS[0]):
                not_before = self.attack(node, not_before)
            self.assertEqual(own_doubles(node), {}, "before the restart")

            node.kill()
            not_before = self.start_node(node)
            for _ in range(ATTACKS[1]):
                not_before = self.attack(node, not_before)
            top = node.height()
            node.wait_height(top + 2, timeout=4 * SLOT)
            self.assertEqual(own_doubles(node), {}, "after the restart")


if __name__ == "__main__":
    unittest.main()
