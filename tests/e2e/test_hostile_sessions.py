"""Hostile peers against a node's TCP sessions, as an attacker with one
machine and no key would try them: claiming a connected node's id, floods
of lines into the log, inbound slots held shut, and memory held by
unfinished frames. Each attack is bounded by what it may cost the node."""

import os
import socket
import unittest

import wire
from harness import BLOCK_TIME, Network, PeakResident, start_voters, wait_all, wait_until

GENESIS_LEAD = 8
# What a sustained attack of one kind may add to the log in a minute.
LOG_BOUND = 100_000
# The node's budget for its peers' buffers (PeerMemory::defaultBudget), and
# what else the attack may cost: loop threads, allocator slack.
MEMORY_BUDGET = 256 << 20
MEMORY_SLACK = 32 << 20
# Inbound connections one address may hold (Host::inboundPerSource).
PER_SOURCE = 8


def hostile_enode():
    return f"enode://{os.urandom(64).hex()}@127.0.0.1:65000"


def enode_id(enode):
    return enode[len("enode://"):enode.index("@")]


def closed_by_node(peer, timeout):
    """True when the node closes the connection within the time."""
    peer.settimeout(timeout)
    try:
        while peer.recv(4096):
            pass
        return True
    except socket.timeout:
        return False
    except OSError:
        return True


def log_size(node):
    return os.path.getsize(node.log_path)


def hang_up_as_probe(node):
    """A session under a fresh id that ends at once; returns once the node
    has logged its end, which it does after the input that came before."""
    probe = hostile_enode()
    wire.connect_as_peer(node.port, probe, source="127.0.0.99").close()
    node.wait_log(f"id: {enode_id(probe)} due to Host::onSessionDisconnect", timeout=20)


def unparsable_handshakes(node, count=5000):
    for _ in range(count):
        try:
            with socket.create_connection(("127.0.0.1", node.port), timeout=5) as conn:
                conn.sendall(os.urandom(200))
        except OSError:
            pass  # refused while the address holds its share


def empty_new_blocks(node, count=20000):
    sender = hostile_enode()
    frame = wire.frame(wire.new_block_message(sender, b""))
    # Last, a position request: its answer shows the node has taken every
    # block before it (a session's frames are handled in order).
    genesis_hash = bytes.fromhex(node.blocks_at(1)[0]["header"]["hash"][2:])
    request = wire.frame(wire.request_sync_message(sender, genesis_hash, pre_request=True))
    with wire.connect_as_peer(node.port, sender) as peer:
        peer.sendall(frame * count)
        reader = wire.FrameReader(peer)

        def answered():
            # A node that is synchronising answers no position request: ask again.
            peer.sendall(request)
            try:
                reader.wait_message(lambda kind, _: kind == wire.RESPONSE_SYNC_PACKET, timeout=2)
                return True
            except socket.timeout:
                return False

        wait_until(answered, timeout=60, what="the answer to a position request", interval=0)


class HostileSessionTest(unittest.TestCase):
    def test_claimed_id_leaves_a_live_session_in_place(self):
        with Network("claim") as net:
            a, b = start_voters(net, 2, BLOCK_TIME, GENESIS_LEAD)
            # Long enough for their session to be past any crossed dial.
            wait_all([a, b], 12, timeout=GENESIS_LEAD + 60)
            log_starts = {node.name: len(node.log_text()) for node in (a, b)}
            reached = min(a.height(), b.height())
            # Each claims the other's id at the other, so one of the claims
            # comes in the direction of their session, one against it.
            for target, claimed in ((a, b), (b, a)):
                for _ in range(3):
                    claimant = wire.connect_as_peer(target.port, claimed.enode)
                    try:
                        self.assertTrue(closed_by_node(claimant, timeout=10),
                                        f"the claim of {claimed.name}'s id at {target.name} stayed")
                    finally:
                        claimant.close()
            for target, claimed in ((a, b), (b, a)):
                log = target.log_text()[log_starts[target.name]:]
                self.assertEqual(log.count("Closing the older session"), 0, target.name)
                self.assertGreater(log.count(f"Closing the newer session, reason: Duplicate "
                                             f"Connect, id: {enode_id(claimed.enode)}"), 0,
                                   target.name)
            # Blocks of both still reach both.
            wait_all([a, b], reached + 4, timeout=30)
            for height in range(reached, reached + 4):
                self.assertEqual(a.hashes_at(height), b.hashes_at(height), height)

    def test_each_flood_adds_a_bounded_amount_of_log(self):
        floods = [
            ("5,000 unparsable handshake texts", unparsable_handshakes),
            ("20,000 empty NewBlock frames on one session", empty_new_blocks),
        ]
        with Network("logflood") as net:
            (target,) = start_voters(net, 1, BLOCK_TIME, GENESIS_LEAD)
            wait_all([target], 3, timeout=GENESIS_LEAD + 40)
            for name, flood in floods:
                with self.subTest(name):
                    before = log_size(target)
                    flood(target)
                    hang_up_as_probe(target)
                    self.assertLess(log_size(target) - before, LOG_BOUND)
            self.assertTrue(target.running())

    def test_idle_sessions_and_silent_handshakes_leave_an_honest_newcomer_admitted(self):
        with Network("slots") as net:
            (target,) = start_voters(net, 1, BLOCK_TIME, GENESIS_LEAD)
            target.wait_rpc()
            held = []
            try:
                # One address tries every inbound slot with idle sessions,
                # then holds handshakes that never speak.
                for _ in range(23):
                    try:
                        held.append(wire.connect_as_peer(target.port, hostile_enode(),
                                                         source="127.0.0.2"))
                    except (ConnectionError, OSError):
                        pass
                for _ in range(8):
                    held.append(socket.create_connection(("127.0.0.1", target.port),
                                                         source_address=("127.0.0.2", 0)))
                admitted = 0
                for n in range(10):
                    try:
                        held.append(wire.connect_as_peer(target.port, hostile_enode(),
                                                         source=f"127.0.0.{10 + n}"))
                        admitted += 1
                    except (ConnectionError, OSError):
                        pass
                self.assertEqual(admitted, 10)
            finally:
                for conn in held:
                    conn.close()

    def test_unfinished_frames_stay_within_the_memory_budget(self):
        with Network("memory") as net:
            (target,) = start_voters(net, 1, BLOCK_TIME, GENESIS_LEAD)
            target.wait_rpc()
            memory = PeakResident(target.pid())
            # Each session: a frame one byte short of the largest, whose
            # bytes wait in the codec, then a piece without a line end
            # nearly as large, which waits in the read buffer.
            unfinished = (wire.frame_header(wire.FRAME_LIMIT) +
                          b"x" * (wire.FRAME_LIMIT - 3) + b"\r\n")
            unterminated = b"y" * (wire.FRAME_LIMIT - 64)
            peers = []
            for n in range(20):
                source = f"127.0.0.{2 + n // PER_SOURCE}"
                peers.append(wire.connect_as_peer(target.port, hostile_enode(), source=source))

            def send(peer, data):
                try:
                    peer.sendall(data)
                except OSError:
                    pass  # the node closed this session

            try:
                with memory:
                    for data in (unfinished, unterminated):
                        for peer in peers:
                            send(peer, data)
                        # Everything sent has reached the node, or its session ended.
                        # 200 MiB a turn: the sanitizer build reads it slowly.
                        wait_until(lambda: all(taken_or_ended(peer) for peer in peers), timeout=60,
                                   what="the node to take every byte sent")
                    target.wait_rpc()
            finally:
                for peer in peers:
                    peer.close()
            self.assertLess(memory.growth(), MEMORY_BUDGET + MEMORY_SLACK,
                            f"grew by {memory.growth() >> 20} MiB")
            self.assertTrue(target.running())


def taken_or_ended(peer):
    """True once the node has taken every byte sent on this connection, or
    the connection has ended. A connection the node reset keeps counting
    the bytes the reset discarded as unsent (the kernel's queue length is
    frozen at the reset), so its state is read first."""
    import fcntl
    import struct
    import termios
    tcp_established = 1
    try:
        state = peer.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0]
        if state != tcp_established:
            return True
        return struct.unpack("i", fcntl.ioctl(peer.fileno(), termios.TIOCOUTQ, b"\0" * 4))[0] == 0
    except OSError:
        return True


if __name__ == "__main__":
    unittest.main()
