"""One proposer's many variants of its block at one height cost a node no
storage beyond the two it keeps, are punished, leave the honest nodes on
one chain, and do not keep a node that joins afterwards from catching up.

Two honest nodes (a voter and a node without a vote) and a genesis voter
whose key a raw peer holds; that vote's number sorts first, so the raw voter
proposes height 6 on the voter's block at 5. It signs VARIANTS blocks at
height 6 and sends the first half to one node, the second half to the
other, then one of them again to each. A third node, without a vote,
starts once the honest nodes built past the variants."""

import time
import unittest

from harness import (BLOCK_TIME, HeldVoter, Network, RawPeer, agreed_height, kept_branch, scaled,
                     wait_until)

GENESIS_LEAD = 5
VARIANT_HEIGHT = 6
VARIANTS = 1000
# Bytes a node may write (through write calls: database and log) per
# variant sent to it, while it stores its first two and the honest chain
# grows past them: a variant stored costs about 800 bytes.
WRITE_PER_VARIANT = 200
# Blocks of the raw voter a node may store at its height: the two it keeps,
# and one the other node's branch may pull in.
STORED_VARIANTS = 3
# Heights the honest nodes build past the variants.
AFTER = 3
# A node that joins an honest chain of about twenty blocks catches up in
# about ten seconds; with room for a loaded machine.
JOIN_SECONDS = 30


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
            late = net.add_node("late")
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
                # In turns, so that each node takes its first two from its
                # own half before the other's can reach it.
                half = VARIANTS // 2
                for n in range(half):
                    peers[0].send_block(variants[n][1])
                    peers[1].send_block(variants[half + n][1])
                # A variant sent again makes each node look at the height.
                for peer, (_, encoded) in zip(peers, (variants[0], variants[-1])):
                    peer.send_block(encoded)

                # The variants are punished, and the honest nodes agree.
                top = VARIANT_HEIGHT + AFTER
                voter.wait_height(top, timeout=(AFTER + 2) * 2 * BLOCK_TIME + 20)
                wait_same_branch([voter, other], VARIANT_HEIGHT + 1, top,
                                 timeout=4 * BLOCK_TIME + 20)
                wait_until(lambda: punishments_of(kept_branch(voter), raw.public_key),
                           4 * BLOCK_TIME + 20, "a punishment of the raw voter on the kept branch",
                           interval=0.5)
                for node, start in zip((voter, other), before):
                    stored = len([h for h in node.hashes_at(VARIANT_HEIGHT) if h in hashes])
                    per_variant = (written_bytes(node) - start) / VARIANTS
                    print(f"{node.name}: {stored} variants stored, {per_variant:.0f} bytes written "
                          "per variant sent", flush=True)
                    self.assertLessEqual(stored, STORED_VARIANTS, node.name)
                    self.assertLessEqual(per_variant, WRITE_PER_VARIANT, node.name)
            finally:
                for peer in peers:
                    peer.close()

            # A node that joins now catches up as on a chain without them.
            joined_at = time.monotonic()
            late.start().wait_rpc()
            goal = voter.height()
            wait_until(lambda: late.height() >= goal and late.status() == "synced",
                       scaled(JOIN_SECONDS), f"the late node at height {goal}", interval=0.2)
            print(f"late: at height {goal} in {time.monotonic() - joined_at:.1f} s", flush=True)
            wait_same_branch([voter, late], VARIANT_HEIGHT + 1, goal, timeout=4 * BLOCK_TIME + 20)


if __name__ == "__main__":
    unittest.main()
