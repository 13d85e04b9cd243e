"""A node on a short branch of its own that its peers hold joins their
longer chain. Voters P and Q build a chain; R, a voter of the same genesis
without boot nodes, builds a short branch alone. A raw peer fetches R's
blocks from R and hands them to P and Q, which store them beside their
own. R restarts with P and Q as boot nodes: its peers hold its newest
block, so they serve from its index blocks whose parents R lacks; R asks
from further back and follows their chain within a few slots."""

import json
import os
import unittest

import wire
from harness import (BLOCK_TIME, PROPOSED, Network, RawPeer, followed_head, scaled, start_boot_first,
                     wait_all, wait_until)

GENESIS_LEAD = 8
# Blocks of its own that R builds alone.
OWN_BLOCKS = 3
# From R's restart until it follows its peers' chain: its peer wait is not
# needed (the boot nodes answer at once), a countdown, a first-block wait
# and a step back or two, the serving of the chain, with room to spare.
JOIN_SECONDS = 20


def own_blocks(peer, count, timeout):
    """The node's blocks as it serves them from the genesis block on,
    until `count` beyond the genesis block came: [encoded block]."""
    peer.send(wire.request_sync_message(peer.enode, peer.genesis_hash, pre_request=False))
    blocks = []
    while len(blocks) < count + 1:
        fields = peer.reader.wait_message(lambda kind, _: kind == wire.SYNC_BLOCK_PACKET, timeout)
        blocks.append(fields[4][0])
    return blocks[1:]


class HeldBranchTest(unittest.TestCase):
    def test_a_node_on_a_branch_its_peers_hold_joins_their_chain(self):
        with Network("held") as net:
            p, q, r = (net.add_node(name) for name in ("p", "q", "r"))
            for node in (p, q, r):
                node.gen_vote()
            net.write_genesis([p, q, r], BLOCK_TIME, GENESIS_LEAD, boot_nodes=[p])
            genesis_path = os.path.join(r.data_dir, "genesis.json")
            with open(genesis_path) as source:
                genesis = json.load(source)
            alone = dict(genesis, bootNodes=[])
            with open(genesis_path, "w") as out:
                json.dump(alone, out)
            start_boot_first([p, q, r])
            # Just after its last proposal R has two slots before its next:
            # its newest block is then among those it serves.
            wait_until(lambda: len(PROPOSED.findall(r.log_text())) >= OWN_BLOCKS,
                       GENESIS_LEAD + scaled(30), f"{OWN_BLOCKS} blocks of R alone", interval=0.05)
            fetcher = RawPeer(r)
            try:
                branch = own_blocks(fetcher, OWN_BLOCKS, scaled(10))
            finally:
                fetcher.close()
            r.kill()
            heads = [wire.header_of(block) for block in branch]
            for holder in (p, q):
                relay = RawPeer(holder, port=65002)
                try:
                    for block in branch:
                        relay.send_block(block)
                    wait_until(lambda: all(holder.rpc("kyt_getBlockByHash", [h["hash"]])
                                           for h in heads), scaled(10),
                               f"{holder.name} to hold R's branch", interval=0.2)
                finally:
                    relay.close()
            theirs = followed_head(p)["header"]
            self.assertGreater(theirs["index"], heads[-1]["index"], "P's chain is the longer")

            with open(genesis_path, "w") as out:
                json.dump(dict(genesis, bootNodes=[p.enode, q.enode]), out)
            mark = len(r.log_text())
            r.start()

            def joined():
                """R's followed branch runs through P's head of before."""
                block = followed_head(r)["header"]
                while block["index"] > theirs["index"]:
                    block = r.rpc("kyt_getBlockByHash", [block["parentHash"]])["header"]
                return block["hash"] == theirs["hash"]
            wait_until(joined, scaled(JOIN_SECONDS), "R to follow its peers' chain", interval=0.2)
            wait_all([p, q, r], theirs["height"] + 3, timeout=scaled(20))
            self.assertIn("进入同步状态", r.log_text()[mark:])


if __name__ == "__main__":
    unittest.main()
