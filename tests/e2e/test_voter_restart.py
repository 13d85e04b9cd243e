"""Three voters on LevelDB. One voter killed and started again a second
later, twice, the second time right after its return to step (so right
after rounds in which it did not vote): its rounds are its peers', it
refuses none of their blocks and its own blocks are theirs. Then all three
killed together and started again after more than three slots: the chain
goes on where it stood, with no stored block lost.

A node's block reaches its peers some milliseconds after it is stored (an
announcement, a request, the block); a SIGKILL in between strands it on
that node for good. So a node is killed only once the blocks it proposed
have reached every node, and a block it proposed after that last look is
allowed to be missing elsewhere, provided it stood on the chain's head."""

import time
import unittest

from harness import (BLOCK_TIME, PROPOSED, Network, count_in_logs, dump_logs_on_failure, restart,
                     scaled, start_boot_first, start_voters, stored_hashes, wait_all,
                     wait_same_chain, wait_until)

GENESIS_LEAD = 10
VOTERS = 3
# A refusal of an honest block by the proposer and round check.
REFUSALS = ("is proposed by an another proposer", "is proposed by a non-proposer")
# How long a node that is behind after its start waits for an answer of a
# peer before it resumes alone (the node's peer wait), with room.
PEER_WAIT = 10


def proposed(text):
    """(height, hash prefix) of each block a log text says was proposed."""
    return [(int(height), "0x" + digits) for height, digits in PROPOSED.findall(text)]


def kill_when_delivered(killed, nodes, since):
    """SIGKILLs the nodes of `killed` once every block each proposed after
    its log offset since[name] is held by every node of `nodes`. Returns the
    blocks proposed after that last look, in flight when the kill came:
    [(proposer, height, hash prefix)]."""
    looked = {}

    def delivered():
        for node in killed:
            text = node.log_text()
            looked[node.name] = text.rfind("\n") + 1  # whole lines only
            for height, prefix in proposed(text[since[node.name]:looked[node.name]]):
                for other in nodes:
                    if not any(h.startswith(prefix) for h in other.hashes_at(height)):
                        return False
        return True
    wait_until(delivered, 10, f"the blocks of {[n.name for n in killed]} to reach every node")
    for node in killed:
        node.kill()
    return [(node, height, prefix) for node in killed
            for height, prefix in proposed(node.log_text()[looked[node.name]:])]


def restart_when_delivered(node, nodes, since):
    """restart() once the node's blocks proposed after log offset `since`
    are everywhere: (the new run's log offset, the blocks in flight)."""
    in_flight = kill_when_delivered([node], nodes, {node.name: since})
    return restart(node, down=1), in_flight


class VoterRestartTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = Network("voters")
        cls.addClassCleanup(cls.net.close)
        cls.nodes = start_voters(cls.net, VOTERS, BLOCK_TIME, GENESIS_LEAD)
        cls.lost = set()  # hashes of blocks stranded by a kill

    def assert_no_refusals(self):
        self.assertEqual(count_in_logs(self.nodes, REFUSALS), {n.name: 0 for n in self.nodes})

    def note_stranded(self, in_flight):
        """Adds to self.lost each block of `in_flight` that some node lacks,
        once it is shown to stand on the chain's head as it was: its parent
        is held by every node and no node holds a block between the two."""
        for proposer, height, prefix in in_flight:
            own = [block for block in proposer.blocks_at(height)
                   if block["header"]["hash"].startswith(prefix)]
            if not own:
                continue  # killed before it was stored
            header = own[0]["header"]
            if all(header["hash"] in node.hashes_at(height) for node in self.nodes):
                continue
            parents = [node.rpc("kyt_getBlockByHash", [header["parentHash"]]) for node in self.nodes]
            self.assertTrue(all(parents), f"{proposer.name} proposed {height} on a parent not all hold")
            for between in range(parents[0]["header"]["height"] + 1, height):
                self.assertEqual([node.hashes_at(between) for node in self.nodes],
                                 [[]] * len(self.nodes),
                                 f"{proposer.name} proposed {height} behind the chain's head")
            self.lost.add(header["hash"])

    @dump_logs_on_failure
    def test_1_a_voter_restarted_twice_follows_its_peers(self):
        nodes = self.nodes
        victim, others = nodes[2], nodes[:2]
        wait_all(nodes, 2 + 3 * VOTERS, timeout=GENESIS_LEAD + 40)

        mark, first_in_flight = restart_when_delivered(victim, nodes, since=0)
        # Rounds began while it was down or catching up: it voted in none.
        victim.wait_log("同步完成", timeout=PEER_WAIT + 20, start=mark)
        mark, second_in_flight = restart_when_delivered(victim, nodes, since=mark)
        returned = victim.wait_log("同步完成", timeout=PEER_WAIT + 20, start=mark)

        restarted_at = max(node.height() for node in others)
        wait_all(nodes, restarted_at + 4 * VOTERS, timeout=60)

        def own_block_after_restart():
            for height in range(restarted_at + 1, others[0].height() + 1):
                for block in others[0].blocks_at(height):
                    if block["header"]["proposerPubKey"] == victim.public_key:
                        return height
            return None
        wait_until(own_block_after_restart, 30, "a block of the restarted voter on its peers")
        self.assertGreater(returned, mark)
        self.note_stranded(first_in_flight + second_in_flight)
        top = min(node.height() for node in nodes) - 1
        wait_same_chain(nodes, top, timeout=20, lost=self.lost)
        self.assert_no_refusals()

    @dump_logs_on_failure
    def test_2_all_voters_restarted_together_go_on_with_their_chain(self):
        nodes = self.nodes
        since = {node.name: len(node.log_text()) for node in nodes}
        wait_all(nodes, max(node.height() for node in nodes) + 2, timeout=30)
        held = {node.name: stored_hashes(node) for node in nodes}
        stopped_at = max(node.height() for node in nodes)
        in_flight = kill_when_delivered(nodes, nodes, since)
        time.sleep(scaled(3.5 * BLOCK_TIME))  # the scenario: more than three slots off
        marks = [len(node.log_text()) for node in nodes]
        start_boot_first(nodes)
        for node, mark in zip(nodes, marks):
            node.wait_log("同步完成", timeout=PEER_WAIT + 20, start=mark)
        # Block production resumes within a bounded number of slots.
        wait_all(nodes, stopped_at + 2 * VOTERS, timeout=PEER_WAIT + 40)
        for node in nodes:
            for block_hash in held[node.name]:
                self.assertIsNotNone(node.rpc("kyt_getBlockByHash", [block_hash]),
                                     f"{node.name} lost {block_hash}")
        self.note_stranded(in_flight)
        top = min(node.height() for node in nodes) - 1
        wait_same_chain(nodes, top, timeout=20, lost=self.lost)
        self.assert_no_refusals()


if __name__ == "__main__":
    unittest.main()
