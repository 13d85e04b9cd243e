#!/usr/bin/env bash
# `make run`: a one-node chain on this machine, with JSON-RPC on.
#
# Prepares the data directory (RUN_DIR, default devnet/run in the project):
# the node key (made by the first run, kept by later ones), one vote of that
# key, and a fresh genesis file starting now. A single node cannot resume an
# old chain on its own (a node that is not in step catches up from peers), so
# every run starts a new chain and removes the databases of earlier ones.
#
# Environment: RUN_DIR, TCP_PORT (default 30303, TCP and UDP), HTTP_PORT
# (default 8545), BLOCK_TIME (seconds, default 3), TESSIVORA (the binary).
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${TESSIVORA:-build/tessivora}
dir=${RUN_DIR:-devnet/run}
tcp_port=${TCP_PORT:-30303}
http_port=${HTTP_PORT:-8545}
block_time=${BLOCK_TIME:-3}

if [[ ! -x $bin ]]; then
  echo "run.sh: $bin not found; run 'make build' first" >&2
  exit 1
fi
for value in "$tcp_port" "$http_port" "$block_time"; do
  [[ $value =~ ^[0-9]+$ ]] || { echo "run.sh: not a number: $value" >&2; exit 1; }
done

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

# The vote (made with the kept key); the address line is not needed here.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
if ! printed=$("$bin" --genVote --dataDir "$dir" 2>"$errors"); then
  cat "$errors" >&2
  exit 1
fi
rm -f "$errors"
vote=$(printf '%s\n' "$printed" | sed '/^enode:/d')

# Databases of earlier chains: directories named by 8 hex digits.
find "$dir" -mindepth 1 -maxdepth 1 -type d -regextype posix-egrep -regex '.*/[0-9a-f]{8}' \
  -exec rm -rf {} +

cat > "$dir/genesis.json" <<EOF
{
  "config": { "chainId": 1, "blockTime": $block_time },
  "timestamp": "$(printf '0x%x' "$(date +%s)")",
  "extraData": "0x$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')",
  "parentHash": "0x0000000000000000000000000000000000000000000000000000000000000000",
  "allocVotes": $vote,
  "bootNodes": []
}
EOF

cat <<EOF
Tessivora: one node, data directory $dir
  TCP/UDP port $tcp_port, JSON-RPC on http://127.0.0.1:$http_port/, a block every $block_time s.

Query it from another terminal, for example:
  curl -s -H 'Content-Type: application/json' -d '{"jsonrpc":"2.0","method":"kyt_syncing","params":[],"id":1}' http://127.0.0.1:$http_port/
  curl -s -H 'Content-Type: application/json' -d '{"jsonrpc":"2.0","method":"kyt_getBlocksByHeight","params":[2],"id":2}' http://127.0.0.1:$http_port/
  curl -s -H 'Content-Type: application/json' -d '{"jsonrpc":"2.0","method":"kyt_sendTransaction","params":{"data":"0xabcdef"},"id":3}' http://127.0.0.1:$http_port/
  curl -s -H 'Content-Type: application/json' -d '{"jsonrpc":"2.0","method":"net_listening","params":[],"id":4}' http://127.0.0.1:$http_port/

Stop it with Ctrl-C.
EOF

exec "$bin" --dataDir "$dir" --tcpPort "$tcp_port" --udpPort "$tcp_port" --http --httpPort "$http_port"
