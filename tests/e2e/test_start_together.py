"""Three voters started within milliseconds, the boot node last, meet before
the chain starts: every node holds the same single block at every height."""

import unittest

from harness import BLOCK_TIME, Network, wait_all

# The chain starts this long after the genesis file is written.
GENESIS_LEAD = 5
VOTERS = 3


class StartTogetherTest(unittest.TestCase):
    def test_nodes_started_at_once_hold_one_block_per_height(self):
        with Network("together") as net:
            nodes = [net.add_node(f"node{i}") for i in range(1, VOTERS + 1)]
            for node in nodes:
                node.gen_vote()
            net.write_genesis(nodes, BLOCK_TIME, GENESIS_LEAD, boot_nodes=nodes[:1])
            # The boot node last: the others' first pings find no one.
            for node in nodes[1:] + nodes[:1]:
                node.start()
            top = 2 + 2 * VOTERS
            wait_all(nodes, top + 1, timeout=GENESIS_LEAD + 40)
            for height in range(2, top + 1):
                expected = nodes[0].hashes_at(height)
                self.assertEqual(len(expected), 1, f"blocks at height {height}")
                for node in nodes[1:]:
                    self.assertEqual(node.hashes_at(height), expected,
                                     f"{node.name} at height {height}")


if __name__ == "__main__":
    unittest.main()
