"""JSON-RPC clients that ask for a large block and never read the answer:
the answers the node holds stay within its budget and are given back once
the clients have gone, and an honest client is answered, also when such
clients hold every connection the node allows.

One node and a genesis voter whose key a raw peer holds; that vote's number
sorts first, so the raw voter proposes height 6 on the node's block at 5,
a block with a long extra text (its JSON answer about 8 MB)."""

import json
import socket
import time
import unittest

from harness import (dump_logs_on_failure, resident_bytes, scaled, start_with_large_block,
                     wait_until)

GENESIS_LEAD = 5
LARGE_HEIGHT = 6
EXTRA_BYTES = 8 << 20
# Clients that do not read: without a bound the node would hold all their
# answers, over 500 MB.
STALLED = 60
# The node's budget for answers on their way (HttpSettings::answerBudget)
# and room for the rest of its growth meanwhile: the answer waiting for the
# memory of one that gave way, that memory, the copies of the block each
# request makes (its stored bytes, its decoded form, the answer in the
# making).
ANSWER_BUDGET = 256 << 20
GROWTH_ROOM = 96 << 20
# What the node may keep of that growth once the clients have gone.
KEPT_AFTER = 64 << 20
# A descriptor limit that leaves the JSON-RPC server its floor of 16
# connections.
FEW_FILES = 256
# An answer on its way this long gives way (HttpSettings::answerDrain),
# with room; a stalled answer would hold its connection for the write
# timeout of 10 s.
DRAIN = 1.5
HONEST_WAIT = DRAIN + 3
# Time for the node to take in every stalled connection, each refused or
# answered in turn.
INTAKE_WAIT = 30


def stalled_client(node, request):
    """A connection that sends the request and reads nothing; its receive
    buffer small, so that the answer stays on its way in the node."""
    client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    client.settimeout(scaled(10))
    client.connect((node.rpc_address, node.http_port))
    client.sendall(request)
    return client


def answered(node, method, params=None):
    """Whether the node answers the call now (a refusal or a closed
    connection is no answer)."""
    try:
        node.rpc(method, params, timeout=5)
        return True
    except OSError:  # urllib's HTTP errors and resets among them
        return False


def accept_queue(port):
    """How many connections to the node's listening TCP `port` wait to be
    taken in (the listening socket's queue, from /proc/net/tcp)."""
    with open("/proc/net/tcp") as table:
        for line in table.read().splitlines()[1:]:
            fields = line.split()
            listening = fields[3] == "0A"
            if listening and int(fields[1].split(":")[1], 16) == port:
                return int(fields[4].split(":")[1], 16)
    raise AssertionError(f"nothing listens on TCP port {port}")


def http_request(body):
    return (f"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode() + body


class RpcAnswersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        header, _ = start_with_large_block(cls, "answers", LARGE_HEIGHT, "x" * EXTRA_BYTES,
                                           lead=GENESIS_LEAD)
        cls.large_hash = header["hash"]
        body = json.dumps({"jsonrpc": "2.0", "method": "kyt_getBlockByHash",
                           "params": [header["hash"]], "id": 1}).encode()
        cls.request = http_request(body)

    def stall(self, count):
        clients = []
        for _ in range(count):
            try:
                clients.append(stalled_client(self.node, self.request))
            except OSError:  # refused at the cap: it holds nothing
                pass
        self.addCleanup(lambda: [client.close() for client in clients])
        return clients

    @dump_logs_on_failure
    def test_answers_not_read_stay_within_the_budget(self):
        node = self.node
        before = resident_bytes(node.pid())
        stalled = self.stall(STALLED)
        # Requests are answered in turn: one answered after them shows that
        # every answer before it was made.
        started = time.monotonic()
        node.rpc("kyt_syncing", timeout=20)
        grown = resident_bytes(node.pid()) - before
        print(f"stalled answers: the node grew by {grown >> 20} MiB; an honest answer after "
              f"{time.monotonic() - started:.2f} s", flush=True)
        self.assertLess(grown, ANSWER_BUDGET + GROWTH_ROOM)
        # A further large answer is refused while those before it are
        # fresh, and is made and read once they have been on their way past
        # the drain bound.
        wait_until(lambda: answered(node, "kyt_getBlockByHash", [self.large_hash]), HONEST_WAIT,
                   "a large answer for a client that reads", interval=0.2)
        self.assertLess(resident_bytes(node.pid()) - before, ANSWER_BUDGET + GROWTH_ROOM)
        # Once the clients are gone, the memory their answers took is given
        # back (at the server's next sweep, within a second).
        for client in stalled:
            client.close()
        wait_until(lambda: resident_bytes(node.pid()) - before < KEPT_AFTER, 5,
                   f"the node back within {KEPT_AFTER >> 20} MiB of its size before", interval=0.2)

    @dump_logs_on_failure
    def test_clients_that_do_not_read_cannot_lock_out_an_honest_one(self):
        node = self.node
        node.kill()
        node.open_files = FEW_FILES
        node.start().wait_rpc()
        self.stall(STALLED)
        # The server takes connections in as they came, one large answer at
        # a time: a newcomer waits for those queued before it to have their
        # turn, refused or answered (about 0.15 s each on two loaded cores).
        started = time.monotonic()
        wait_until(lambda: accept_queue(node.http_port) == 0, INTAKE_WAIT,
                   "the node to take in the stalled connections", interval=0.05)
        intake = time.monotonic() - started
        # Once the stalled answers have been on their way past the drain
        # bound, each newcomer takes the place of one of them.
        started = time.monotonic()
        wait_until(lambda: answered(node, "net_listening"), HONEST_WAIT, "an honest answer",
                   interval=0.2)
        first = time.monotonic() - started
        for _ in range(5):
            node.rpc("net_listening", timeout=5)
        print(f"locked out: stalled connections taken in after {intake:.2f} s, the first honest "
              f"answer {first:.2f} s later, then 5 more in "
              f"{time.monotonic() - started - first:.2f} s", flush=True)


if __name__ == "__main__":
    unittest.main()
