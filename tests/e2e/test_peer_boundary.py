"""Peer input that one peer sends to do harm, refused where it enters the
node: a vote whose number carries a doubled "0x" (pooled, it would put a
block in the store that reads back under another hash), votes with proofs of
megabytes (they would fill every node's disk), a frame listing millions of
empty items (it would take gigabytes to decode) and a flood of sync blocks
(one log line each). Each case bounds what the input may cost: blocks all
voters still share, bytes of memory, disk and log."""

import os
import threading
import time
import unittest

from ecdsa import SECP256k1, SigningKey

import wire
from harness import (BLOCK_TIME, Network, PeakResident, RawPeer, count_in_logs, every_block,
                     heights_holding, item_hashes, start_voters, wait_all, wait_joined, wait_same_chain,
                     wait_until)

GENESIS_LEAD = 8
# Heights past the one whose block records the canonical vote sent beside
# the hostile ones: every voter has proposed several times by then, so a
# vote any of them pooled is carried by a block below it.
PAST_RECORDED = 8


def hex_digits(count):
    return os.urandom((count + 1) // 2).hex()[:count]


def recorded_height(node, vote_hash, timeout=30):
    """The first height whose block on `node` carries the vote."""
    return wait_until(lambda: heights_holding(node, "votes", "0x" + vote_hash.hex()), timeout,
                      f"the vote #{vote_hash.hex()[:8]} to be recorded on {node.name}", interval=0.5)[0]


class DoubledPrefixVoteTest(unittest.TestCase):
    def test_a_doubled_prefix_vote_is_refused_and_every_voter_holds_every_block(self):
        with Network("prefix") as net:
            nodes = start_voters(net, 3, BLOCK_TIME, GENESIS_LEAD)
            wait_all(nodes, 3, timeout=GENESIS_LEAD + 40)
            wait_joined(nodes)
            key = SigningKey.generate(curve=SECP256k1)
            now = int(time.time())
            # Sealed over the text that one strip of "0x" leaves; every later
            # read of a stored copy would strip another.
            digits = hex_digits(64)
            doubled_hash, doubled = wire.sealed_vote(key, "0x" + digits, hex_digits(64), now,
                                                     sent_number="0x0x" + digits)
            # The control: a canonical vote of the same key, pooled and carried.
            canonical_hash, canonical = wire.sealed_vote(key, hex_digits(64), hex_digits(64), now)
            peers = [RawPeer(node, key=key, named_by_key=True) for node in nodes]
            try:
                for peer in peers:
                    peer.send_vote(canonical)
                    peer.send_vote(doubled)
                top = recorded_height(nodes[0], canonical_hash) + PAST_RECORDED
                for node in nodes:
                    node.wait_height(top, timeout=PAST_RECORDED * 3 * BLOCK_TIME + 20)
            finally:
                for peer in peers:
                    peer.close()

            doubled_hex = "0x" + doubled_hash.hex()
            carried = {node.name: heights_holding(node, "votes", doubled_hex, top) for node in nodes}
            self.assertEqual(carried, {node.name: [] for node in nodes}, "heights carrying the doubled vote")
            wait_same_chain(nodes, top, timeout=20)
            for node in nodes:
                self.assertTrue(heights_holding(node, "votes", "0x" + canonical_hash.hex(), top), node.name)


# Hex digits of each proof: a vote fits a frame and a block.
HUGE_PROOF = 9_900_000
HUGE_VOTES = 3
# What the data directory may grow by meanwhile: the blocks of a dozen
# slots take a few kilobytes, one such vote megabytes.
DATA_DIR_GROWTH = 2 << 20


class HugeProofVoteTest(unittest.TestCase):
    def test_votes_with_proofs_of_megabytes_are_refused_and_take_no_disk(self):
        with Network("proof") as net:
            (target,) = start_voters(net, 1, BLOCK_TIME, GENESIS_LEAD)
            wait_all([target], 3, timeout=GENESIS_LEAD + 40)
            peer = RawPeer(target, named_by_key=True)
            now = int(time.time())
            huge = [wire.sealed_vote(peer.key, hex_digits(64), hex_digits(HUGE_PROOF), now)
                    for _ in range(HUGE_VOTES)]
            canonical_hash, canonical = wire.sealed_vote(peer.key, hex_digits(64), hex_digits(64), now)
            before = target.data_dir_bytes()
            try:
                peer.send_vote(canonical)
                for _, encoded in huge:
                    peer.send_vote(encoded)
                # The only voter proposes every slot, each block room for one such vote.
                top = recorded_height(target, canonical_hash) + HUGE_VOTES + 3
                target.wait_height(top, timeout=(HUGE_VOTES + 3) * BLOCK_TIME + 20)
            finally:
                peer.close()

            growth = target.data_dir_bytes() - before
            carried = set(item_hashes(every_block(target, top), "votes")) & {
                "0x" + vote_hash.hex() for vote_hash, _ in huge}
            print(f"huge votes: the data directory grew by {growth >> 10} KiB, {len(carried)} carried")
            self.assertLess(growth, DATA_DIR_GROWTH, f"the data directory grew by {growth >> 10} KiB "
                                                     f"({len(carried)} huge votes carried)")
            self.assertEqual(carried, set(), "huge votes carried")


# The node's budget for the memory its peers make it hold
# (PeerMemory::defaultBudget), and what else may come: loop threads,
# allocator slack.
MEMORY_BUDGET = 256 << 20
MEMORY_SLACK = 32 << 20
# The node's limit of heap and private mappings: a node that decodes such
# frames whole dies of it, well within the machine's memory.
DATA_LIMIT = 1536 << 20
EMPTY_ITEM_SESSIONS = 3


def empty_items_frame(sender):
    """A NewBlock frame of the largest size: a sealed header, then empty
    transactions (tag and zero length, two bytes each) to the end."""
    key = SigningKey.generate(curve=SECP256k1)
    head = wire.sealed_block(key, 2, 2, os.urandom(32), "empty items", int(time.time()))
    # The block's length prefix grows from two bytes to four.
    count = (wire.FRAME_LIMIT - 2 - len(wire.new_block_message(sender, head)) - 2) // 2
    payload = wire.new_block_message(sender, head + b"\x1a\x00" * count)
    assert wire.FRAME_LIMIT - 2 < len(payload) + 2 <= wire.FRAME_LIMIT
    return wire.frame(payload)


def enode_id(enode):
    return enode[len("enode://"):enode.index("@")]


class EmptyItemsFrameTest(unittest.TestCase):
    def test_frames_of_empty_items_stay_within_the_memory_budget_and_the_node_goes_on(self):
        with Network("items") as net:
            (target,) = start_voters(net, 1, BLOCK_TIME, GENESIS_LEAD, data_limit=DATA_LIMIT)
            wait_all([target], 3, timeout=GENESIS_LEAD + 40)
            memory = PeakResident(target.pid())
            peers = [RawPeer(target) for _ in range(EMPTY_ITEM_SESSIONS)]
            frames = [empty_items_frame(peer.enode) for peer in peers]
            start = threading.Barrier(len(peers))

            def send(peer, frame):
                start.wait()
                try:
                    peer.socket.sendall(frame)
                except OSError:
                    pass  # the node ended this session
                peer.close()

            try:
                with memory:
                    senders = [threading.Thread(target=send, args=pair) for pair in zip(peers, frames)]
                    for sender in senders:
                        sender.start()
                    for sender in senders:
                        sender.join()
                    # A session's end is logged once its loop has taken everything before it.
                    for peer in peers:
                        target.wait_log(f"id: {enode_id(peer.enode)} due to Host::onSessionDisconnect",
                                        timeout=60)
                    # The node goes on: it answers and adds blocks.
                    target.wait_height(target.height() + 2, timeout=10 * BLOCK_TIME + 10)
            except AssertionError as error:  # the node died, or stopped
                raise AssertionError(f"{error}\nresident memory grew by {memory.growth() >> 20} MiB") from None
            print(f"empty items: resident memory grew by {memory.growth() >> 20} MiB at most")
            self.assertLess(memory.growth(), MEMORY_BUDGET + MEMORY_SLACK,
                            f"grew by {memory.growth() >> 20} MiB")


# Sync-block frames of one session, sent as fast as the node takes them.
SYNC_FRAMES = 300_000
SYNC_CHUNK = 5_000
# What the flood may add to the log: a few lines of each kind a minute.
SYNC_LOG_BOUND = 1 << 20
# The session's lines of a kind in a window (PeerLogLimit::incidentsPerWindow)
# and the window's length: the flood may touch every window its time spans,
# more than two on a slow (sanitized, loaded) node.
SYNC_LINES_PER_WINDOW = 10
LOG_WINDOW = 60
NON_PROPOSER = "is proposed by a non-proposer"


class SyncBlockFloodTest(unittest.TestCase):
    def test_a_flood_of_sync_blocks_adds_a_bounded_amount_of_log(self):
        with Network("syncflood") as net:
            (target,) = start_voters(net, 1, BLOCK_TIME, GENESIS_LEAD)
            wait_all([target], 3, timeout=GENESIS_LEAD + 40)
            peer = RawPeer(target)
            # One block of a key no genesis names, refused once and then
            # dropped without a line; last, one of another such key, refused
            # with a line once the node has taken every copy before it.
            stamp = peer.genesis_time + peer.block_time
            flood = wire.frame(wire.sync_block_message(
                peer.enode, wire.sealed_block(peer.key, 2, 2, peer.genesis_hash, "flood", stamp)))
            last = wire.sealed_block(SigningKey.generate(curve=SECP256k1), 2, 2, peer.genesis_hash,
                                     "last", stamp)
            log_start = len(target.log_text())
            size_before = os.path.getsize(target.log_path)
            flood_began = time.monotonic()
            try:
                for _ in range(SYNC_FRAMES // SYNC_CHUNK):
                    peer.socket.sendall(flood * SYNC_CHUNK)
                peer.send(wire.sync_block_message(peer.enode, last))
                wait_until(lambda: target.log_text().count(NON_PROPOSER, log_start) >= 2, timeout=60,
                           what="the node to refuse the last sync block")
            finally:
                peer.close()
            windows = int((time.monotonic() - flood_began) // LOG_WINDOW) + 2

            growth = os.path.getsize(target.log_path) - size_before
            texts = {target.name: target.log_text()[log_start:]}
            lines = count_in_logs([target], ["Receive sync block"], texts)[target.name]
            print(f"sync flood: the log grew by {growth >> 10} KiB, {lines} lines \"Receive sync block\"")
            self.assertLess(growth, SYNC_LOG_BOUND, f"the log grew by {growth >> 10} KiB, "
                                                    f"{lines} lines \"Receive sync block\"")
            self.assertLessEqual(lines, SYNC_LINES_PER_WINDOW * windows)
            self.assertTrue(target.running())


if __name__ == "__main__":
    unittest.main()
