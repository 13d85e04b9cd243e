"""A punishment's evidence is carried once per branch.

One node and a genesis voter whose key a raw peer holds; that vote's number
sorts first, so rounds 2 to 5 (taken from the genesis votes alone) are the
raw voter, then the node: heights 4, 5, then 6, 7, ... Once the node's
block is at height 5, the raw voter signs two blocks at height 6 on it and
sends both, then sends them again, one slot after another: each copy
refused as stored sets the node's check of that height going. The branch
the node keeps carries one punishment with that evidence, not one per
copy."""

import unittest

from harness import BLOCK_TIME, Network, RawPeer, kept_branch, start_beside_held_voters, wait_until

GENESIS_LEAD = 5
DOUBLE_HEIGHT = 6
# Slots the two blocks are sent again in once the first punishment is
# carried: each one a chance for another.
RESENDS = 5
# Heights after the last copy within which the node has proposed again
# (its slots and the raw voter's alternate).
SETTLE = 3


def punishments_against(blocks, evidence):
    """The hashes of the blocks' punishments whose evidence names exactly
    the two block hashes of `evidence`."""
    return [punish["hash"] for block in blocks for punish in block["punishes"] or []
            if {pair[0] for pair in punish["evidence"] or []} == evidence]


class PunishOnceTest(unittest.TestCase):
    def test_one_punishment_per_evidence_on_the_kept_branch(self):
        with Network("punish") as net:
            node, (raw,) = start_beside_held_voters(net, ["0"], BLOCK_TIME, GENESIS_LEAD)
            peer = RawPeer(node, key=raw.key)
            try:
                node.wait_height(DOUBLE_HEIGHT - 1, timeout=GENESIS_LEAD + DOUBLE_HEIGHT * BLOCK_TIME + 10)
                (parent,) = node.blocks_at(DOUBLE_HEIGHT - 1)
                self.assertEqual(parent["header"]["proposerPubKey"], node.public_key)
                doubles = [peer.child(parent["header"], DOUBLE_HEIGHT, extra=f"double {n}") for n in (1, 2)]
                evidence = {header["hash"] for header, _ in doubles}
                mark = len(node.log_text())
                for header, encoded in doubles:
                    peer.send_block(encoded)
                    node.wait_log(f"storage new block height: {DOUBLE_HEIGHT}, index: {header['index']},",
                                  timeout=5, start=mark)
                    mark = len(node.log_text())
                peer.send_block(doubles[1][1])
                node.wait_log("generateNewPunish", timeout=5, start=mark)
                wait_until(lambda: punishments_against(kept_branch(node), evidence), 4 * BLOCK_TIME + 10,
                           "the punishment in a block of the kept branch", interval=0.2)

                for _ in range(RESENDS):
                    sent_at = node.height()
                    for _, encoded in doubles:
                        peer.send_block(encoded)
                    node.wait_height(sent_at + 1, timeout=2 * BLOCK_TIME + 10)
                node.wait_height(node.height() + SETTLE, timeout=SETTLE * BLOCK_TIME + 10)
            finally:
                peer.close()

            kept = kept_branch(node)
            self.assertEqual(len(punishments_against(kept, evidence)), 1,
                             f"punishments with that evidence on the kept branch (top {kept[0]['header']['height']})")


if __name__ == "__main__":
    unittest.main()
