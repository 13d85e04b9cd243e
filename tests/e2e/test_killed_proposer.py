"""Three voters under a steady flow of transactions over JSON-RPC, to every
node. One of them is killed with SIGKILL and started again at once on its
data directory, again and again: right after it logs a block it proposed
(a block its peers may never get), while it synchronises after a restart,
and at random moments. The transactions of a block it lost that way are
carried by its peers' blocks, or by a later block of its own, but never by
two blocks of one branch: on the branch every node follows, no transaction
is carried twice, every node follows the same branch, and each transaction
a node that was never killed accepted is carried by it."""

import codecs
import http.client
import json
import os
import random
import sys
import threading
import time
import unittest

from harness import (BLOCK_TIME, PROPOSED, Network, agreed_height, dump_logs_on_failure, item_hashes,
                     kept_branch, scaled, start_voters, wait_all, wait_until)

VOTERS = 3
GENESIS_LEAD = 10
# Kills of each kind; in a shuffled order, the first right after a proposal.
KILLS_PER_KIND = 10
# Transactions a second sent to each node: every block carries some.
RATE_PER_NODE = 100
# The longest random pause between a restart and the next kill, in slots:
# the synchronisation after a restart (some seconds) and a round of the
# victim's in step, so that a pause may end at any moment of either.
RANDOM_PAUSE_SLOTS = 2 * VOTERS
# Blocks added after the load stopped, so that every pooled transaction is
# carried and the nodes' heads have settled.
SETTLE_BLOCKS = 2 * VOTERS
SYNC_BEGUN = "进入同步状态"
SYNC_DONE = "同步完成"
SYNC_BLOCK = "Receive sync block"


class Submitter(threading.Thread):
    """Sends transactions to one node over a keep-alive JSON-RPC
    connection at a steady pace until stopped; keeps the hashes of those
    the node accepted. While the node is down it tries again and again."""

    def __init__(self, node, tag):
        super().__init__(daemon=True)
        self.node = node
        self.tag = tag
        self.accepted = []
        self.stopping = threading.Event()
        self.sent = 0

    def run(self):
        connection = None
        began = time.monotonic()
        while not self.stopping.is_set():
            due = began + self.sent / RATE_PER_NODE
            pause = due - time.monotonic()
            if pause > 0:
                self.stopping.wait(pause)
            body = json.dumps({"jsonrpc": "2.0", "method": "kyt_sendTransaction",
                               "params": {"data": f"{self.tag:08x}{self.sent:056x}" + "0" * 64},
                               "id": self.sent})
            try:
                if connection is None:
                    connection = http.client.HTTPConnection("127.0.0.1", self.node.http_port,
                                                            timeout=scaled(5))
                connection.request("POST", "/", body, {"Content-Type": "application/json"})
                reply = json.loads(connection.getresponse().read())
            except (OSError, http.client.HTTPException, ValueError):
                # Down or restarting: this one is skipped, and the pace
                # starts again from now rather than catching up in a burst.
                if connection is not None:
                    connection.close()
                    connection = None
                self.sent += 1
                self.stopping.wait(0.02)
                began = time.monotonic() - self.sent / RATE_PER_NODE
                continue
            self.sent += 1
            if "result" in reply:
                self.accepted.append(reply["result"])
        if connection is not None:
            connection.close()

    def stop(self):
        self.stopping.set()
        self.join()


class LogTail:
    """Reads what a node logged past a byte offset, only the new bytes at
    each look, so that it can look often."""

    def __init__(self, node):
        self.node = node
        self.offset = os.path.getsize(node.log_path)
        # A character cut by the end of a look is decoded at the next.
        self.decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
        self.text = ""

    def since(self):
        with open(self.node.log_path, "rb") as log:
            log.seek(self.offset)
            new = log.read()
        self.offset += len(new)
        self.text += self.decoder.decode(new)
        return self.text

    def wait(self, condition, timeout, what, interval=0.01):
        """Polls the text logged since the mark until condition(text) gives
        a true value, which is returned; the node must stay up."""
        return wait_until(lambda: self.node._alive_or_fail() and condition(self.since()), timeout,
                          f"{self.node.name}: {what}", interval=interval)


def duplicates(blocks, names):
    """{transaction hash: [(height, block hash, proposer's name)] of the
    blocks carrying it} for every transaction carried by more than one of
    the blocks; `names` maps a proposer key to a node's name."""
    carriers = {}
    for block in blocks:
        header = block["header"]
        for item in block["transactions"] or []:
            carriers.setdefault(item["hash"], []).append(
                (header["height"], header["hash"], names.get(header["proposerPubKey"], "?")))
    return {tx: found for tx, found in carriers.items() if len(found) > 1}


class KilledProposerTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.net = Network("killed")
        cls.addClassCleanup(cls.net.close)
        cls.nodes = start_voters(cls.net, VOTERS, BLOCK_TIME, GENESIS_LEAD)
        wait_all(cls.nodes, 2 + VOTERS, timeout=GENESIS_LEAD + 40)

    def kill_after_proposal(self, victim, tail, lost):
        """Kills the victim as soon as it logs a block it proposed (after
        it came back in step, when it was just restarted). The log is read
        every half millisecond: the block is logged before it is written,
        made durable and announced, and peers fetch it within a few
        milliseconds, so a slower look would mostly find it on its peers."""
        found = tail.wait(lambda text: PROPOSED.search(text), 10 * VOTERS * BLOCK_TIME + 30,
                          "a block of its own", interval=0.0005)
        victim.kill()
        lost.append((int(found.group(1)), "0x" + found.group(2)))
        return f"after proposing {found.group(1)}"

    def kill_while_synchronising(self, victim, tail, taking_blocks):
        """Kills the restarted victim as soon as it logs that it began to
        synchronise, or, with `taking_blocks`, as soon as it logs the first
        block its peers sent it then (unless it was done first)."""
        started = time.monotonic()
        tail.wait(lambda text: SYNC_BEGUN in text, 20, "the start of a synchronisation")
        if taking_blocks:
            tail.wait(lambda text: SYNC_BLOCK in text or SYNC_DONE in text, 30,
                      "a block of its synchronisation")
        victim.kill()
        text = tail.since()
        state = "done" if SYNC_DONE in text else "taking blocks" if SYNC_BLOCK in text else "begun"
        return f"synchronising ({state}), {time.monotonic() - started:.2f} s after its start"

    def kill_at_random(self, victim, rng):
        pause = rng.uniform(0, RANDOM_PAUSE_SLOTS * BLOCK_TIME)
        time.sleep(scaled(pause))  # the scenario's own random moment
        victim._alive_or_fail()
        victim.kill()
        return f"at random, {pause:.2f} s after its start"

    @dump_logs_on_failure
    def test_no_transaction_is_carried_twice_on_the_followed_branch(self):
        # The submitters' threads hand the interpreter over often, so that
        # the look at the log after a proposal is not held up for a whole
        # default switch interval (5 ms).
        switch = sys.getswitchinterval()
        sys.setswitchinterval(0.0002)
        self.addCleanup(sys.setswitchinterval, switch)
        nodes = self.nodes
        victim, steady = nodes[-1], nodes[:-1]
        seed = int.from_bytes(os.urandom(4), "big")
        rng = random.Random(seed)
        kinds = ["proposal", "sync", "random"] * KILLS_PER_KIND
        rng.shuffle(kinds)
        kinds.remove("proposal")
        kinds.insert(0, "proposal")  # a kill during a synchronisation follows a restart
        print(f"seed {seed}: {' '.join(kinds)}", flush=True)

        submitters = [Submitter(node, number) for number, node in enumerate(nodes, 1)]
        for submitter in submitters:
            submitter.start()
        proposals_killed = []  # (height, hash prefix) of each proposal the victim was killed after
        synchronisations = 0
        try:
            began = time.monotonic()
            tail = LogTail(victim)
            for number, kind in enumerate(kinds, 1):
                if kind == "proposal":
                    how = self.kill_after_proposal(victim, tail, proposals_killed)
                elif kind == "sync":
                    synchronisations += 1
                    how = self.kill_while_synchronising(victim, tail, synchronisations % 2 == 0)
                else:
                    how = self.kill_at_random(victim, rng)
                self.assertEqual(victim.process.returncode, -9)
                tail = LogTail(victim)
                victim.start()
                print(f"kill {number:2} at {time.monotonic() - began:6.1f} s: {how}", flush=True)
            # Back in step with its peers, and proposing again on their chain.
            victim.wait_rpc()
            back_at = max(node.height() for node in steady)
            wait_all(nodes, back_at + 2 * VOTERS, timeout=4 * VOTERS * BLOCK_TIME + 30)
        finally:
            for submitter in submitters:
                submitter.stop()
        stopped_at = max(node.height() for node in nodes)
        print(f"kills done in {time.monotonic() - began:.1f} s; "
              f"accepted {[len(s.accepted) for s in submitters]} of {[s.sent for s in submitters]}",
              flush=True)

        # Every node follows the same branch up to a height past the load.
        def one_branch():
            head = agreed_height(*nodes)
            if head is None or head < stopped_at + SETTLE_BLOCKS:
                return None
            branches = [kept_branch(node) for node in nodes]
            below = [[b["header"]["hash"] for b in blocks if b["header"]["height"] <= head]
                     for blocks in branches]
            return branches if all(hashes == below[0] for hashes in below[1:]) else None
        branches = wait_until(one_branch, SETTLE_BLOCKS * BLOCK_TIME * 4 + 40,
                              "every node to follow the same branch", interval=0.5)

        names = {node.public_key: node.name for node in nodes}
        for node, blocks in zip(nodes, branches):
            with self.subTest(node=node.name):
                self.assertEqual(duplicates(blocks, names), {}, "transactions carried by two blocks")

        # The load reached the blocks, and blocks the victim lost carried some.
        carried = item_hashes(branches[0], "transactions")
        with_items = sum(1 for block in branches[0] if block["transactions"])
        followed = {block["header"]["hash"] for block in branches[0]}
        killed_blocks = [
            (height, len(block["transactions"] or []),
             "followed" if block["header"]["hash"] in followed else "left")
            for height, prefix in proposals_killed
            for block in victim.blocks_at(height) if block["header"]["hash"].startswith(prefix)]
        print(f"followed branch: {len(branches[0])} blocks, {with_items} carry transactions, "
              f"{len(carried)} transactions; the blocks the victim was killed after, as it "
              f"stores them (height, transactions, branch): {killed_blocks}", flush=True)
        self.assertGreater(len(carried), RATE_PER_NODE * VOTERS)
        self.assertTrue(any(count and branch == "left" for _, count, branch in killed_blocks),
                        "no block with transactions that the victim was killed after was left: "
                        "the kills missed the case under test")
        on_branch = set(carried)
        for submitter in submitters[:-1]:
            with self.subTest(accepted_by=submitter.node.name):
                missing = [tx for tx in submitter.accepted if tx not in on_branch]
                self.assertEqual(missing, [], f"{len(missing)} accepted transactions not carried")


if __name__ == "__main__":
    unittest.main()
