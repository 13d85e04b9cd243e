"""Three voting nodes under a burst of transactions over JSON-RPC: every
transaction a node reported as accepted ends up in exactly one block of
every node's chain (none lost, none twice)."""

import http.client
import json
import threading
import unittest

from harness import BLOCK_TIME, Network, dump_logs_on_failure, scaled, start_voters, wait_all, wait_until

VOTERS = 3
GENESIS_LEAD = 10
TRANSACTIONS = 3000
# Keep-alive submitters per node, all at once: the load.
SUBMITTERS_PER_NODE = 3
# Blocks added after the last inclusion, so that every chain's tip has settled.
SETTLE_BLOCKS = 3


def submit(node, numbers, accepted, lock):
    """Sends one transaction per number on one keep-alive connection; keeps
    the hashes of those the node accepted."""
    connection = http.client.HTTPConnection("127.0.0.1", node.http_port, timeout=scaled(30))
    try:
        for n in numbers:
            body = json.dumps({"jsonrpc": "2.0", "method": "kyt_sendTransaction",
                               "params": {"data": f"{n:0128x}"}, "id": n})
            connection.request("POST", "/", body, {"Content-Type": "application/json"})
            reply = json.loads(connection.getresponse().read())
            if "result" in reply:
                with lock:
                    accepted.append(reply["result"])
    finally:
        connection.close()


def best_chain(node, down_to):
    """The transaction hashes of the blocks on the chain that ends in the
    node's highest block, from there down to height `down_to`, in a list
    (a transaction held twice appears twice)."""
    top = node.height()
    block = node.blocks_at(top)[0]
    hashes = []
    while block["header"]["height"] >= down_to:
        hashes.extend(item["hash"] for item in block["transactions"] or [])
        if block["header"]["height"] == down_to:
            break
        block = node.rpc("kyt_getBlockByHash", [block["header"]["parentHash"]])
    return hashes


class LoadInclusionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = Network("load")
        cls.addClassCleanup(cls.net.close)
        cls.nodes = start_voters(cls.net, VOTERS, BLOCK_TIME, GENESIS_LEAD)
        for node in cls.nodes:
            node.wait_rpc()
        wait_all(cls.nodes, 3, timeout=GENESIS_LEAD + 30)

    @dump_logs_on_failure
    def test_every_accepted_transaction_is_in_exactly_one_block_of_every_chain(self):
        first_height = max(node.height() for node in self.nodes) + 1
        accepted, lock = [], threading.Lock()
        workers = len(self.nodes) * SUBMITTERS_PER_NODE
        threads = [threading.Thread(target=submit,
                                    args=(self.nodes[w % len(self.nodes)],
                                          range(w, TRANSACTIONS, workers), accepted, lock))
                   for w in range(workers)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        # Under this load every submission is taken well within its 5 s.
        self.assertEqual(len(accepted), TRANSACTIONS)
        self.assertEqual(len(set(accepted)), TRANSACTIONS)

        # Included somewhere on every node, then a few more blocks.
        pending = [set(accepted) for _ in self.nodes]
        scanned = [first_height - 1] * len(self.nodes)

        def all_included():
            for i, node in enumerate(self.nodes):
                top = node.height()
                for height in range(scanned[i] + 1, top + 1):
                    for block in node.blocks_at(height):
                        pending[i].difference_update(
                            item["hash"] for item in block["transactions"] or [])
                scanned[i] = top
            return not any(pending)

        wait_until(all_included, 120, "every accepted transaction in a block on every node",
                   interval=0.5)
        settled = max(scanned) + SETTLE_BLOCKS
        wait_all(self.nodes, settled, timeout=SETTLE_BLOCKS * BLOCK_TIME * 5 + 10)

        for node in self.nodes:
            with self.subTest(node=node.name):
                chain = best_chain(node, first_height)
                counts = {}
                for tx_hash in chain:
                    counts[tx_hash] = counts.get(tx_hash, 0) + 1
                missing = [h for h in accepted if h not in counts]
                twice = [h for h, n in counts.items() if n > 1]
                self.assertEqual(missing, [], f"{len(missing)} accepted transactions missing")
                self.assertEqual(twice, [], f"{len(twice)} transactions in two blocks")


if __name__ == "__main__":
    unittest.main()
