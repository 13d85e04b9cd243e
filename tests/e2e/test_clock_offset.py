"""Three voters, one slot a second, one of them with its wall clock half a
slot off under libfaketime (behind in one case, ahead in the other). Once
the network has formed, over 20 rounds no node refuses an honest block and
none synchronises: the first block of a round that arrives before the
receiver's clock begins its slot is still checked against its round."""

import unittest

from harness import (BLOCK_TIME, Network, clock_offsets_seen, count_in_logs, proposers_between,
                     start_boot_first, wait_all, wait_joined, wait_same_chain)

GENESIS_LEAD = 8
VOTERS = 3
ROUNDS = 20
# Half a slot: the clock offsets of the two cases, in seconds.
OFFSETS = {"behind": -0.5 * BLOCK_TIME, "ahead": 0.5 * BLOCK_TIME}
# How far the measured offset may be from the one set: the log is read
# every 10 ms, and a loaded machine writes a line late now and then.
MEASURE_TOLERANCE = 0.2
MEASURE_SECONDS = 3
# Every refusal of a block by its round, its proposer or its time.
REFUSALS = ("is not at this round", "is proposed by an another proposer",
            "is proposed by a non-proposer", "is ahead of the current slot",
            "is more than one slot ahead of the local time")
SYNCHRONISING = ("进入同步状态",)


class ClockOffsetTest(unittest.TestCase):
    def run_with_offset(self, offset):
        with Network("clock") as net:
            nodes = [net.add_node(f"node{i}") for i in range(1, VOTERS)]
            shifted = net.add_node("shifted", clock_offset=offset)
            nodes.append(shifted)
            for node in nodes:
                node.gen_vote()
            net.write_genesis(nodes, BLOCK_TIME, GENESIS_LEAD, boot_nodes=nodes[:1])
            start_boot_first(nodes)
            wait_all(nodes, 5, timeout=GENESIS_LEAD + 40)
            # The shifted node's clock is off by the offset, the others' not.
            seen = clock_offsets_seen(nodes, MEASURE_SECONDS)
            for node in nodes:
                self.assertAlmostEqual(seen[node.name], offset if node is shifted else 0,
                                       delta=MEASURE_TOLERANCE, msg=f"{node.name}'s clock offset")
            formed = wait_joined(nodes)
            marks = {node.name: len(node.log_text()) for node in nodes}
            goal = max(node.height() for node in nodes) + ROUNDS * VOTERS
            wait_all(nodes, goal, timeout=ROUNDS * VOTERS * BLOCK_TIME + 30)

            after = {node.name: node.log_text()[marks[node.name]:] for node in nodes}
            self.assertEqual(count_in_logs(nodes, REFUSALS, after), {n.name: 0 for n in nodes},
                             "honest blocks refused")
            self.assertEqual(count_in_logs(nodes, SYNCHRONISING, after), {n.name: 0 for n in nodes},
                             "synchronisations after the network formed")
            self.assertEqual(proposers_between(nodes[0], formed + 1, goal),
                             {node.public_key for node in nodes})
            wait_same_chain(nodes, goal, timeout=20)

    def test_a_voter_half_a_slot_behind(self):
        self.run_with_offset(OFFSETS["behind"])

    def test_a_voter_half_a_slot_ahead(self):
        self.run_with_offset(OFFSETS["ahead"])


if __name__ == "__main__":
    unittest.main()
