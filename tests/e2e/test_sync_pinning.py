"""A peer on a raw socket tries to hold a voter in "syncing". It holds the key
of a genesis voter whose node never runs, so that its blocks may start a
synchronisation as often as any voter's. It sends blocks whose parent is
missing, answers the position request with a ledger index that cannot be
true (and later with one that may be), and sends a sealed but unusable
synchronisation block every 2 s. The voter leaves "syncing"
within a bounded time each time and goes on proposing and voting."""

import time
import unittest

import wire
from harness import (BLOCK_TIME, HeldVoter, Network, RawPeer, StatusRecorder, scaled,
                     start_voters, wait_all, wait_until)

GENESIS_LEAD = 8
ATTACK_SECONDS = 40
JUNK_PERIOD = 2
# The longest a synchronisation of this attack may hold the node: an answer
# wait or a countdown and a first-block wait (about 3 s each), with room
# for a loaded machine.
LONGEST_SYNCING = 10
# Log lines the node may write during the attack (it logs each junk block
# and each synchronisation it begins and ends).
LOG_LINE_LIMIT = 2000


class SyncPinningTest(unittest.TestCase):
    def test_a_peer_cannot_hold_a_voter_synchronising(self):
        with Network("pinning") as net:
            held = HeldVoter("f0")
            target, other = start_voters(net, 2, BLOCK_TIME, GENESIS_LEAD, held_voters=[held])
            wait_all([target, other], 6, timeout=GENESIS_LEAD + 40)
            attacker = RawPeer(target, key=held.key)
            log_start = len(target.log_text())
            attacked_at = other.height()
            try:
                with StatusRecorder(target, interval=0.1) as recorder:
                    attacker.send_orphan()
                    target.wait_log("进入同步状态", timeout=10, start=log_start)
                    attacker.answer_position(10 ** 12)
                    end = time.monotonic() + scaled(ATTACK_SECONDS)
                    rounds = 0
                    while time.monotonic() < end:
                        rounds += 1
                        # Junk, and every other time a new orphan answered
                        # with an index that may be true.
                        attacker.send(wire.sync_block_message(attacker.enode, attacker.orphan()))
                        if rounds % 2 == 0:
                            attacker.send_orphan()
                            time.sleep(0.2)
                            attacker.answer_position(attacker.slot())
                        time.sleep(JUNK_PERIOD)
                    wait_until(lambda: recorder.states[-1:] == ["synced"], 20,
                               "the target to be synced after the attack")
            finally:
                attacker.close()
            attack_log = target.log_text()[log_start:]
            self.assertGreater(attack_log.count("进入同步状态"), 1, "the attack began synchronisations")
            self.assertLess(recorder.longest("syncing"), scaled(LONGEST_SYNCING), recorder.samples)
            self.assertLess(len(attack_log.splitlines()), LOG_LINE_LIMIT)

            # It went on proposing and voting while under attack.
            top = other.height()
            own, votes = 0, 0
            for height in range(attacked_at + 1, top + 1):
                for block in other.blocks_at(height):
                    own += block["header"]["proposerPubKey"] == target.public_key
                    votes += sum(vote["publicKey"] == target.public_key for vote in block["votes"] or [])
            self.assertGreaterEqual(own, 3, "blocks of the target during the attack")
            self.assertGreaterEqual(votes, 3, "votes of the target during the attack")
            wait_all([target, other], top + 2, timeout=20)
            for height in range(2, top + 1):
                self.assertEqual(target.hashes_at(height), other.hashes_at(height), f"height {height}")


if __name__ == "__main__":
    unittest.main()
