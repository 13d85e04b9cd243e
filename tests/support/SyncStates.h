// Drives a synchronisation status to a wanted state through its own
// transitions, as the engine and the block fetcher would (tests only).
#pragma once

#include "core/SyncStatus.h"

namespace dev {
namespace test {

inline void driveTo(core::SyncStatus& status, core::SyncState wanted) {
  using core::SyncState;
  // Any state is at most two transitions from any other.
  for (int step = 0; step < 3 && status.load() != wanted; ++step) {
    switch (status.load()) {
      case SyncState::InStep:
        if (wanted == SyncState::Behind)
          status.fallBehind();
        else
          status.beginSynchronising();
        break;
      case SyncState::Behind:
        if (wanted == SyncState::InStep)
          status.returnToStep();
        else
          status.beginSynchronising();
        break;
      case SyncState::Synchronising:
        status.endSynchronising();
        break;
    }
  }
}

}  // namespace test
}  // namespace dev
