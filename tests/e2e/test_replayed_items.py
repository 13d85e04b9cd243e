"""A raw peer, a genesis voter whose key the test holds (it never
proposes), sends a vote of its own key and a transaction; once blocks carry
them, it sends both again with its genesis vote. A last vote of its own,
sent after them on the same session, shows they were taken or refused: no
block carries any of the three a second time (the genesis vote: in no block
at all). The same holds for a transaction sent again after the node
restarted on its data directory, and for a block of the held voter's that
carries again a transaction its branch already carries."""

import os
import time
import unittest

import wire
from harness import (BLOCK_TIME, Network, RawPeer, every_block, heights_holding, item_hashes,
                     start_beside_held_voters, wait_all, wait_until)

GENESIS_LEAD = 5
# Heights after the one whose block records the last vote: the node's
# next block (any item pooled with that vote went into one of the two)
# is among them, also when the held voter's slots stay empty.
AFTER_MARKER = 4
# The last height a held voter whose vote sorts first proposes beside one
# node: rounds 1 to 5 come from the genesis votes; later ones from the
# votes the blocks of round 1 on record, the node's alone.
LAST_HELD_HEIGHT = 10


def mark_and_settle(node, peer, held):
    """Sends a last vote of the held voter's own on the peer's session and
    waits until a block records it and the node's next block has come (any
    item pooled before it is then in one of them); returns that height."""
    marker_hash, marker = wire.sealed_vote(held.key, os.urandom(32).hex(), os.urandom(32).hex(),
                                           int(time.time()))
    peer.send_vote(marker)
    marked_at = wait_until(lambda: heights_holding(node, "votes", "0x" + marker_hash.hex()), 20,
                           "the last vote to be recorded", interval=0.5)[0]
    top = marked_at + AFTER_MARKER
    node.wait_height(top, timeout=AFTER_MARKER * 2 * BLOCK_TIME + 10)
    return top


def in_step_with_transaction(net, vote_number):
    """One node beside a held voter of that vote number, in step, and a
    fresh transaction of the held voter's key: (node, held voter, encoded
    transaction, its hash as the node's JSON-RPC writes it)."""
    node, (held,) = start_beside_held_voters(net, [vote_number], BLOCK_TIME, GENESIS_LEAD)
    wait_all([node], 3, timeout=GENESIS_LEAD + 20)
    transaction_hash, transaction = wire.sealed_transaction(held.key, os.urandom(64), int(time.time()))
    return node, held, transaction, "0x" + transaction_hash.hex()


class ReplayedItemsTest(unittest.TestCase):
    def test_items_a_block_carries_are_not_carried_again(self):
        with Network("replay") as net:
            node, (held,) = start_beside_held_voters(net, [os.urandom(32).hex()], BLOCK_TIME, GENESIS_LEAD)
            wait_all([node], 3, timeout=GENESIS_LEAD + 20)
            peer = RawPeer(node, key=held.key, named_by_key=True)
            try:
                vote_hash, vote = wire.sealed_vote(held.key, os.urandom(32).hex(), os.urandom(32).hex(),
                                                   int(time.time()))
                transaction_hash, transaction = wire.sealed_transaction(held.key, os.urandom(64),
                                                                        int(time.time()))
                vote_hex, transaction_hex = "0x" + vote_hash.hex(), "0x" + transaction_hash.hex()
                peer.send_vote(vote)
                peer.send_transaction(transaction)
                wait_until(lambda: heights_holding(node, "votes", vote_hex) and
                           heights_holding(node, "transactions", transaction_hex), 20,
                           "a block to carry the vote and the transaction", interval=0.5)

                peer.send_vote(vote)
                peer.send_transaction(transaction)
                peer.send_vote(held.encoded_vote)
                top = mark_and_settle(node, peer, held)
            finally:
                peer.close()

            blocks = every_block(node, top)
            votes, transactions = item_hashes(blocks, "votes"), item_hashes(blocks, "transactions")
            carried = {"vote": votes.count(vote_hex), "transaction": transactions.count(transaction_hex),
                       "genesis vote": votes.count("0x" + held.vote_hash.hex())}
            self.assertEqual(carried, {"vote": 1, "transaction": 1, "genesis vote": 0}, "blocks carrying each")

    def test_a_transaction_sent_again_after_a_restart_is_not_carried_again(self):
        """The node is killed once a block carries the transaction and
        started again on its data directory; the peer then sends the
        transaction again, and a vote of its own after it."""
        with Network("replay-restart") as net:
            node, held, transaction, transaction_hex = in_step_with_transaction(net, os.urandom(32).hex())
            peer = RawPeer(node, key=held.key, named_by_key=True)
            try:
                peer.send_transaction(transaction)
                wait_until(lambda: heights_holding(node, "transactions", transaction_hex), 20,
                           "a block to carry the transaction", interval=0.5)
            finally:
                peer.close()
            node.kill()
            mark = len(node.log_text())
            node.start().wait_rpc()
            # Alone, it resumes once its peer wait has passed.
            node.wait_log("同步完成", timeout=30, start=mark)
            peer = RawPeer(node, key=held.key, named_by_key=True)
            try:
                peer.send_transaction(transaction)
                top = mark_and_settle(node, peer, held)
            finally:
                peer.close()
            self.assertEqual(len(heights_holding(node, "transactions", transaction_hex, top)), 1,
                             "blocks carrying the transaction")

    def test_a_block_that_carries_again_a_transaction_of_its_branch_is_not_stored(self):
        """Once the node's block at height t carries the transaction, the
        held voter, proposer of t + 1 (the round after the node's), sends
        there a block on it carrying the transaction again, then a block
        on the same parent with a fresh transaction: the node stores the
        second alone."""
        with Network("replay-block") as net:
            node, held, transaction, transaction_hex = in_step_with_transaction(net, "0")
            peer = RawPeer(node, key=held.key, named_by_key=True)
            try:
                peer.send_transaction(transaction)
                (carried_at,) = wait_until(lambda: heights_holding(node, "transactions", transaction_hex),
                                           20, "a block to carry the transaction", interval=0.1)
                height = carried_at + 1
                self.assertLessEqual(height, LAST_HELD_HEIGHT, "a height of the held voter's after it")
                (parent,) = node.blocks_at(carried_at)
                self.assertEqual(parent["header"]["proposerPubKey"], node.public_key)
                _, fresh = wire.sealed_transaction(held.key, os.urandom(64), int(time.time()))
                _, replaying = peer.child(parent["header"], height, extra="replaying",
                                          transactions=(transaction,))
                control, control_block = peer.child(parent["header"], height, extra="control",
                                                    transactions=(fresh,))
                wait_until(lambda: peer.slot() >= height, 2 * BLOCK_TIME + 5,
                           f"slot {height}", interval=0.01)
                peer.send_block(replaying)
                peer.send_block(control_block)
                # The node takes a session's blocks in order: once it holds
                # the second, it has taken or refused the first.
                wait_until(lambda: control["hash"] in node.hashes_at(height), 10,
                           f"the block with the fresh transaction at height {height}", interval=0.1)
            finally:
                peer.close()
            self.assertEqual(heights_holding(node, "transactions", transaction_hex, height), [carried_at],
                             "heights whose blocks carry the transaction")


if __name__ == "__main__":
    unittest.main()
