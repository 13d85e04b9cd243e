"""A node started on a long chain without its "rounds" database rebuilds the
round records of every block within a memory bound that does not grow with
the chain, and goes on making blocks on it."""

import glob
import os
import shutil
import subprocess
import unittest

from harness import BINARY, Network, PeakResident

# The chain: long enough that a rebuild holding what it reads (or its pages)
# shows far above the bound, short enough to write in about 25 s on two cores.
BLOCKS = 100_000
WRITER = os.environ.get("TESSIVORA_WRITER",
                        os.path.join(os.path.dirname(BINARY), "bench", "write_long_chain"))
# The node's peak resident memory through the rebuild and its first block:
# about 16 MiB on a chain of 1,000 blocks, 33 MiB here (LevelDB's caches,
# 8 MiB of blocks and 4 MiB of writes per database, filled), against some
# 105 MiB when the pages of the 100,000 blocks read stay resident.
MEMORY_BOUND = 64 << 20
REBUILDING = f"Rebuilding the round records of {BLOCKS} blocks"


class RoundRebuildTest(unittest.TestCase):
    def test_a_rebuild_of_a_long_chain_stays_within_a_fixed_memory_bound(self):
        with Network("round-rebuild") as net:
            node = net.add_node("node1")
            written = subprocess.run([WRITER, "--dataDir", node.data_dir, "--blocks", str(BLOCKS)],
                                     capture_output=True, text=True, timeout=120, check=False)
            self.assertEqual(written.returncode, 0, written.stderr[-2000:])
            (rounds,) = glob.glob(os.path.join(node.data_dir, "*", "rounds"))
            shutil.rmtree(rounds)

            node.start()
            memory = PeakResident(node.pid())
            with memory:
                node.wait_height(BLOCKS + 2, timeout=90)
            self.assertIn(REBUILDING, node.log_text())
            self.assertLess(memory.peak, MEMORY_BOUND, f"peaked at {memory.peak >> 20} MiB")
            self.assertTrue(os.path.isdir(rounds))


if __name__ == "__main__":
    unittest.main()
