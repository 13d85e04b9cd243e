"""One node that is its chain's only voter: it builds its own chain, one block
per slot from height 2, and records a submitted transaction exactly once."""

import os
import unittest

from harness import BLOCK_TIME, Network, find_transaction, wait_until

ZERO_KEY = "0x" + "00" * 64
# The node must start before the end of the chain's second slot.
GENESIS_LEAD = 2
CHAIN_LENGTH = 6


class SingleNodeTest(unittest.TestCase):
    def test_builds_its_own_chain_and_records_a_transaction_once(self):
        with Network("single") as net:
            node = net.add_node("node1")
            node.gen_vote()
            net.write_genesis([node], BLOCK_TIME, GENESIS_LEAD)
            node.start()
            node.wait_rpc()
            node.wait_height(CHAIN_LENGTH, timeout=30)
            self.assertEqual(node.status(), "synced")
            self.assertIn("同步完成", node.log_text())

            genesis = node.blocks_at(1)
            self.assertEqual(len(genesis), 1)
            self.assertEqual(genesis[0]["header"]["index"], 1)
            self.assertEqual(genesis[0]["header"]["proposerPubKey"], ZERO_KEY)
            self.assertEqual([vote["publicKey"] for vote in genesis[0]["votes"]], [node.public_key])

            parent = genesis[0]["header"]
            for height in range(2, CHAIN_LENGTH + 1):
                with self.subTest(height=height):
                    blocks = node.blocks_at(height)
                    self.assertEqual(len(blocks), 1)
                    header = blocks[0]["header"]
                    self.assertEqual(header["index"], height)
                    self.assertEqual(header["parentHash"], parent["hash"])
                    self.assertEqual(header["proposerPubKey"], node.public_key)
                    self.assertGreater(header["timestamp"], parent["timestamp"])
                    parent = header

            data = os.urandom(64).hex()
            tx_hash = node.rpc("kyt_sendTransaction", {"data": "0x" + data})
            self.assertRegex(tx_hash, r"\A0x[0-9a-f]{64}\Z")
            holder = wait_until(lambda: find_transaction(node, tx_hash, node.height()), 20,
                                "the transaction to be recorded")[0]
            # A few more blocks: the transaction must not come back.
            node.wait_height(holder + 3, timeout=20)
            self.assertEqual(find_transaction(node, tx_hash, node.height()), [holder])
            block = node.blocks_at(holder)[0]
            recorded = [tx for tx in block["transactions"] if tx["hash"] == tx_hash][0]
            self.assertEqual(recorded["data"], data)
            self.assertEqual(recorded["publicKey"], node.public_key)
            self.assertEqual(node.rpc("kyt_getBlockTransactionCountByHash", [block["header"]["hash"]]),
                             hex(len(block["transactions"])))

            # Still one block per slot, with no gap, after the transaction.
            for height in range(2, node.height() + 1):
                self.assertEqual(len(node.blocks_at(height)), 1, f"height {height}")


if __name__ == "__main__":
    unittest.main()
