// FetcherSettings: the durations the block fetcher waits, handed to it at
// construction. The defaults are the node's; tests shorten them so that a
// synchronisation runs its whole course in milliseconds.
//
// A serving peer sends one block per servePause, so blockGap and
// streamLinger span several of them; while a synchronisation runs, the
// watch thread enforces the other waits to within one watchPoll. A plain
// value: copy it freely.
#pragma once

#include <chrono>

namespace dev {
namespace node {

struct FetcherSettings {
  // The countdown between the first useful answer and the second request.
  std::chrono::milliseconds countdown{1000};
  // A synchronisation whose first request got no useful answer by then
  // ends: peers answer a position request at once, so 3 s is ample.
  std::chrono::milliseconds answerWait{3000};
  // How long a node that is behind after its start waits for any peer to
  // answer before it resumes alone: time for its discovery to find a peer
  // and dial it (a few seconds on a network) with room to spare. A network
  // whose nodes all restart resumes after this wait.
  std::chrono::milliseconds peerWait{10000};
  // While no peer has answered, the position request is sent again this
  // often (peers connected meanwhile then hear it).
  std::chrono::milliseconds askInterval{1000};
  // A peer that holds the block request's header sends its first block at
  // once; none by then means it lacks that block.
  std::chrono::milliseconds firstBlockWait{2000};
  // A synchronisation ends when no stored block from the followed peer has
  // come for this long: a serving peer sends one every servePause.
  std::chrono::milliseconds blockGap{3000};
  // Missing parents wait this long after a synchronisation: a peer that
  // keeps sending orphans leaves the node in step for at least this long
  // between synchronisations (several slots, so it proposes and votes).
  std::chrono::milliseconds retryPause{5000};
  // Once the reported index is reached, the synchronisation still takes
  // what the followed peer sends until it has stored nothing for this
  // long (five serving pauses): its chain grew while it was serving.
  std::chrono::milliseconds streamLinger{500};
  // The deadline of one synchronisation's fetch, from the first block it
  // stored: four block gaps. A walk back's empty waits before do not count,
  // so they do not cut the fetch short. No peer can hold the node longer
  // with blocks; one that ended while it still stored blocks (a long
  // catch-up) is followed at once by the next.
  std::chrono::milliseconds syncDeadline{12000};
  // The hard bound of one synchronisation, from its first useful answer,
  // whatever came (eight block gaps: a walk back of several empty waits and
  // a fetch of a deadline fit). A walk back it cut short goes on in the next.
  std::chrono::milliseconds syncBound{24000};
  // A peer that showed a longer chain and did not serve it is passed over
  // this long: its blocks without parent start no synchronisation and its
  // answers come after every other peer's. Two minutes: such a peer then
  // costs one synchronisation of about 5 s (a countdown and at most two
  // first-block waits) in 120 s, so a voter loses about one slot in twenty
  // five to it.
  std::chrono::milliseconds passOver{120000};
  // One peer's blocks without parent start a synchronisation at most this
  // often (eight slots of one second: the node proposes and votes between).
  std::chrono::milliseconds orphanPause{8000};
  // Blocks without parent that no known proposer signed start a
  // synchronisation at most this often, from whatever peers they come: a
  // peer without a voter key signs only such blocks, and node ids cost it
  // nothing. As long as a pass-over, so that a silent peer costs the same
  // under any number of ids. An honest peer's block is signed by a proposer
  // the node knows unless the node's branch lags by rounds whose votes
  // chose others; such a node still joins, a little later.
  std::chrono::milliseconds strangerPause{120000};
  // How often the watch thread looks at the synchronisation's progress
  // while one runs; idle, it sleeps until the engine's wake.
  std::chrono::milliseconds watchPoll{100};
  // The pause between two blocks sent to a requesting peer (ten a second).
  std::chrono::milliseconds servePause{100};
};

}  // namespace node
}  // namespace dev
