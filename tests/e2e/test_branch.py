"""A voter that found no peer proposed alone on a branch of its own, from
the genesis block on; started again with a boot node, it meets its peers:
it fetches their longer chain although they lack every block of its own,
keeps its own blocks, and ends on their chain, proposing on it."""

import json
import os
import unittest

from harness import BLOCK_TIME, Network, restart, stored_hashes, wait_until

GENESIS_LEAD = 8


def set_boot_nodes(node, boot_nodes):
    path = os.path.join(node.data_dir, "genesis.json")
    with open(path) as source:
        genesis = json.load(source)
    genesis["bootNodes"] = [boot.enode for boot in boot_nodes]
    with open(path, "w") as target:
        json.dump(genesis, target, indent=2)


def proposed_by(node, key, heights):
    return [height for height in heights for block in node.blocks_at(height)
            if block["header"]["proposerPubKey"] == key]


class BranchTest(unittest.TestCase):
    def test_a_voter_alone_on_its_branch_ends_on_its_peers_chain(self):
        with Network("branch") as net:
            nodes = [net.add_node(name) for name in ("node1", "node2", "loner")]
            for node in nodes:
                node.gen_vote()
            net.write_genesis(nodes, BLOCK_TIME, GENESIS_LEAD, boot_nodes=nodes[:1])
            main, loner = nodes[:2], nodes[2]
            set_boot_nodes(loner, [])  # the same chain; it knows no one
            for node in nodes:
                node.start()

            wait_until(lambda: len(proposed_by(loner, loner.public_key, range(2, loner.height() + 1))) >= 4,
                       GENESIS_LEAD + 40, "the loner to propose alone")
            for node in main:
                node.wait_height(loner.height(), timeout=20)
            own_branch = stored_hashes(loner)
            self.assertFalse(own_branch & stored_hashes(main[0]) - {main[0].blocks_at(1)[0]["header"]["hash"]})

            set_boot_nodes(loner, main[:1])
            mark = restart(loner, down=0)
            loner.wait_log("同步完成", timeout=60, start=mark)
            met_at = main[0].height()

            def own_block_on_their_chain():
                heights = proposed_by(main[0], loner.public_key, range(met_at + 1, main[0].height() + 1))
                return heights[0] if heights else None
            height = wait_until(own_block_on_their_chain, 60, "a block of the loner on its peers' chain")
            self.assertTrue(own_branch <= stored_hashes(loner), "nothing stored is deleted")
            top = main[0].height()
            loner.wait_height(top, timeout=20)
            for check in range(met_at, top):
                self.assertEqual(loner.hashes_at(check), main[0].hashes_at(check), f"height {check}")
            self.assertGreater(top, height - 1)


if __name__ == "__main__":
    unittest.main()
