"""A raw peer on the discovery port: ids it grinds into the low buckets and
pings from one machine take at most one outbound slot, the Neighbors answers
to one Findnode make the node ping at most 16 nodes, and a flood of
unreadable datagrams adds a bounded amount of log."""

import os
import select
import socket
import threading
import time
import unittest

import discovery
import wire
from harness import BLOCK_TIME, Network, dump_logs_on_failure, start_voters, wait_all, wait_until

GENESIS_LEAD = 3
# Ids ground into buckets 0 to 10: the buckets the outbound sweep serves
# before the ones random honest ids fall into.
LOW_BUCKETS = range(11)
# Connect turns (3 s apart) watched for dials to the hostile listener.
WATCHED_TURNS = 4
CONNECT_INTERVAL = 3
NEIGHBORS_ANSWERS = 20
NEIGHBORS_PER_ANSWER = 16
PINGS_PER_FINDNODE = 16
UNREADABLE_DATAGRAMS = 20000
# The log a minute of any datagram flood may add.
LOG_BOUND = 100 * 1024


class Listener:
    """A TCP listener that completes every handshake as the acceptor and
    holds the connections; counts them."""

    def __init__(self):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.accepted = []
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            self.accepted.append(conn)
            try:
                conn.settimeout(2)
                conn.recv(512)  # the dialer's address text
                conn.sendall(bytes([ord("T"), ord("S"), ord("V"), ord("1"), 0]))
            except OSError:
                pass

    def close(self):
        self.server.close()
        for conn in self.accepted:
            conn.close()


def receive_kinds(sock, kind, timeout, stop_after=None):
    """Datagrams of `kind` that reach sock within `timeout` seconds (fewer
    when stop_after are seen first)."""
    seen = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and (stop_after is None or len(seen) < stop_after):
        ready, _, _ = select.select([sock], [], [], max(0.0, deadline - time.monotonic()))
        if ready:
            data, source = sock.recvfrom(65536)
            if discovery.kind_of(data) == kind:
                seen.append((data, source))
    return seen


class HostileDiscoveryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = Network("hostile-discovery")
        cls.addClassCleanup(cls.net.close)
        (cls.node,) = start_voters(cls.net, 1, BLOCK_TIME, GENESIS_LEAD)
        wait_all([cls.node], 2, timeout=GENESIS_LEAD + 30)
        cls.own_id = bytes.fromhex(cls.node.public_key[2:])
        cls.target = ("127.0.0.1", cls.node.port)

    def ping_from(self, sock, node_id, tcp_port):
        udp_port = sock.getsockname()[1]
        sender = discovery.enode(node_id, tcp_port, udp_port)
        sock.sendto(discovery.message(discovery.PING, sender), self.target)
        return sender

    @dump_logs_on_failure
    def test_ground_ids_from_one_machine_take_at_most_one_outbound_slot(self):
        ids_of = lambda: discovery.ground_ids(self.own_id, LOW_BUCKETS)
        cases = [("one endpoint", 1), ("one UDP port per id", len(LOW_BUCKETS))]
        for name, sockets in cases:
            with self.subTest(name):
                listener = Listener()
                senders = [discovery.udp_socket() for _ in range(sockets)]
                try:
                    for n, node_id in enumerate(ids_of()):
                        self.ping_from(senders[n % sockets], node_id, listener.port)
                    # Before the first dial the ids are table entries.
                    wait_until(lambda: listener.accepted, CONNECT_INTERVAL * 2 + 5,
                               "a dial to the hostile listener")
                    deadline = time.monotonic() + CONNECT_INTERVAL * WATCHED_TURNS
                    while time.monotonic() < deadline and len(listener.accepted) <= 1:
                        time.sleep(0.1)
                    self.assertEqual(len(listener.accepted), 1, "dials to one listener")
                finally:
                    listener.close()
                    for sock in senders:
                        sock.close()

    @dump_logs_on_failure
    def test_neighbors_answers_to_one_findnode_cause_at_most_16_pings(self):
        asked = discovery.udp_socket()
        third = discovery.udp_socket()
        try:
            # Bucket 0 comes first in the lookup thread's list of nodes to
            # ask, which it asks every 5 s.
            (asked_id,) = discovery.ground_ids(self.own_id, [0])
            sender = self.ping_from(asked, asked_id, asked.getsockname()[1])
            findnodes = receive_kinds(asked, discovery.FINDNODE, 15, stop_after=1)
            self.assertEqual(len(findnodes), 1, "a Findnode from the node")
            third_port = third.getsockname()[1]
            for _ in range(NEIGHBORS_ANSWERS):
                listed = [discovery.enode(os.urandom(64), third_port, third_port)
                          for _ in range(NEIGHBORS_PER_ANSWER)]
                asked.sendto(discovery.message(discovery.NEIGHBORS, sender, listed), self.target)
            pings = receive_kinds(third, discovery.PING, 3, stop_after=PINGS_PER_FINDNODE + 1)
            self.assertGreater(len(pings), 0, "the listed nodes are pinged")
            self.assertLessEqual(len(pings), PINGS_PER_FINDNODE)
        finally:
            asked.close()
            third.close()

    @dump_logs_on_failure
    def test_unreadable_datagrams_add_a_bounded_amount_of_log(self):
        log_start = len(self.node.log_text().encode())
        bad_text = discovery.message(discovery.PING, "enode://" + "zz" * 64 + "@1.2.3.4:1")
        unparsable = wire.field_varint(1, discovery.PING) + b"\xff\xff\xff\xff"
        with discovery.udp_socket() as flood:
            for n in range(UNREADABLE_DATAGRAMS):
                flood.sendto(bad_text if n % 2 else unparsable, self.target)
                if n % 500 == 0:
                    time.sleep(0.005)  # leaves the receive buffer room
        # Datagrams are handled in order: a Pong to a later Ping means the
        # flood has been read. The Ping is repeated while the node's receive
        # buffer is full.
        with discovery.udp_socket() as probe:
            probe_id = os.urandom(64)
            wait_until(lambda: self.ping_from(probe, probe_id, probe.getsockname()[1]) and
                       receive_kinds(probe, discovery.PONG, 0.5, stop_after=1),
                       60, "a Pong after the flood", interval=0)
        log = self.node.log_text().encode()[log_start:]
        for needle in (b"Invalid nodeInfo", b"Dropped unreadable message", b"suppressed"):
            self.assertTrue(needle in log, f"{needle} in the log")  # the log is too long to show
        self.assertLess(len(log), LOG_BOUND)


if __name__ == "__main__":
    unittest.main()
