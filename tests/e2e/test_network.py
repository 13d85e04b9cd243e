"""Three voting nodes on loopback keep one chain and share transactions; a
fourth node started late synchronises and then holds the same chain."""

import os
import unittest

from harness import (BLOCK_TIME, Network, StatusRecorder, dump_logs_on_failure, find_transaction,
                     start_voters, wait_all, wait_until)

# Time for the nodes to find and dial one another before the chain starts.
GENESIS_LEAD = 10
VOTERS = 3


def assert_same_chain(test, reference, others, top):
    """Every node holds the reference's blocks at every height 2..top."""
    for height in range(2, top + 1):
        expected = reference.hashes_at(height)
        for node in others:
            test.assertEqual(node.hashes_at(height), expected, f"{node.name} at height {height}")


class NetworkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = Network("net")
        cls.addClassCleanup(cls.net.close)
        cls.nodes = start_voters(cls.net, VOTERS, BLOCK_TIME, GENESIS_LEAD)
        cls.voter_keys = {node.public_key for node in cls.nodes}

    @dump_logs_on_failure
    def test_1_voters_agree_on_every_block_and_share_a_transaction(self):
        nodes = self.nodes
        top = 2 + 2 * VOTERS
        wait_all(nodes, top + 1, timeout=GENESIS_LEAD + 40)
        assert_same_chain(self, nodes[0], nodes[1:], top)
        proposers = set()
        for height in range(2, top + 1):
            for block in nodes[0].blocks_at(height):
                proposers.add(block["header"]["proposerPubKey"])
        self.assertLessEqual(proposers, self.voter_keys)
        self.assertEqual(len(proposers), VOTERS, "every voter proposes in the first rounds")

        tx_hash = nodes[1].rpc("kyt_sendTransaction", {"data": os.urandom(64).hex()})
        for node in nodes:
            with self.subTest(node=node.name):
                heights = wait_until(lambda: find_transaction(node, tx_hash, node.height()), 30,
                                     f"the transaction on {node.name}")
                self.assertEqual(len(heights), 1)
        wait_all(nodes, max(n.height() for n in nodes) + 1, timeout=20)
        assert_same_chain(self, nodes[0], nodes[1:], min(n.height() for n in nodes) - 1)

    @dump_logs_on_failure
    def test_2_late_node_synchronises_and_holds_the_same_chain(self):
        voters = self.nodes
        wait_all(voters, 12, timeout=GENESIS_LEAD + 60)
        late = self.net.add_node("late")
        late.gen_vote()  # a key of its own; not a voter of this chain
        with open(os.path.join(voters[0].data_dir, "genesis.json")) as source:
            genesis = source.read()
        with open(os.path.join(late.data_dir, "genesis.json"), "w") as target:
            target.write(genesis)
        with StatusRecorder(late) as recorder:
            late.start()
            late.wait_log("进入同步状态", timeout=40)
            wait_until(lambda: late.status() == "synced" and late.height() >= voters[0].height() - 1,
                       60, "the late node to be synced and caught up")
            wait_until(lambda: recorder.states[-1:] == ["synced"], 5, "the recorder to see it")
        states = recorder.states
        self.assertIn("syncing", states)
        self.assertEqual(states[-1], "synced")
        self.assertLess(states.index("syncing"), len(states) - 1)

        # It keeps up from then on, block by block.
        goal = voters[0].height() + 3
        wait_all([late] + voters, goal, timeout=30)
        assert_same_chain(self, voters[0], [late], goal - 1)


if __name__ == "__main__":
    unittest.main()
