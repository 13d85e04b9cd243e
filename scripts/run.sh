#!/usr/bin/env bash
# `make run`: a one-node chain on this machine, with JSON-RPC on.
#
# Prepares the data directory (RUN_DIR, default devnet/run in the project):
# the node key (made by the first run, kept by later ones) and, on the first
# run, one vote of that key and a genesis file starting now. Later runs keep
# the key, the genesis file and the database, so the node continues its
# chain; FRESH=1 starts a new chain instead (new genesis file, the databases
# of earlier chains removed, the key kept).
#
# The query examples are printed once the node accepts connections on its
# JSON-RPC port; a node that fails to start leaves only its own lines.
# Ctrl-C (or SIGTERM to this script) stops the node.
#
# Environment: RUN_DIR, TCP_PORT (default 30303, TCP and UDP), HTTP_PORT
# (default 8545), BLOCK_TIME (seconds, default 3; sets a new chain's
# "blockTime"), FRESH (1: a new chain), TESSIVORA (the binary).
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${TESSIVORA:-build/tessivora}
dir=${RUN_DIR:-devnet/run}
tcp_port=${TCP_PORT:-30303}
http_port=${HTTP_PORT:-8545}
block_time=${BLOCK_TIME:-3}
fresh=${FRESH:-0}

fail() {
  echo "run.sh: $*" >&2
  exit 1
}

# A whole number from low to high; at most 9 digits, so bash compares it safely.
in_range() {
  [[ $1 =~ ^[0-9]{1,9}$ ]] && ((10#$1 >= $2 && 10#$1 <= $3))
}

[[ -x $bin ]] || fail "$bin not found; run 'make build' first"
in_range "$tcp_port" 1 65535 || fail "TCP_PORT must be a port from 1 to 65535, not '$tcp_port'"
in_range "$http_port" 1 65535 || fail "HTTP_PORT must be a port from 1 to 65535, not '$http_port'"
in_range "$block_time" 1 999999999 || fail "BLOCK_TIME must be a whole number of seconds from 1, not '$block_time'"
[[ $fresh == 0 || $fresh == 1 ]] || fail "FRESH must be 0 or 1, not '$fresh'"
block_time=$((10#$block_time))

# Whether something accepts connections on the JSON-RPC port.
rpc_listens() {
  (exec 3<>"/dev/tcp/127.0.0.1/$http_port") 2>/dev/null
}
# Another program there would answer the polling below in the node's stead.
rpc_listens && fail "HTTP_PORT $http_port is in use by another program"

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
genesis=$dir/genesis.json

# A new chain on the first run, when asked, or when the key that voted in
# the kept genesis file is gone (its chain could not go on without it).
if [[ $fresh == 1 || ! -f $genesis || ! -f $dir/keystore/private_key.pem ]]; then
  # The vote (made with the kept key); the address line is not needed here.
  errors=$(mktemp)
  if ! printed=$("$bin" --genVote --dataDir "$dir" 2>"$errors"); then
    cat "$errors" >&2
    rm -f "$errors"
    exit 1
  fi
  rm -f "$errors"
  vote=$(printf '%s\n' "$printed" | sed '/^enode:/d')

  # Databases of earlier chains: directories named by 8 hex digits.
  find "$dir" -mindepth 1 -maxdepth 1 -type d -regextype posix-egrep -regex '.*/[0-9a-f]{8}' \
    -exec rm -rf {} +

  cat > "$genesis" <<EOF
{
  "config": { "chainId": 1, "blockTime": $block_time },
  "timestamp": "$(printf '0x%x' "$(date +%s)")",
  "extraData": "0x$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')",
  "parentHash": "0x0000000000000000000000000000000000000000000000000000000000000000",
  "allocVotes": $vote,
  "bootNodes": []
}
EOF
  chain="a new chain"
else
  kept=$(sed -n 's/.*"blockTime": *\([0-9]*\).*/\1/p' "$genesis" | head -n 1)
  if [[ -n ${BLOCK_TIME:-} && $kept != "$block_time" ]]; then
    echo "run.sh: the kept chain has a block every ${kept:-?} s; FRESH=1 starts one with BLOCK_TIME" >&2
  fi
  block_time=${kept:-?}
  chain="the chain kept from earlier runs (FRESH=1 starts a new one)"
fi

"$bin" --dataDir "$dir" --tcpPort "$tcp_port" --udpPort "$tcp_port" --http --httpPort "$http_port" &
node=$!
# A background command of a script ignores SIGINT: Ctrl-C reaches the node
# through this trap.
trap 'kill -TERM "$node" 2>/dev/null || true' INT TERM HUP

until rpc_listens; do
  if ! kill -0 "$node" 2>/dev/null; then
    status=0
    wait "$node" || status=$?
    exit "$status"
  fi
  sleep 0.2
done

cat <<EOF
Tessivora: one node, data directory $dir, $chain
  TCP/UDP port $tcp_port, JSON-RPC on http://127.0.0.1:$http_port/, a block every $block_time s.

Query it from another terminal, for example:
  curl -s -H 'Content-Type: application/json' -d '{"jsonrpc":"2.0","method":"kyt_syncing","params":[],"id":1}' http://127.0.0.1:$http_port/
  curl -s -H 'Content-Type: application/json' -d '{"jsonrpc":"2.0","method":"kyt_getBlocksByHeight","params":[2],"id":2}' http://127.0.0.1:$http_port/
  curl -s -H 'Content-Type: application/json' -d '{"jsonrpc":"2.0","method":"kyt_sendTransaction","params":{"data":"0xabcdef"},"id":3}' http://127.0.0.1:$http_port/
  curl -s -H 'Content-Type: application/json' -d '{"jsonrpc":"2.0","method":"net_listening","params":[],"id":4}' http://127.0.0.1:$http_port/

Stop it with Ctrl-C.
EOF

# Until the node ends; a trapped signal interrupts the wait, so wait again.
while :; do
  status=0
  wait "$node" || status=$?
  kill -0 "$node" 2>/dev/null || exit "$status"
done
