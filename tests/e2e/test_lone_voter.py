"""A rolling restart of two voters, one slot a second: B is away for 20
slots, so that the rounds on the chain name A alone; A dies as B returns.
B, in step on A's chain, makes blocks again within a bounded number of
slots: the chain does not stop while a genesis voter is online."""

import unittest

from harness import BLOCK_TIME, Network, start_voters, wait_all, wait_joined, wait_until

GENESIS_LEAD = 8
AWAY_SLOTS = 20
# Slots without a block after which a live genesis voter proposes again:
# five empty rounds of one slot, then rounds that alternate between the
# genesis voters and the usual rule, with ample room.
BOUND_SLOTS = 60
# B's own blocks that show it goes on, not one lucky slot.
OWN_BLOCKS = 2


def blocks_of(node, key, low, high):
    return [block for height in range(low, high + 1) for block in node.blocks_at(height)
            if block["header"]["proposerPubKey"] == key]


def votes_of(node, key, low, high):
    return [vote for height in range(low, high + 1) for block in node.blocks_at(height)
            for vote in block["votes"] or [] if vote["publicKey"] == key]


class LoneVoterTest(unittest.TestCase):
    def test_a_returning_voter_proposes_after_the_other_dies(self):
        with Network("lone") as net:
            a, b = start_voters(net, 2, BLOCK_TIME, GENESIS_LEAD)
            wait_all([a, b], 5, timeout=GENESIS_LEAD + 40)
            wait_joined([a, b])

            b.kill()
            left_at = a.height()
            a.wait_height(left_at + AWAY_SLOTS, timeout=AWAY_SLOTS * BLOCK_TIME + 20)
            # The latest rounds name A alone: it fills every slot.
            top = a.height()
            self.assertEqual(len(blocks_of(a, a.public_key, top - 4, top)), 5, "A alone in its rounds")

            mark = len(b.log_text())
            b.start()
            # A dies once B holds A's chain, before B (still synchronising,
            # so not yet voting) could have a vote recorded by A.
            wait_until(lambda: b.height() >= a.height(), 30, "B to catch up with A", interval=0.02)
            a.kill()
            killed_at = b.height()
            self.assertEqual(votes_of(b, b.public_key, top, killed_at), [],
                             "B's votes recorded since it returned")
            b.wait_log("同步完成", timeout=30, start=mark)

            wait_until(lambda: len(blocks_of(b, b.public_key, killed_at + 1, b.height())) >= OWN_BLOCKS,
                       BOUND_SLOTS * BLOCK_TIME, f"{OWN_BLOCKS} blocks of B after A died", interval=0.5)
            self.assertEqual(b.status(), "synced")


if __name__ == "__main__":
    unittest.main()
