"""A node killed with SIGKILL and started again on its LevelDB database keeps
every block it had stored and rejoins its network."""

import unittest

from harness import BLOCK_TIME, Network, start_voters, wait_all, wait_until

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


if __name__ == "__main__":
    unittest.main()
