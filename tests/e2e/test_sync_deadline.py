"""Peers on raw sockets, no voters, try to hold voters synchronising: each
sends blocks whose parent is missing and answers every position request
with the next slot's index. A pinning peer then streams synchronisation
blocks that name the genesis block's hash at rising indices; a silent peer
serves nothing. Every attacked voter is in step again within the
synchronisation deadline each time, the chain keeps growing, the honest
voters agree, and a voter with four silent peers that take new node ids
again and again keeps proposing."""

import time
import unittest

from harness import (BLOCK_TIME, Network, StatusRecorder, SyncAttacker, scaled, start_boot_first,
                     start_voters, wait_all, wait_same_chain)

GENESIS_LEAD = 8
ATTACK_SECONDS = 40
# The silent peers' attack lasts less than a pass-over or a stranger pause
# (120 s each) after the
# synchronisation it costs: about 55 slots of the voter's against it.
SILENT_SECONDS = 110
# A silent peer takes a new node id this often: a limit kept per id then
# holds nothing.
NEW_ID_EVERY = 6
# The synchronisation deadline (FetcherSettings::syncDeadline, from the
# first answer, which comes at once) and room for a loaded machine.
LONGEST_SYNCING = 12 + 3
# Heights the chain grows by at least during the attack (one a slot when
# every voter is in step, less the empty slots).
GROWTH = ATTACK_SECONDS // (2 * BLOCK_TIME)


def attack(voters, targets, junk, sessions=1, seconds=None, new_id_every=None):
    """Runs the attack on the targets for `seconds` (ATTACK_SECONDS
    scaled by default), every attacker
    connected throughout; returns (the status recorders of the targets, the
    honest height before, after)."""
    attackers = [SyncAttacker(target, 65001 + i, junk, new_id_every=new_id_every)
                 for i, target in enumerate(t for t in targets for _ in range(sessions))]
    recorders = [StatusRecorder(target, interval=0.1) for target in targets]
    before = max(voter.height() for voter in voters)
    for recorder in recorders:
        recorder.__enter__()
    try:
        for attacker in attackers:
            attacker.__enter__()
        try:
            end = time.monotonic() + (seconds or scaled(ATTACK_SECONDS))
            while time.monotonic() < end:
                for voter in voters:
                    voter._alive_or_fail()
                time.sleep(0.5)
        finally:
            for attacker in attackers:
                attacker.__exit__(None, None, None)
    finally:
        for recorder in recorders:
            recorder.__exit__(None, None, None)
    dropped = [attacker.peer.enode for attacker in attackers if attacker.hung_up]
    assert not dropped, f"the node hung up on {dropped}"
    return recorders, before, min(voter.height() for voter in voters)


class SyncDeadlineTest(unittest.TestCase):
    def check_pinning(self, attacked):
        with Network("deadline") as net:
            # A fourth genesis voter never starts: its slots stay empty, so
            # the ledger index stays below the slot, as on any chain with
            # an empty slot, and no index a peer may claim is ever reached.
            voters = [net.add_node(f"node{i}") for i in range(1, 5)]
            for voter in voters:
                voter.gen_vote()
            net.write_genesis(voters, BLOCK_TIME, GENESIS_LEAD, boot_nodes=voters[:1])
            voters = voters[:3]
            start_boot_first(voters)
            wait_all(voters, 6, timeout=GENESIS_LEAD + 40)
            targets = voters[:attacked]
            marks = [len(target.log_text()) for target in targets]
            recorders, before, after = attack(voters, targets, junk=True)
            for target, mark, recorder in zip(targets, marks, recorders):
                self.assertIn("进入同步状态", target.log_text()[mark:], f"{target.name} was attacked")
                self.assertLess(recorder.longest("syncing"), scaled(LONGEST_SYNCING),
                                f"{target.name}: {recorder.samples}")
            self.assertGreaterEqual(after - before, GROWTH, "the chain grew under attack")
            wait_all(voters, after + 2, timeout=scaled(20))
            top = min(voter.height() for voter in voters)
            wait_same_chain(voters, top, timeout=scaled(20))

    def test_a_pinning_peer_cannot_hold_one_voter_of_three(self):
        self.check_pinning(1)

    def test_pinning_peers_cannot_hold_every_voter(self):
        self.check_pinning(3)

    def test_a_voter_with_four_silent_peers_taking_new_ids_keeps_proposing(self):
        with Network("silent") as net:
            target, other = start_voters(net, 2, BLOCK_TIME, GENESIS_LEAD)
            wait_all([target, other], 4, timeout=GENESIS_LEAD + 40)
            mark = len(target.log_text())
            wall = time.time() - time.monotonic()
            (recorder,), before, after = attack([target, other], [target], junk=False, sessions=4,
                                                seconds=SILENT_SECONDS, new_id_every=NEW_ID_EVERY)
            self.assertIn("进入同步状态", target.log_text()[mark:], "the target was attacked")
            genesis_time = other.blocks_at(1)[0]["header"]["timestamp"]
            out_of_step = [wall + at for at, state in recorder.samples if state != "synced"]

            def out_of_step_in_slot(height):
                begins = genesis_time + (height - 1) * BLOCK_TIME
                return any(begins <= at < begins + BLOCK_TIME for at in out_of_step)

            # A height nobody filled while the target was out of step is
            # counted as one of its own slots, lost to the attack; one left
            # empty while it was in step is not the attack's (on a loaded
            # machine either voter may miss a slot).
            own, lost = 0, 0
            for height in range(before + 1, after + 1):
                proposers = [block["header"]["proposerPubKey"] for block in other.blocks_at(height)]
                own += target.public_key in proposers
                lost += not proposers and out_of_step_in_slot(height)
            print(f"{own} own blocks, {lost} empty heights while out of step", flush=True)
            self.assertGreaterEqual(own, 0.9 * (own + lost),
                                    f"{own} own blocks, {lost} empty heights while out of step")
            self.assertGreaterEqual(own, SILENT_SECONDS // (4 * BLOCK_TIME))


if __name__ == "__main__":
    unittest.main()
