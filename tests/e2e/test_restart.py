"""A node killed with SIGKILL and started again on its LevelDB database keeps
every block it had stored and rejoins its network; a chain's only voter,
stopped and started again, continues its chain."""

import unittest

from harness import BLOCK_TIME, Network, restart, start_voters, stored_hashes, wait_all, wait_until

GENESIS_LEAD = 8


class RestartTest(unittest.TestCase):
    def test_killed_node_keeps_its_blocks_and_rejoins(self):
        with Network("restart") as net:
            steady, victim = start_voters(net, 2, BLOCK_TIME, GENESIS_LEAD)
            wait_all([steady, victim], 8, timeout=GENESIS_LEAD + 40)

            had = {}
            for height in range(1, victim.height() + 1):
                for block in victim.blocks_at(height):
                    had[block["header"]["hash"]] = block
            victim.kill()
            self.assertEqual(victim.process.returncode, -9)
            killed_at = steady.height()
            steady.wait_height(killed_at + 3, timeout=30)

            victim.start()
            victim.wait_rpc()
            for block_hash, block in had.items():
                self.assertEqual(victim.rpc("kyt_getBlockByHash", [block_hash]), block, block_hash)

            # Back in step with the other node, and proposing again: a block of
            # its own made after the restart is on the other node too.
            restarted_at = steady.height()
            wait_all([victim, steady], restarted_at + 4, timeout=60)

            def own_block_after_restart():
                for height in range(restarted_at + 1, steady.height() + 1):
                    for block in steady.blocks_at(height):
                        if block["header"]["proposerPubKey"] == victim.public_key:
                            return height
                return None
            height = wait_until(own_block_after_restart, 30, "a block of the restarted node")
            self.assertEqual(victim.hashes_at(height), steady.hashes_at(height))
            for check in range(2, height + 1):
                self.assertEqual(victim.hashes_at(check), steady.hashes_at(check), f"height {check}")

    def test_a_lone_voter_stopped_and_started_again_continues_its_chain(self):
        with Network("lone") as net:
            node = net.add_node("node1")
            node.gen_vote()
            net.write_genesis([node], BLOCK_TIME, 2)
            node.start()
            node.wait_height(6, timeout=30)
            held = stored_hashes(node)
            stopped_at = node.height()
            top = node.hashes_at(stopped_at)[0]  # one block a height on this chain
            mark = restart(node, down=2 * BLOCK_TIME)
            node.wait_rpc()
            self.assertTrue(held <= stored_hashes(node))
            # With no peer to ask it waits its peer wait, then resumes alone.
            node.wait_log("同步完成", timeout=40, start=mark)
            node.wait_height(stopped_at + 3, timeout=20)
            # The new blocks continue the old chain.
            block = node.blocks_at(node.height())[0]["header"]
            while block["height"] > stopped_at:
                block = node.rpc("kyt_getBlockByHash", [block["parentHash"]])["header"]
            self.assertEqual(block["hash"], top)
            self.assertEqual(node.status(), "synced")


if __name__ == "__main__":
    unittest.main()
