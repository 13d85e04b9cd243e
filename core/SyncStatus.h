// The node's synchronisation state, one value shared by pointer between the
// client, the consensus engine, the block fetcher and the RPC method
// "syncing".
//
// Its transitions are the only way to change it, each one compare-and-swap,
// so that two threads never undo each other's change:
//   InStep -> Behind          fallBehind: the consensus loop starts off step,
//                             or finds its clock moved by more than a slot
//   Behind -> InStep          returnToStep: the engine, once the peers were asked
//   InStep | Behind -> Synchronising   beginSynchronising: the block fetcher
//   Synchronising -> Behind   endSynchronising: the block fetcher, at its end
// Each transition that happens signals the wake given to wakeOnChange (the
// consensus engine's), so the loop and the block fetcher sleep until the
// status changes instead of polling it. Any thread may read and change it.
// Neither copyable nor movable.
#pragma once

#include <atomic>

#include "core/Wake.h"

namespace dev {
namespace core {

enum class SyncState : int {
  InStep = 0,         // proposes, votes and passes blocks on
  Behind = 1,         // at start-up or after a synchronisation, until back in step
  Synchronising = 2,  // the block fetcher is catching up with peers
};

class SyncStatus {
 public:
  explicit SyncStatus(SyncState initial = SyncState::InStep) : state(initial) {}
  SyncStatus(const SyncStatus&) = delete;
  SyncStatus& operator=(const SyncStatus&) = delete;

  SyncState load() const { return state.load(); }
  bool inStep() const { return load() == SyncState::InStep; }
  // The value the RPC method "syncing" reports.
  int code() const { return static_cast<int>(load()); }

  // Each returns whether the transition happened now.
  bool fallBehind() { return swap(SyncState::InStep, SyncState::Behind); }
  bool returnToStep() { return swap(SyncState::Behind, SyncState::InStep); }
  bool beginSynchronising() {
    return swap(SyncState::InStep, SyncState::Synchronising) ||
           swap(SyncState::Behind, SyncState::Synchronising);
  }
  bool endSynchronising() { return swap(SyncState::Synchronising, SyncState::Behind); }

  // Every transition from now on signals `wake` (null: none); it must
  // outlive the status's use.
  void wakeOnChange(Wake* wake) { listener.store(wake); }

 private:
  bool swap(SyncState from, SyncState to) {
    if (!state.compare_exchange_strong(from, to)) return false;
    if (Wake* wake = listener.load()) wake->signal();
    return true;
  }

  std::atomic<SyncState> state;
  std::atomic<Wake*> listener{nullptr};
};

}  // namespace core
}  // namespace dev
