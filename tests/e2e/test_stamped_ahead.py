"""A block stamped a slot ahead costs the next proposer nothing.

Two nodes and a genesis voter whose key a raw peer holds; its vote's
number sorts first, so round 1 holds heights 2 to 4 (the raw voter leaves
its own empty) and round 2 (from the
genesis votes, sorted) gives height 5 to the raw voter and heights 6 and 7
to the nodes. In slot 5 the raw voter sends both nodes its block at height
5 stamped one slot ahead of their clocks, as far as the time check lets
in: the start of slot 6. The proposer of height 6 stamps its block after
that parent, and both nodes store it."""

import time
import unittest

import wire
from harness import (BLOCK_TIME, HeldVoter, Network, RawPeer, followed_head, start_boot_first,
                     wait_until)

GENESIS_LEAD = 4
AHEAD_HEIGHT = 5


class StampedAheadTest(unittest.TestCase):
    def test_the_block_after_a_parent_stamped_ahead_is_stored_on_every_node(self):
        with Network("ahead") as net:
            nodes = [net.add_node(f"node{i}") for i in (1, 2)]
            for node in nodes:
                node.gen_vote()
            raw = HeldVoter("0")
            genesis_time = net.write_genesis(nodes + [raw], BLOCK_TIME, GENESIS_LEAD,
                                             boot_nodes=nodes[:1])
            start_boot_first(nodes)
            for node in nodes:
                node.wait_rpc()
            peers = [RawPeer(node, key=raw.key) for node in nodes]
            try:
                slot_begin = genesis_time + (AHEAD_HEIGHT - 1) * BLOCK_TIME
                # Round 1 leaves one height empty, the raw voter's.
                wait_until(lambda: time.time() >= slot_begin, GENESIS_LEAD + AHEAD_HEIGHT * BLOCK_TIME,
                           f"slot {AHEAD_HEIGHT}", interval=0.01)
                parent = followed_head(nodes[0])["header"]
                self.assertIn(parent["height"], (AHEAD_HEIGHT - 2, AHEAD_HEIGHT - 1))
                stamp = int(time.time()) + BLOCK_TIME
                encoded = wire.sealed_block(raw.key, AHEAD_HEIGHT, parent["index"] + 1,
                                            bytes.fromhex(parent["hash"][2:]), "stamped ahead", stamp)
                ahead = wire.header_of(encoded)
                for peer in peers:
                    peer.send_block(encoded)

                def successor_everywhere():
                    found = []
                    for node in nodes:
                        children = [block for block in node.blocks_at(AHEAD_HEIGHT + 1)
                                    if block["header"]["parentHash"] == ahead["hash"]]
                        if not children:
                            return None
                        found.append(children[0]["header"]["hash"])
                    return found if len(set(found)) == 1 else None
                wait_until(successor_everywhere, 6 * BLOCK_TIME + 10,
                           f"the block at height {AHEAD_HEIGHT + 1} on the one stamped ahead, on both nodes", interval=0.2)
                for node in nodes:
                    self.assertIn(ahead["hash"], node.hashes_at(AHEAD_HEIGHT))
            finally:
                for peer in peers:
                    peer.close()


if __name__ == "__main__":
    unittest.main()
