#!/usr/bin/env bash
# Builds the libFuzzer targets in the sanitizer tree (build-asan, clang-14,
# configured as `make build-asan` does) and runs each one for the given
# number of seconds, side by side, starting from a copy of its committed
# seed corpus (fuzz/corpus/<target>/), so runs add no files to the tree.
# Crashing inputs are kept in build-asan/fuzz-artifacts/.
# Exits nonzero when a target fails to build or finds a crash.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:?usage: scripts/fuzz.sh <seconds>}
jobs=${FUZZ_BUILD_JOBS:-$(nproc)}

# The whole tree is compiled with coverage and the sanitizers, so faults in
# the libraries under test are caught, not only in the fuzz drivers.
make -s build-asan/build.ninja >/dev/null

targets=()
for source in fuzz/fuzz_*.cpp; do
  targets+=("$(basename "$source" .cpp)")
done
cmake --build build-asan -j "$jobs" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$root/build-asan/fuzz-artifacts"
mkdir -p "$artifacts"

# The targets run side by side, at most one per core; each one's output is
# printed whole when all have ended, so the log stays readable.
parallel=${FUZZ_RUN_JOBS:-$(nproc)}
run_target() {
  local target=$1 corpus="$work/$1"
  mkdir -p "$corpus"
  if [[ -d "fuzz/corpus/$target" ]]; then cp -R "fuzz/corpus/$target/." "$corpus/"; fi
  local options=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/$target-")
  if [[ -f "fuzz/$target.dict" ]]; then options+=(-dict="$root/fuzz/$target.dict"); fi
  local rc=0
  "$root/build-asan/fuzz/$target" "${options[@]}" "$corpus" >"$work/$target.log" 2>&1 || rc=$?
  echo "$rc" >"$work/$target.rc"
}

for target in "${targets[@]}"; do
  while (( $(jobs -rp | wc -l) >= parallel )); do wait -n || true; done
  run_target "$target" &
done
wait

status=0
for target in "${targets[@]}"; do
  echo "== $target: ${seconds}s"
  if [[ "$(cat "$work/$target.rc" 2>/dev/null)" == 0 ]]; then
    tail -n 20 "$work/$target.log"
  else
    cat "$work/$target.log"
    echo "== $target FAILED; the crashing input is in $artifacts"
    status=1
  fi
done
exit $status
