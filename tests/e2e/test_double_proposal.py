"""A voter never stores two blocks of its own key at one height: not when a
synchronisation begins right after it proposed and ends within its slot,
nor when it is killed right after it proposed and catches up within the
same slot after its restart.

One voter on a chain whose first slots stayed empty (it started late), and
a genesis voter whose node never runs (its slots stay empty too), so a
branch with one block per height can match its index at a lower height. A
raw peer makes it synchronise right after a proposal (a block whose parent
is missing) or right after its restart; meanwhile it sends its own branch
from the genesis block up to the index of the voter's new block (a tie at
the highest index), answers the position request with one more and hangs
up, so the synchronisation ends about a second later, within the slot."""

import re
import time
import unittest

from ecdsa import SECP256k1, SigningKey

import wire
from harness import HeldVoter, Network, RawPeer, TIME_SCALE, scaled, wait_until

# Long enough for a proposal, then a synchronisation of about a second, or
# a restart and such a synchronisation, within the slot.
SLOT = 3 if TIME_SCALE <= 1 else 6
# The chain's first slots pass before the node starts: they stay empty.
LATE_SLOTS = 6
# Synchronisations within the slot, and restarts within the slot: each
# leaves a second block in about one of two runs of today's fault.
ATTACKS = 3
RESTARTS = 2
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
        # A genesis voter whose node never runs: its orphans start a
        # synchronisation at a voter's pace.
        self.held = HeldVoter("f0")
        self.sent = set()  # hashes of the branch blocks sent so far

    def peer(self, node):
        return RawPeer(node, key=self.key, block_time=SLOT, orphan_key=self.held.key)

    def start_node(self, node):
        """Starts the node and answers its first position request with an
        index below its own, so that it returns to step without the whole
        peer wait; returns when the first attack may begin."""
        node.start().wait_rpc()
        peer = self.peer(node)
        try:
            peer.wait_request(pre_request=True, timeout=10)
            peer.answer_position(1)
            node.wait_log("同步完成", timeout=PEER_WAIT + 20)
        finally:
            peer.close()
        return time.monotonic() + scaled(RETRY_PAUSE)

    def wait_proposal(self, node, mark):
        """(height, index) of the node's next proposal after log offset mark."""
        found = wait_until(lambda: PROPOSED.search(node.log_text(), mark), 3 * SLOT, "a proposal",
                           interval=0.01)
        height, index = int(found.group(1)), int(found.group(2))
        self.assertLess(index, height, "the chain's first slots are empty")
        return height, index

    def end_with_a_tie(self, node, peer, index, mark):
        """While the node synchronises: the peer's branch up to `index` (a
        tie with the node's new block), an answer of one more, and the
        peer hangs up, so that the synchronisation ends at the countdown."""
        for block_hash, encoded in peer.branch(index):
            if block_hash not in self.sent:
                peer.send(wire.new_block_message(peer.enode, encoded))
                self.sent.add(block_hash)
        # The node drops what a closed connection still held: the branch
        # and the answer must be in before the peer hangs up. An orphan sent
        # after them shows when they are (the blocks are taken in the order
        # they came, the answer when it was read).
        node.wait_log(peer.send_orphan(), timeout=5, start=mark)
        peer.answer_position(index + 1)
        node.wait_log(peer.send_orphan(), timeout=5, start=mark)
        peer.close()
        node.wait_log("同步完成", timeout=10, start=mark)

    def attack(self, node, not_before):
        """A synchronisation begun right after a proposal at or after
        `not_before` (time.monotonic()); returns when the next may begin."""
        peer = self.peer(node)
        try:
            wait_until(lambda: time.monotonic() >= not_before, RETRY_PAUSE + 1, "the retry pause")
            mark = len(node.log_text())
            _, index = self.wait_proposal(node, mark)
            peer.make_synchronise(timeout=5)
            self.end_with_a_tie(node, peer, index, mark)
        finally:
            peer.close()
        return time.monotonic() + scaled(RETRY_PAUSE)

    def restart_after_proposal(self, node):
        """SIGKILL once the node stored its next block, started again at
        once; its catching up ends within the same slot."""
        mark = len(node.log_text())
        height, index = self.wait_proposal(node, mark)
        node.wait_log(f"storage new block height: {height}, index: {index},", timeout=5, start=mark)
        node.kill()
        mark = len(node.log_text())
        node.start().wait_rpc()
        peer = self.peer(node)
        try:
            node.wait_log("进入同步状态", timeout=5, start=mark)
            self.end_with_a_tie(node, peer, index, mark)
        finally:
            peer.close()

    def test_no_second_own_block_at_a_height(self):
        with Network("double") as net:
            node = net.add_node("voter")
            node.gen_vote()
            net.write_genesis([node, self.held], SLOT, -LATE_SLOTS * SLOT)
            not_before = self.start_node(node)
            for _ in range(ATTACKS):
                not_before = self.attack(node, not_before)
            node.wait_height(node.height() + 1, timeout=2 * SLOT)
            self.assertEqual(own_doubles(node), {}, "after synchronisations within the slot")
            for _ in range(RESTARTS):
                self.restart_after_proposal(node)
            node.wait_height(node.height() + 1, timeout=2 * SLOT)
            self.assertEqual(own_doubles(node), {}, "after restarts within the slot")


if __name__ == "__main__":
    unittest.main()
