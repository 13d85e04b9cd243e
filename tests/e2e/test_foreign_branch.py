"""A peer on a raw socket, signing with a key that is no voter's, makes a
voter synchronise (a block whose parent is missing), answers its position
request with an index near the current slot and then serves a branch of its
own from the genesis block, one block per height. No honest block is built
on that branch, the attacked voter goes on accepting its peer's blocks, both
honest voters hold the same honest chain, and the attacked voter reports an
index of that chain to a peer that asks."""

import socket
import unittest

import wire
from harness import (BLOCK_TIME, Network, RawPeer, every_block, proposers_between, wait_all, wait_joined,
                     wait_same_chain)

GENESIS_LEAD = 8
# Slots the other voter proposes alone before the target starts.
LATE_SLOTS = 6
# Heights both honest voters go on for after the synchronisation: several
# rounds of two.
GO_ON = 8
# The proposer and round check's refusals; each names the proposer's key by
# its first hex digits.
REFUSALS = ("is proposed by a non-proposer:", "is proposed by an another proposer:")
KEY_DIGITS = 5


class ForeignBranchTest(unittest.TestCase):
    def test_a_non_voters_branch_is_never_built_on(self):
        with Network("foreign") as net:
            other, target = net.add_node("other"), net.add_node("target")
            for node in (other, target):
                node.gen_vote()
            net.write_genesis([other, target], BLOCK_TIME, GENESIS_LEAD, boot_nodes=[other])
            # The target starts late, so that its first slots stay empty: a
            # branch with one block per height then has a higher index than
            # the honest chain.
            other.start().wait_height(2 + LATE_SLOTS, timeout=GENESIS_LEAD + 20 + LATE_SLOTS * BLOCK_TIME)
            target.start()
            wait_all([other, target], other.height() + 2, timeout=40)
            wait_joined([other, target])
            voters = {other.public_key, target.public_key}
            mark = len(target.log_text())
            peer = RawPeer(target)
            try:
                peer.make_synchronise(timeout=10)
                # Above every honest index (one block at most per slot) and
                # not beyond the next slot: an index the node believes.
                top = peer.slot() + 1
                branch = peer.branch(top)
                peer.answer_position(top)
                try:
                    peer.wait_request(pre_request=False, timeout=10)
                except socket.timeout:
                    pass  # it asked no one for blocks: it gets the branch all the same
                for _, encoded in branch:
                    peer.send(wire.sync_block_message(peer.enode, encoded))
                target.wait_log("同步完成", timeout=30, start=mark)
                resumed = max(other.height(), target.height())
                goal = resumed + GO_ON
                wait_all([other, target], goal, timeout=GO_ON * BLOCK_TIME + 30)

                # The index it reports to a peer is one of the honest chain.
                peer.send(wire.request_sync_message(peer.enode, peer.genesis_hash, pre_request=True))
                answer = peer.reader.wait_message(
                    lambda kind, _: kind == wire.RESPONSE_SYNC_PACKET, timeout=10)
                reported = answer.get(3, [0])[0]
            finally:
                peer.close()

            foreign = {block_hash for block_hash, _ in branch}
            foreign_hex = {"0x" + block_hash.hex() for block_hash in foreign}
            for node in (other, target):
                built_on = [(block["header"]["height"], block["header"]["proposerPubKey"][:12])
                            for block in every_block(node, goal)
                            if block["header"]["parentHash"] in foreign_hex
                            and block["header"]["proposerPubKey"] != peer.public_key]
                self.assertEqual(built_on, [], f"{node.name}: blocks on the foreign branch")
            self.assertEqual([b["header"]["height"] for b in every_block(other, goal)
                              if b["header"]["hash"] in foreign_hex], [],
                             "foreign blocks on the voter that was not attacked")
            at_reported = {b["header"]["hash"] for b in target.rpc("kyt_getBlocksByIndex", [reported]) or []}
            self.assertTrue(at_reported - foreign_hex, f"reported index {reported} holds only foreign blocks")
            self.assertTrue(any(other.rpc("kyt_getBlockByHash", [h]) for h in at_reported - foreign_hex),
                            f"reported index {reported} is not on the honest chain")
            log = target.log_text()[mark:]
            refused = [line for line in log.splitlines() if any(r in line for r in REFUSALS)
                       and any(line.split(":")[-1].strip() == key[2:2 + KEY_DIGITS] for key in voters)]
            self.assertEqual(refused[:5], [], "honest blocks refused by the attacked voter")
            self.assertEqual(proposers_between(other, resumed + 1, goal), voters,
                             "both honest voters' blocks after the synchronisation")

            wait_same_chain([other, target], goal, timeout=20, lost=foreign_hex)


if __name__ == "__main__":
    unittest.main()
