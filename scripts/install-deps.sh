#!/usr/bin/env bash
# Installs the Debian 12 packages that Tessivora's build, tests, benchmarks
# and fuzzers need, and only those that are missing. Safe to run repeatedly:
# when everything is present it returns at once without touching apt.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build make pkg-config
  protobuf-compiler libprotobuf-dev
  libboost-dev libboost-program-options-dev libboost-filesystem-dev
  libboost-system-dev libboost-fiber-dev libboost-context-dev
  libleveldb-dev libjsoncpp-dev libgoogle-glog-dev libsecp256k1-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  python3 python3-ecdsa python3-protobuf
  curl procps faketime strace
  nftables iproute2 vde-switch vde-wirefilter
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
