"""One proposer's many variants of its block at one height cost a node a
bounded write each, are punished and leave the honest nodes on one chain.

Two honest nodes (a voter and a node without a vote) and a genesis voter
whose key a raw peer holds; that vote's number sorts first, so the raw voter
proposes height 6 on the voter's block at 5. It signs VARIANTS blocks at
height 6 and sends the first half to one node, the second half to the
other, then one of them again to each."""

import unittest

from harness import (BLOCK_TIME, HeldVoter, Network, RawPeer, agreed_height, kept_branch,
                     wait_until)

GENESIS_LEAD = 5
VARIANT_HEIGHT = 6
VARIANTS = 1000
# Bytes a node may write (through write calls: database and log) per
# variant it stores: its record of about 400 bytes, its log line and the
# database's own copies of both (its log, then its tables). A write that
# grows with the variants already stored passes it at once.
WRITE_PER_VARIANT = 8 * 1024
# Heights the honest nodes build past the variants.
AFTER = 3


def written_bytes(node):
    """The bytes the node's process has passed to write calls so far."""
    with open(f"/proc/{node.pid()}/io") as io:
        return next(int(line.split()[1]) for line in io if line.startswith("wchar:"))


def wait_same_branch(nodes, low, top, timeout):
    """The nodes hold the same blocks at heights low..top, at most one at
    each (a slot of the silent raw voter stays empty) and some: they follow
    one branch."""
    def same():
        held = [[node.hashes_at(height) for height in range(low, top + 1)] for node in nodes]
        return (all(len(hashes) <= 1 for hashes in held[0]) and any(held[0]) and
                all(h == held[0] for h in held[1:]))
    wait_until(same, timeout, f"{[n.name for n in nodes]} on one branch up to {top}", interval=0.5)


def punishments_of(blocks, suspect):
    return [punish for block in blocks for punish in block["punishes"] or []
            if punish["suspectPublicKey"] == suspect]


class EquivocationTest(unittest.TestCase):
    def test_a_thousand_variants_at_one_height(self):
        with Network("equivocation") as net:
            voter = net.add_node("voter")
            other = net.add_node("other")
            for node in (voter, other):
                node.gen_vote()
            raw = HeldVoter("0")
            net.write_genesis([voter, raw], BLOCK_TIME, GENESIS_LEAD, boot_nodes=[voter])
            voter.start().wait_rpc()
            other.start().wait_rpc()
            wait_until(lambda: agreed_height(voter, other) and
                       agreed_height(voter, other) >= VARIANT_HEIGHT - 1, GENESIS_LEAD +
                       VARIANT_HEIGHT * BLOCK_TIME + 20, "both nodes on the block at 5", interval=0.2)
            (parent,) = voter.blocks_at(VARIANT_HEIGHT - 1)
            self.assertEqual(parent["header"]["proposerPubKey"], voter.public_key)

            peers = [RawPeer(voter, port=65001, key=raw.key),
                     RawPeer(other, port=65002, key=raw.key)]
            try:
                variants = [peers[0].child(parent["header"], VARIANT_HEIGHT, extra=f"variant {n}")
                            for n in range(VARIANTS)]
                hashes = {header["hash"] for header, _ in variants}
                before = [written_bytes(voter), written_bytes(other)]
                half = VARIANTS // 2
                for n, (_, encoded) in enumerate(variants):
                    peers[n // half].send_block(encoded)
                # The blocks of a session are taken in the order they came.
                for node, (header, _) in ((voter, variants[half - 1]), (other, variants[-1])):
                    wait_until(lambda n=node, h=header: h["hash"] in n.hashes_at(VARIANT_HEIGHT), 60,
                               f"the last variant sent to {node.name} stored", interval=0.5)
                for node, start in zip((voter, other), before):
                    stored = len([h for h in node.hashes_at(VARIANT_HEIGHT) if h in hashes])
                    per_variant = (written_bytes(node) - start) / max(stored, 1)
                    self.assertLessEqual(per_variant, WRITE_PER_VARIANT,
                                         f"{node.name}: bytes written per variant ({stored} stored)")
                # A variant sent again makes each node look at the height.
                for peer, (_, encoded) in zip(peers, (variants[0], variants[-1])):
                    peer.send_block(encoded)
            finally:
                for peer in peers:
                    peer.close()

            # The variants are punished, and the honest nodes agree.
            top = VARIANT_HEIGHT + AFTER
            voter.wait_height(top, timeout=(AFTER + 2) * 2 * BLOCK_TIME + 20)
            wait_same_branch([voter, other], VARIANT_HEIGHT + 1, top, timeout=4 * BLOCK_TIME + 20)
            wait_until(lambda: punishments_of(kept_branch(voter), raw.public_key), 4 * BLOCK_TIME + 20,
                       "a punishment of the raw voter on the kept branch", interval=0.5)


if __name__ == "__main__":
    unittest.main()
