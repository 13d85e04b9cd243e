"""One session sends 32 sealed votes of throw-away keys whose number "0"
sorts before every honest number (enough to take every proposer place of a
round), then a vote of its own key. The node records the session's own
vote only; past the round that the votes of that block's round choose, both
honest voters still propose and no block carries the throw-away votes."""

import os
import time
import unittest

from ecdsa import SECP256k1, SigningKey

import wire
from harness import (BLOCK_TIME, Network, RawPeer, every_block, heights_holding, item_hashes,
                     proposers_between, start_voters, wait_all, wait_joined, wait_until)

GENESIS_LEAD = 8
# The most proposers a round has: votes that sort first take every place.
FOREIGN_VOTES = 32
# The session's own vote holds the highest number a vote may carry, after
# every number an honest voter draws: its key takes the last place of one
# round, and the honest voters keep theirs.
OWN_NUMBER = "f" * 64
# Heights from the block that records the session's own vote: the votes of
# its round choose the proposers five rounds later (rounds of two honest
# voters, up to the end of the recording round: at most 10 heights), then
# that round (three places) and one more round of two.
CHOSEN_ROUND_BY = 11
GO_ON = CHOSEN_ROUND_BY + 5


class ForeignVotesTest(unittest.TestCase):
    def test_votes_of_other_keys_from_one_session_take_no_proposer_place(self):
        with Network("votes") as net:
            nodes = start_voters(net, 2, BLOCK_TIME, GENESIS_LEAD)
            wait_all(nodes, 3, timeout=GENESIS_LEAD + 40)
            wait_joined(nodes)
            target = nodes[0]
            now = int(time.time())
            foreign = [wire.sealed_vote(SigningKey.generate(curve=SECP256k1), "0", os.urandom(32).hex(), now)
                       for _ in range(FOREIGN_VOTES)]
            peer = RawPeer(target, named_by_key=True)
            try:
                own_hash, own = wire.sealed_vote(peer.key, OWN_NUMBER, os.urandom(32).hex(), now)
                for _, encoded in foreign:
                    peer.send_vote(encoded)
                # Sent last on the same session: once it is recorded, the
                # others were taken or refused.
                peer.send_vote(own)
                own_hex = "0x" + own_hash.hex()
                recorded_at = wait_until(lambda: heights_holding(target, "votes", own_hex), 20,
                                         "the session's own vote to be recorded", interval=0.5)[0]
                goal = recorded_at + GO_ON
                wait_all(nodes, goal, timeout=GO_ON * BLOCK_TIME + 20)
            finally:
                peer.close()

            self.assertEqual(proposers_between(target, recorded_at + CHOSEN_ROUND_BY, goal),
                             {node.public_key for node in nodes}, "proposers past the chosen round")
            foreign_hex = {"0x" + vote_hash.hex() for vote_hash, _ in foreign}
            for node in nodes:
                carried = foreign_hex & set(item_hashes(every_block(node, goal), "votes"))
                self.assertEqual(carried, set(), f"throw-away votes recorded on {node.name}")


if __name__ == "__main__":
    unittest.main()
