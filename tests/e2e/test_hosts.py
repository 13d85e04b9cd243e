"""Voters on hosts of their own (network namespaces on one bridge, see
hosts.py), every genesis naming host 1's node as the only boot node, as an
operator would deploy them:

- every node meets several peers, not only the boot node;
- a partition under transaction load heals: the nodes talk across it within
  seconds of its end, all hold one chain soon after, and
  every accepted transaction is in exactly one block of every node's chain;
- with the boot node gone the others stay connected and agree at every
  height, and the boot node, restarted under load, is in step on their chain
  within a few slots, with no block of its own beside it;
- a claimant naming an honest peer's id does not push out the live session
  with that peer, also when the two sessions would be crossed dials;
- over slow, lossy links (120 ms round trips, a tenth of the packets lost)
  every node still meets several peers and all agree at every height.

Root only (the tests skip otherwise)."""

import http.client
import json
import os
import threading
import time
import unittest

import wire
from harness import (BLOCK_TIME, PROPOSED, BackgroundSampler, Network, agreed_height, dump_logs_on_failure, kept_branch,
                     wait_all, wait_until)
from hosts import HTTP_PORT, NODE_PORT, Hosts, skip_reason, start_host_voters

VOTERS = 5
GENESIS_LEAD = 8
# Peers each node holds sessions with once the network has formed.
LEAST_PEERS = 2
PARTITION = 30
# From the heal until every node holds a session across the former cut.
HEAL_BOUND = 10
# The line a node logs as it begins to fetch a peer's chain.
SYNCING = "进入同步状态"
# From the heal until all five hold one chain: the minority hears of the
# longer chain, walks back to where it leaves its own and fetches it.
AGREE_BOUND = 10
# Slots from a lost or restarted node until the rest agree again.
SETTLE_SLOTS = 4
# Links of the slow network: round trip (s) and the share of packets lost
# on the way from one host to another.
SLOW_ROUND_TRIP = 0.12
SLOW_LOSS = 0.10
# Heights over which the nodes on slow links must agree.
SLOW_HEIGHTS = 15


class Load(BackgroundSampler):
    """Background submitters of transactions: a round of one to each node
    `targets()` gives now, every `interval` seconds; keeps the hashes of
    the transactions the nodes accepted."""

    def __init__(self, targets, interval=0.1):
        super().__init__(interval)
        self.targets = targets
        self.accepted = []
        self._lock = threading.Lock()
        self._sent = 0

    def _send(self, node):
        self._sent += 1
        data = f"{os.getpid():08x}{self._sent:056x}" + os.urandom(32).hex()
        body = json.dumps({"jsonrpc": "2.0", "method": "kyt_sendTransaction",
                           "params": {"data": data}, "id": self._sent})
        connection = http.client.HTTPConnection(node.rpc_address, node.http_port, timeout=2)
        try:
            connection.request("POST", "/", body, {"Content-Type": "application/json"})
            reply = json.loads(connection.getresponse().read())
        finally:
            connection.close()
        if "result" in reply:
            with self._lock:
                self.accepted.append(reply["result"])

    def sample(self):
        for node in self.targets():
            try:
                self._send(node)
            except OSError:
                pass  # a node being killed or restarted
        return True

    def hashes(self):
        with self._lock:
            return list(self.accepted)


def wait_for_peers(hosts, least, timeout):
    """Every host seen in sessions with `least` others; fails naming the
    sessions seen."""
    seen = {}

    def met():
        seen.update(hosts.topology())
        return all(len(peers) >= least for peers in seen.values())
    try:
        wait_until(met, timeout, f"every node in sessions with {least} others", interval=0.5)
    except AssertionError as error:
        raise AssertionError(f"{error}; sessions: {seen}") from None
    return seen


def agreeing_from(nodes, low, high):
    """The heights in low..high at which the nodes hold different blocks."""
    return [height for height in range(low, high + 1)
            if len({tuple(node.hashes_at(height)) for node in nodes}) != 1]


def one_chain(nodes, at_least):
    """All nodes in step on the same block at `at_least` or above."""
    try:
        height = agreed_height(*nodes)
    except (OSError, ValueError):
        return None
    return height if height is not None and height >= at_least else None


@unittest.skipIf(skip_reason(), skip_reason())
class HostsTest(unittest.TestCase):
    """One network of five hosts; the cases run in name order on it."""

    @classmethod
    def setUpClass(cls):
        cls.hosts = Hosts(VOTERS).__enter__()
        cls.addClassCleanup(cls.hosts.remove)
        cls.net = Network("hosts")
        cls.addClassCleanup(cls.net.close)
        cls.nodes = start_host_voters(cls.net, cls.hosts, BLOCK_TIME, GENESIS_LEAD)
        wait_all(cls.nodes, 3, timeout=GENESIS_LEAD + 30)

    @dump_logs_on_failure
    def test_a_every_node_meets_several_peers(self):
        print(f"sessions: {wait_for_peers(self.hosts, LEAST_PEERS, 20)}", flush=True)

    def across_the_cut(self, side):
        """Every host holds a session with one of the other side."""
        rest = {j for j in range(1, self.hosts.count + 1) if j not in side}
        return all(self.hosts.peers_of(i) & (rest if i in side else set(side))
                   for i in range(1, self.hosts.count + 1))

    @dump_logs_on_failure
    def test_b_a_healed_partition_moves_at_once_and_loses_nothing(self):
        nodes = self.nodes
        wait_all(nodes, 2, timeout=20)
        with Load(lambda: nodes) as load:
            wait_until(lambda: len(load.hashes()) > 20, 10, "the first transactions accepted")
            self.hosts.partition([1, 2])
            cut_at = time.monotonic()
            wait_until(lambda: time.monotonic() - cut_at >= PARTITION, PARTITION + 5,
                       "the end of the partition", interval=0.2)
            top = max(node.height() for node in nodes)
            marks = [len(node.log_text()) for node in nodes]
            self.hosts.heal()
            healed_at = time.monotonic()
            # Blocks move: the minority hears of the longer chain and fetches it.
            wait_until(lambda: self.across_the_cut([1, 2]) and all(
                SYNCING in nodes[i].log_text()[marks[i]:] for i in (0, 1)), HEAL_BOUND,
                "sessions across the former cut and the minority fetching", interval=0.1)
            talking = time.monotonic() - healed_at
            wait_until(lambda: one_chain(nodes, top), AGREE_BOUND,
                       f"all five on one chain at {top} or above after the heal", interval=0.1)
            print(f"sessions across the cut {talking:.1f} s, one chain "
                  f"{time.monotonic() - healed_at:.1f} s after the heal", flush=True)
        accepted = load.hashes()
        self.assertEqual(len(set(accepted)), len(accepted))

        def included():
            head = wait_until(lambda: agreed_height(*nodes), 20, "the nodes in step")
            held = [[item["hash"] for block in kept_branch(node) for item in block["transactions"] or []]
                    for node in nodes]
            return head if all(set(accepted) <= set(chain) for chain in held) else None
        wait_until(included, 60, "every accepted transaction in every node's chain", interval=1)
        for node in nodes:
            chain = [item["hash"] for block in kept_branch(node) for item in block["transactions"] or []]
            counts = {}
            for tx_hash in chain:
                counts[tx_hash] = counts.get(tx_hash, 0) + 1
            with self.subTest(node=node.name):
                self.assertEqual([h for h in accepted if counts.get(h) != 1], [],
                                 "accepted transactions not in exactly one block")

    @dump_logs_on_failure
    def test_c_the_boot_node_lost_and_restarted(self):
        boot, others = self.nodes[0], self.nodes[1:]
        wait_until(lambda: agreed_height(*self.nodes), 20, "all five in step", interval=0.2)
        boot.kill()
        lost_at = max(node.height() for node in others)
        low, high = lost_at + SETTLE_SLOTS, lost_at + SETTLE_SLOTS + 10
        for node in others:
            node.wait_height(high + 1, timeout=(high + 1 - lost_at) * BLOCK_TIME * 3 + 10)
        self.assertEqual(agreeing_from(others, low, high), [],
                         "heights without the boot node at which the others disagree")

        with Load(lambda: self.nodes[1:] + ([boot] if boot.running() else [])):
            mark = len(boot.log_text())
            boot.start()
            started_at = time.monotonic()
            restart_top = max(node.height() for node in others)
            wait_until(lambda: one_chain(self.nodes, restart_top + 1), SETTLE_SLOTS * BLOCK_TIME + 10,
                       "the restarted boot node in step on the common chain", interval=0.1)
            print(f"restarted boot node in step {time.monotonic() - started_at:.1f} s after its "
                  f"start", flush=True)
            top = restart_top + 2 * SETTLE_SLOTS
            wait_until(lambda: one_chain(self.nodes, top), SETTLE_SLOTS * BLOCK_TIME * 3 + 10,
                       f"all five in step at {top}", interval=0.2)
        proposed = PROPOSED.findall(boot.log_text()[mark:])
        common = {block["header"]["hash"][2:] for block in kept_branch(others[0])}
        off = [(height, prefix) for height, prefix in proposed
               if int(height) <= top and not any(h.startswith(prefix) for h in common)]
        self.assertEqual(off, [], "blocks of the restarted boot node off the common chain")


@unittest.skipIf(skip_reason(), skip_reason())
class CrossedDialTest(unittest.TestCase):
    """V dials H; H cannot dial V (a rule on V's host drops H's new
    connections); id(H) < id(V), so by the crossed-dial rule alone a second
    session naming H's id, inbound at V within seconds of V's dial, would
    win. A claimant connects so: the live session with H stays."""

    @dump_logs_on_failure
    def test_a_claimed_id_does_not_close_the_live_session(self):
        with Hosts(2) as hosts, Network("crossed") as net:
            self.net = net
            first, second = net.add_node("host1"), net.add_node("host2")
            for i, node in ((1, first), (2, second)):
                node.address, node.netns = hosts.address(i), hosts.netns(i)
                node.port, node.http_port = NODE_PORT, HTTP_PORT
                node.gen_vote()
            honest, victim = sorted((first, second), key=lambda node: node.public_key)
            v = 1 if victim is first else 2
            h = 3 - v
            hosts.exec(v, "nft", "add", "table", "inet", "tess_cut")
            hosts.exec(v, "nft", "add", "chain", "inet", "tess_cut", "input",
                       "{ type filter hook input priority 0; }")
            hosts.exec(v, "nft", "add", "rule", "inet", "tess_cut", "input", "ip", "saddr",
                       hosts.address(h), "tcp", "dport", str(NODE_PORT), "ct", "state", "new", "drop")
            net.write_genesis([honest, victim], BLOCK_TIME, 3, boot_nodes=[honest])
            honest.start().wait_rpc()
            victim.start().wait_rpc()

            wait_until(lambda: h in hosts.peers_of(v), 30, "V's session with H", interval=0.05)
            dialled_at = time.monotonic()
            # Frames on it: a block of each, agreed by both.
            start = max(honest.height(), victim.height())
            wait_until(lambda: one_chain([honest, victim], start + 2), 8, "V and H in step",
                       interval=0.1)
            self.assertLess(time.monotonic() - dialled_at, 9, "the claim comes too late to cross")
            claim = f"enode://{honest.public_key[2:]}@{hosts.address(h)}:{NODE_PORT}"
            claimant = wire.connect_as_peer(NODE_PORT, claim, address=victim.address)
            try:
                claimed_at = max(honest.height(), victim.height())
                top = claimed_at + 12
                wait_until(lambda: min(honest.height(), victim.height()) >= top, 12 * BLOCK_TIME * 3 + 10,
                           f"both at height {top}", interval=0.2)
                self.assertIn(h, hosts.peers_of(v), "V's session with H after the claim")
                self.assertEqual(agreeing_from([honest, victim], claimed_at + 2, top), [],
                                 "heights after the claim at which V and H disagree")
            finally:
                claimant.close()


@unittest.skipIf(skip_reason(slow_links=True), skip_reason(slow_links=True))
class SlowLinksTest(unittest.TestCase):
    """Five voters on five hosts joined by wirefilters (hosts.py): slow and
    lossy paths between every two hosts."""

    def test_voters_over_slow_lossy_links_agree_at_every_height(self):
        with Hosts(VOTERS, round_trip=SLOW_ROUND_TRIP, loss=SLOW_LOSS) as hosts, Network("slow") as net:
            nodes = start_host_voters(net, hosts, BLOCK_TIME, GENESIS_LEAD)
            wait_all(nodes, 3, timeout=GENESIS_LEAD + 30)
            print(f"sessions: {wait_for_peers(hosts, LEAST_PEERS, 20)}", flush=True)
            low = max(node.height() for node in nodes) + 1
            high = low + SLOW_HEIGHTS - 1
            for node in nodes:
                node.wait_height(high + 1, timeout=SLOW_HEIGHTS * BLOCK_TIME * 3 + 10)
            self.assertEqual(agreeing_from(nodes, low, high), [],
                             "heights at which the nodes on slow links disagree")


if __name__ == "__main__":
    unittest.main()
