"""Three voters on LevelDB. One voter killed and started again a second
later, twice, the second time right after its return to step (so right
after rounds in which it did not vote): its rounds are its peers', it
refuses none of their blocks and its own blocks are theirs. Then all three
killed together and started again after more than three slots: the chain
goes on where it stood, with no stored block lost."""

import time
import unittest

from harness import (BLOCK_TIME, Network, count_in_logs, dump_logs_on_failure, restart, scaled,
                     start_voters, stored_hashes, wait_all, wait_same_chain, wait_until)

GENESIS_LEAD = 10
VOTERS = 3
# A refusal of an honest block by the proposer and round check.
REFUSALS = ("is proposed by an another proposer", "is proposed by a non-proposer")
# How long a node that is behind after its start waits for an answer of a
# peer before it resumes alone (the node's peer wait), with room.
PEER_WAIT = 10


class VoterRestartTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = Network("voters")
        cls.addClassCleanup(cls.net.close)
        cls.nodes = start_voters(cls.net, VOTERS, BLOCK_TIME, GENESIS_LEAD)

    def assert_no_refusals(self):
        self.assertEqual(count_in_logs(self.nodes, REFUSALS), {n.name: 0 for n in self.nodes})

    @dump_logs_on_failure
    def test_1_a_voter_restarted_twice_follows_its_peers(self):
        nodes = self.nodes
        victim, others = nodes[2], nodes[:2]
        wait_all(nodes, 2 + 3 * VOTERS, timeout=GENESIS_LEAD + 40)

        mark = restart(victim, down=1)
        # Rounds began while it was down or catching up: it voted in none.
        victim.wait_log("同步完成", timeout=PEER_WAIT + 20, start=mark)
        mark = restart(victim, down=1)
        returned = victim.wait_log("同步完成", timeout=PEER_WAIT + 20, start=mark)

        restarted_at = max(node.height() for node in others)
        wait_all(nodes, restarted_at + 4 * VOTERS, timeout=60)

        def own_block_after_restart():
            for height in range(restarted_at + 1, others[0].height() + 1):
                for block in others[0].blocks_at(height):
                    if block["header"]["proposerPubKey"] == victim.public_key:
                        return height
            return None
        wait_until(own_block_after_restart, 30, "a block of the restarted voter on its peers")
        self.assertGreater(returned, mark)
        top = min(node.height() for node in nodes) - 1
        wait_same_chain(nodes, top, timeout=20)
        self.assert_no_refusals()

    @dump_logs_on_failure
    def test_2_all_voters_restarted_together_go_on_with_their_chain(self):
        nodes = self.nodes
        wait_all(nodes, max(node.height() for node in nodes) + 2, timeout=30)
        held = {node.name: stored_hashes(node) for node in nodes}
        stopped_at = max(node.height() for node in nodes)
        for node in nodes:
            node.kill()
        time.sleep(scaled(3.5 * BLOCK_TIME))  # the scenario: more than three slots off
        marks = [len(node.log_text()) for node in nodes]
        for node in nodes:
            node.start()
        for node, mark in zip(nodes, marks):
            node.wait_log("同步完成", timeout=PEER_WAIT + 20, start=mark)
        # Block production resumes within a bounded number of slots.
        wait_all(nodes, stopped_at + 2 * VOTERS, timeout=PEER_WAIT + 40)
        for node in nodes:
            for block_hash in held[node.name]:
                self.assertIsNotNone(node.rpc("kyt_getBlockByHash", [block_hash]),
                                     f"{node.name} lost {block_hash}")
        top = min(node.height() for node in nodes) - 1
        wait_same_chain(nodes, top, timeout=20)
        self.assert_no_refusals()


if __name__ == "__main__":
    unittest.main()
