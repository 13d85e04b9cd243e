"""A transaction carried only by a block of a branch the node leaves ends in
a block of the branch it keeps.

One node and two genesis voters whose keys a raw peer holds. Their votes'
numbers sort first, so rounds 2 to 5 (taken from the genesis votes alone,
whatever the branch records) are K1, K2, node: heights 5, 6, 7, then 8, 9,
10. The raw peer waits for the node's block N7 on its head F, then sends
the rival R5 (K1, on F) and R6 (K2, on R5, carrying the transaction): R6
has the highest index and the node follows it. From slot 8 the peer sends
B8 (K1, on N7) and B9 (K2, on B8): B9's index is higher still, so the node
leaves R5 and R6 and proposes at height 10 on B9. Every block is checked
against the node's view as it is sent; only the node fills blocks from its
pool, so the transaction reaches the kept branch only if the node gives it
back when it leaves R6."""

import os
import time
import unittest

import wire
from harness import (TIME_SCALE, Network, RawPeer, followed_head, item_hashes, kept_branch,
                     start_beside_held_voters, wait_until)

# Room for the node to take two blocks within a slot.
SLOT = 2 if TIME_SCALE <= 1 else 4
GENESIS_LEAD = 5
# Past a slot's start by this much the node's clock has begun it too.
CLOCK_MARGIN = 0.2


def stored(node, header, mark):
    """Waits until the node logs that it stored the block of that header."""
    node.wait_log(f"storage new block height: {header['height']}, index: {header['index']},",
                  timeout=5, start=mark)


def kept_holding(node, transaction_hex):
    """The kept branch's blocks once one holds the transaction; None before."""
    blocks = kept_branch(node)
    return blocks if transaction_hex in item_hashes(blocks, "transactions") else None


class LeftBranchTest(unittest.TestCase):
    def test_a_left_branchs_transaction_ends_in_the_kept_branch(self):
        with Network("left") as net:
            node, (first, second) = start_beside_held_voters(net, ["0", "00"], SLOT, GENESIS_LEAD)
            peer = RawPeer(node, key=first.key, block_time=SLOT)
            try:
                node.wait_height(7, timeout=GENESIS_LEAD + 7 * SLOT + 10)
                (own,) = node.blocks_at(7)
                self.assertEqual(own["header"]["proposerPubKey"], node.public_key)
                self.assertLessEqual(peer.slot(), 8, "the node's block at height 7 came late")
                fork = node.rpc("kyt_getBlockByHash", [own["header"]["parentHash"]])["header"]

                transaction_hash, transaction = wire.sealed_transaction(first.key, os.urandom(64),
                                                                        int(time.time()))
                transaction_hex = "0x" + transaction_hash.hex()
                r5, encoded_r5 = peer.child(fork, 5, key=first.key)
                r6, encoded_r6 = peer.child(r5, 6, key=second.key, transactions=[transaction])
                mark = len(node.log_text())
                peer.send_block(encoded_r5)
                peer.send_block(encoded_r6)
                stored(node, r6, mark)
                self.assertEqual(followed_head(node)["header"]["hash"], r6["hash"], "the rival is followed")

                wait_until(lambda: time.time() >= peer.genesis_time + 7 * SLOT + CLOCK_MARGIN, 2 * SLOT,
                           "slot 8")
                b8, encoded_b8 = peer.child(own["header"], 8, key=first.key)
                b9, encoded_b9 = peer.child(b8, 9, key=second.key)
                peer.send_block(encoded_b8)
                peer.send_block(encoded_b9)
                stored(node, b9, mark)
                self.assertLessEqual(peer.slot(), 9, "B9 came after the node's slot began")
                self.assertEqual(followed_head(node)["header"]["hash"], b9["hash"], "the rival is left")

                kept = wait_until(lambda: kept_holding(node, transaction_hex), 4 * SLOT + 10,
                                  "the transaction in a block of the kept branch", interval=0.5)
            finally:
                peer.close()

            self.assertEqual(item_hashes(kept, "transactions").count(transaction_hex), 1)
            self.assertNotIn(r6["hash"], {block["header"]["hash"] for block in kept})
            self.assertIn(b9["hash"], {block["header"]["hash"] for block in kept})


if __name__ == "__main__":
    unittest.main()
