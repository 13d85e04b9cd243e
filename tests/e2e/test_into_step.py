"""A node always comes into step. Three voters start before the genesis time,
one of them with its wall clock off under libfaketime: a little slow (its
peers' height-2 block comes in its own slot 1), or most of a slot slow or
fast as the README tolerates (its height-2 block comes in its peers' slot
1). Every node is in step, without a synchronisation, before it stores
height 3."""

import unittest

from harness import Network, start_boot_first, wait_all

GENESIS_LEAD = 8
VOTERS = 3
# The start cases' slot length: the slow-clock start was seen with 2 s slots.
START_SLOT = 2
SLOW_START_RUNS = 3
# Clock offsets in seconds: the start that kept a node out of step, and
# three quarters of a slot either way (the README tolerates less than one
# slot, less the time a block travels).
SLOW_START = -0.5
TOLERATED = 0.75 * START_SLOT
STORED_THIRD = "storage new block height: 3,"


def out_of_step_at_height_3(node):
    """Why the node was not in step, by a return to step and without a
    synchronisation, before it stored height 3; None when it was."""
    text = node.log_text()
    third = text.find(STORED_THIRD)
    if third < 0:
        return "height 3 is not stored"
    before = text[:third]
    if "进入同步状态" in before:
        return "it synchronised"
    if "同步完成" not in before:
        return "it did not return to step"
    return None


def start_three(net, offset):
    """Three voters with 2 s slots, one of them with its clock `offset`
    seconds off: behind, one that receives the height-2 block before its own
    slot 2 begins; ahead, the one that proposes it (the first voter in the
    genesis order, by key), whose peers then receive it early."""
    nodes = [net.add_node(f"node{i}") for i in range(1, VOTERS + 1)]
    for node in nodes:
        node.gen_vote()
    by_key = sorted(nodes, key=lambda node: node.public_key)
    shifted = by_key[0] if offset > 0 else by_key[1]
    shifted.clock_offset = offset
    net.write_genesis(nodes, START_SLOT, GENESIS_LEAD, boot_nodes=nodes[:1])
    start_boot_first(nodes)
    return nodes


class IntoStepTest(unittest.TestCase):
    def check_start(self, offset):
        with Network("into-step") as net:
            nodes = start_three(net, offset)
            wait_all(nodes, 3, timeout=GENESIS_LEAD + 30)
            self.assertEqual({node.name: out_of_step_at_height_3(node) for node in nodes},
                             {node.name: None for node in nodes})

    def test_a_slightly_slow_clock_at_the_start(self):
        for run in range(SLOW_START_RUNS):
            with self.subTest(run=run):
                self.check_start(SLOW_START)

    def test_tolerated_offsets_at_the_start(self):
        for offset in (-TOLERATED, TOLERATED):
            with self.subTest(offset=offset):
                self.check_start(offset)


if __name__ == "__main__":
    unittest.main()
