"""A node always comes into step. Three voters start before the genesis time,
one of them with its wall clock off under libfaketime: a little slow (its
peers' height-2 block comes in its own slot 1), or most of a slot slow or
fast as the README tolerates (its height-2 block comes in its peers' slot
1). Every node is in step, without a
synchronisation, before it stores height 3. A voter stopped with SIGSTOP
for a few seconds and resumed in its own slot asks its peers before it
proposes: none of its blocks stands on a parent older than the head its
peers held when it resumed."""

import signal
import time
import unittest

from harness import (BLOCK_TIME, PROPOSED, Network, scaled, start_boot_first, wait_all,
                     wait_until)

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

PAUSE_SECONDS = 3
# A resume lands in the paused voter's own slot only when the round's order
# puts it there; it is tried again a few times until one does.
PAUSE_ATTEMPTS = 8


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


def blocks_by(node, key, low, high):
    """The node's blocks at heights low..high proposed by `key`."""
    return [block for height in range(low, high + 1) for block in node.blocks_at(height)
            if block["header"]["proposerPubKey"] == key]


def parent_height(node, block):
    """The height of the block's parent on the node; 0 when not held."""
    parent = block["header"]["parentHash"]
    for height in range(block["header"]["height"] - 1, 0, -1):
        if parent in node.hashes_at(height):
            return height
    return 0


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

    def test_a_resumed_voter_asks_its_peers_before_it_proposes(self):
        with Network("into-step-pause") as net:
            peer, victim = nodes = [net.add_node("peer"), net.add_node("victim")]
            for node in nodes:
                node.gen_vote()
            genesis = net.write_genesis(nodes, BLOCK_TIME, GENESIS_LEAD, boot_nodes=nodes[:1])
            start_boot_first(nodes)
            wait_all(nodes, 6, timeout=GENESIS_LEAD + 40)
            resumed_in_own_slot = 0
            stale = []
            for _ in range(PAUSE_ATTEMPTS):
                # Each pause stops a voter in step: one still asking its
                # peers after the last resume asks again after this one.
                wait_until(lambda: victim.status() == "synced", 20, "the victim in step")
                slot, held = self.pause_and_resume(victim, peer, genesis)
                # Two slots later the resume slot is decided on the peer.
                peer.wait_height(slot + 2, timeout=20)
                if not blocks_by(peer, peer.public_key, slot, slot):
                    resumed_in_own_slot += 1
                top = victim.height()
                stale += [(block["header"]["height"], parent_height(victim, block), held)
                          for block in blocks_by(victim, victim.public_key, slot, top)
                          if parent_height(victim, block) < held]
                if resumed_in_own_slot:
                    break
            self.assertGreater(resumed_in_own_slot, 0, "no resume landed in the voter's slot")
            self.assertEqual(stale, [], "(height, parent height, peers' head at the resume)")
            # It comes back into step and proposes on the common chain.
            mark = len(victim.log_text())
            wait_until(lambda: PROPOSED.search(victim.log_text(), mark), 20,
                       "the resumed voter to propose again")
            wait_all([victim, peer], peer.height(), timeout=20)

    def pause_and_resume(self, victim, peer, genesis):
        """Stops the victim for at least PAUSE_SECONDS and resumes it at the
        beginning of the slot after the peer's own block at an even height
        (in a round of two proposers, likely the victim's). Returns that
        slot and the peer's height at the resume."""
        victim.process.send_signal(signal.SIGSTOP)
        try:
            earliest = time.monotonic() + scaled(PAUSE_SECONDS)
            while True:
                height = wait_until(lambda: self.own_even_head(peer), 20,
                                    "the peer's block at an even height")
                if time.monotonic() >= earliest:
                    break
                peer.wait_height(height + 1, timeout=20)
            slot = height + 1
            begins = genesis + (slot - 1) * BLOCK_TIME
            while time.time() < begins + 0.02:
                time.sleep(0.005)
            held = peer.height()
        finally:
            victim.process.send_signal(signal.SIGCONT)
        return slot, held

    def own_even_head(self, peer):
        height = peer.height()
        if height % 2 or not blocks_by(peer, peer.public_key, height, height):
            return None
        return height


if __name__ == "__main__":
    unittest.main()
