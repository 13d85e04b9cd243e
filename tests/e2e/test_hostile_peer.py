"""A peer that sends garbage, oversized frames and blocks with bad seals does
not stop two honest nodes from producing and sharing blocks; validly sealed
votes that fit a frame but never a block are refused, not held; a refused
block replayed at 3 MB/s is dropped without work while honest blocks are
stored in their slots."""

import os
import re
import socket
import threading
import time
import unittest

from ecdsa import SECP256k1, SigningKey

import wire
from harness import (BLOCK_TIME, PROPOSED, Network, cpu_seconds, heights_holding, line_time,
                     proposers_between, start_voters, wait_all, wait_joined, wait_until)

GENESIS_LEAD = 8
# Bad-seal blocks sent in one burst.
BAD_BLOCKS = 200
UDP_DATAGRAM_LIMIT = 10240


def hostile_enode():
    return f"enode://{os.urandom(64).hex()}@127.0.0.1:65000"


def send_and_close(port, make_chunks):
    """One hostile session under a fresh identity: handshake, the chunks that
    make_chunks(own address text) gives, then hang up. A node that drops the
    connection half-way is fine."""
    sender = hostile_enode()
    try:
        peer = wire.connect_as_peer(port, sender)
    except (ConnectionError, OSError):
        return
    try:
        for chunk in make_chunks(sender):
            peer.sendall(chunk)
    except OSError:
        pass
    finally:
        peer.close()


def bad_seal_blocks(sender, target, genesis_hash, count):
    """NewBlock frames on top of the genesis block: half with a random hash,
    half with the right hash and a random signature."""
    frames = []
    top = target.height()
    for n in range(count):
        fields = dict(height=top + 1 + n, index=2, proposer=bytes.fromhex(target.public_key[2:]),
                      parent_hash=genesis_hash, extra=os.urandom(32).hex(),
                      timestamp=int(time.time()))
        unsealed = wire.header(block_hash=b"", signature=b"", **fields)
        right_hash = wire.sha256(wire.block(unsealed))
        block_hash = right_hash if n % 2 else os.urandom(32)
        sealed = wire.header(block_hash=block_hash, signature=os.urandom(64), **fields)
        frames.append(wire.frame(wire.new_block_message(sender, wire.block(sealed))))
    return frames


# Votes that fit a peer frame but no block, sent in one session: together
# they would hold about 63 MB of the vote pool were they read.
JAMMING_VOTES = 6


def sealed_vote(secret, number, proof="ab"):
    """A vote sealed now with the secret key."""
    key = SigningKey.from_secret_exponent(secret, curve=SECP256k1)
    return wire.sealed_vote(key, number, proof, int(time.time()))


def frame_filling_vote(secret, sender, tag):
    """A sealed vote whose NewVote message fills a frame to its limit."""
    room = wire.FRAME_LIMIT - 2 - len(wire.new_vote_message(sender, b""))
    probe = 1 << 22  # the same length-prefix widths as the final vote
    _, encoded = sealed_vote(secret, tag * probe)
    # The vote's length prefix in the message takes 4 bytes, not the 1 of the empty one.
    number = tag * (probe + room - 3 - len(encoded))
    digest, encoded = sealed_vote(secret, number)
    assert len(wire.new_vote_message(sender, encoded)) + 2 == wire.FRAME_LIMIT
    return digest, encoded


def join_chain(target, other):
    """Waits until both nodes hold one chain on which both propose; the
    height they agree on."""
    wait_all([target, other], 5, timeout=GENESIS_LEAD + 40)
    return wait_joined([target, other])


class HostilePeerTest(unittest.TestCase):
    def test_garbage_and_bad_blocks_do_not_stop_block_production(self):
        with Network("hostile") as net:
            target, other = start_voters(net, 2, BLOCK_TIME, GENESIS_LEAD)
            # The attack begins on one chain that both propose on.
            agreed_at = join_chain(target, other)
            voters = {target.public_key, other.public_key}
            genesis_hash = bytes.fromhex(target.blocks_at(1)[0]["header"]["hash"][2:])
            log_start = len(target.log_text())
            attacked_at = target.height()

            attacks = [
                lambda _: [b"no frame marker at all\r\n" * 50],
                lambda _: [wire.frame_header(wire.FRAME_LIMIT + 1) + os.urandom(4096) + b"\r\n"],
                lambda _: [wire.frame(os.urandom(200)) for _ in range(20)],
                lambda _: [wire.frame_header(wire.FRAME_LIMIT) + bytes(wire.FRAME_LIMIT)],  # full size
                lambda _: [wire.frame_header(1000) + b"partial"],  # never completed
                lambda sender: bad_seal_blocks(sender, target, genesis_hash, BAD_BLOCKS),
            ]
            for make_chunks in attacks:
                send_and_close(target.port, make_chunks)
            # A connection that never says anything, held while the nodes go on.
            silent = socket.create_connection(("127.0.0.1", target.port))
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
                for size in (0, 1, 100, UDP_DATAGRAM_LIMIT, UDP_DATAGRAM_LIMIT + 1):
                    udp.sendto(os.urandom(size), ("127.0.0.1", target.port))
            try:
                target.wait_log("区块Seal验证不通过", timeout=20, start=log_start)
                # Both go on producing, and blocks of both proposers still
                # reach the attacked node.
                goal = attacked_at + 6
                wait_all([target, other], goal, timeout=40)
            finally:
                silent.close()
            self.assertEqual(proposers_between(target, attacked_at + 1, goal), voters)
            for height in range(agreed_at, goal):
                self.assertEqual(target.hashes_at(height), other.hashes_at(height), f"height {height}")
            self.assertTrue(target.running() and other.running())


# The replayed block: one vote listed this many times, each vote with a
# proof text this long, about 1.1 MB; sent at the rate below for the time
# below (about 27 copies).
REPLAY_COPIES = 3000
REPLAY_PROOF = 64
REPLAY_RATE = 3e6
REPLAY_SECONDS = 10
# How long the target's CPU is measured without the replay, for comparison.
QUIET_SECONDS = 5
STORED = re.compile(r"storage new block height: (\d+),.*#([0-9a-f]+)…")


def stamped(text, pattern):
    """(time, height, hash digits) of each log line that the pattern finds."""
    found = []
    for line in text.splitlines():
        at, match = line_time(line), pattern.search(line)
        if at is not None and match:
            found.append((at, int(match.group(1)), match.group(2)))
    return found


def replayed_block(genesis_hash, sender):
    """A NewBlock frame from a key no genesis names, on the genesis block at
    height 2, listing one sealed vote REPLAY_COPIES times."""
    _, vote = sealed_vote(int.from_bytes(os.urandom(31), "big") + 1, "55" * 32, "a" * REPLAY_PROOF)
    votes = wire.field_message(2, vote) * REPLAY_COPIES
    key = SigningKey.from_secret_exponent(int.from_bytes(os.urandom(31), "big") + 1, curve=SECP256k1)
    fields = dict(height=2, index=2, proposer=wire.node_form(key), parent_hash=genesis_hash,
                  extra="replay", timestamp=int(time.time()))
    digest = wire.sha256(wire.block(wire.header(block_hash=b"", signature=b"", **fields)) + votes)
    signature = wire.seal_digest(key, digest)
    encoded = wire.block(wire.header(block_hash=digest, signature=signature, **fields)) + votes
    return wire.frame(wire.new_block_message(sender, encoded))


class ReplayedBlockTest(unittest.TestCase):
    def test_a_replayed_refused_block_is_dropped_and_honest_blocks_keep_their_slots(self):
        with Network("replay") as net:
            target, other = start_voters(net, 2, BLOCK_TIME, GENESIS_LEAD)
            join_chain(target, other)
            genesis_hash = bytes.fromhex(target.blocks_at(1)[0]["header"]["hash"][2:])
            sender = hostile_enode()
            frame = replayed_block(genesis_hash, sender)
            log_start, other_start = len(target.log_text()), len(other.log_text())
            # The target's own CPU without the replay, for the figure below.
            quiet_cpu = cpu_seconds(target.pid())
            time.sleep(QUIET_SECONDS)
            quiet_cpu = (cpu_seconds(target.pid()) - quiet_cpu) / QUIET_SECONDS
            peer = wire.connect_as_peer(target.port, sender)
            sent = 0
            cpu_before = cpu_seconds(target.pid())
            began = time.time()
            try:
                # One copy every len / rate seconds, whole frames only.
                while time.time() - began < REPLAY_SECONDS:
                    peer.sendall(frame)
                    sent += 1
                    time.sleep(max(0.0, began + sent * len(frame) / REPLAY_RATE - time.time()))
            finally:
                ended = time.time()
                cpu = cpu_seconds(target.pid()) - cpu_before
                peer.close()
            print(f"replay: {sent} copies of {len(frame)} bytes in {ended - began:.1f} s; target CPU "
                  f"{cpu / (ended - began):.3f} cores, {quiet_cpu:.3f} without the replay")
            # Every block the other node proposed during the replay is stored
            # on the target within the slot it was proposed in.
            wait_until(lambda: target.height() > other.height() - 1, timeout=10,
                       what="the target to catch up", interval=0.2)
            proposed = [(at, height, digits) for at, height, digits
                        in stamped(other.log_text()[other_start:], PROPOSED) if began <= at <= ended]
            stored = {(height, digits): at for at, height, digits
                      in stamped(target.log_text()[log_start:], STORED)}
            self.assertGreater(len(proposed), 0)
            for at, height, digits in proposed:
                self.assertIn((height, digits), stored, f"height {height}")
                self.assertLess(stored[(height, digits)] - at, BLOCK_TIME, f"height {height}")
            log = target.log_text()[log_start:]
            self.assertEqual(log.count("is proposed by a non-proposer"), 1)
            self.assertGreater(sent, 1)
            self.assertTrue(target.running() and other.running())


class JammedVotePoolTest(unittest.TestCase):
    def test_votes_that_fill_a_frame_are_refused_with_one_line_each(self):
        with Network("jam") as net:
            (target,) = start_voters(net, 1, BLOCK_TIME, GENESIS_LEAD)
            wait_all([target], 3, timeout=GENESIS_LEAD + 40)
            secret = int.from_bytes(os.urandom(31), "big") + 1
            # The votes' maker's own session: the node pools no other's votes.
            maker = wire.node_form(SigningKey.from_secret_exponent(secret, curve=SECP256k1))
            sender = f"enode://{maker.hex()}@127.0.0.1:65000"
            jamming = [frame_filling_vote(secret, sender, "abcdef"[n]) for n in range(JAMMING_VOTES)]
            small_hash, small = sealed_vote(secret, "77" * 32)
            log_start = len(target.log_text())

            peer = wire.connect_as_peer(target.port, sender)
            try:
                for _, encoded in jamming:
                    peer.sendall(wire.frame(wire.new_vote_message(sender, encoded)))
                peer.sendall(wire.frame(wire.new_vote_message(sender, small)))
                # The small vote, sent last, is recorded in a block.
                found = wait_until(lambda: heights_holding(target, "votes", "0x" + small_hash.hex()), timeout=30,
                                   what="the small vote to be recorded", interval=0.5)
            finally:
                peer.close()

            # Refused where they arrive: a vote's number has at most 64 digits.
            log = target.log_text()[log_start:]
            self.assertEqual(log.count("vote number not canonical"), JAMMING_VOTES)
            self.assertNotIn("is too large for any block", log)
            self.assertEqual(len(found), 1)
            self.assertTrue(target.running())


if __name__ == "__main__":
    unittest.main()
