#!/usr/bin/env bash
# Installs what building the gateway and the demo daemon needs, builds both, starts the
# demo daemon when no daemon answers at the endpoint, and runs the gateway on this
# terminal's standard input and output.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh run >&2

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target kavra-mcp kavra-demo-daemon >&2

port=${KAVRA_DAEMON_PORT:-59666}
if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  "$build/src/demo_daemon/kavra-demo-daemon" --port "$port" &
  demo=$!
  trap 'kill $demo 2>/dev/null' EXIT
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
  echo "demo daemon started on 127.0.0.1:$port" >&2
fi

echo "kavra-mcp is reading JSON-RPC lines on standard input (Ctrl-D ends it)" >&2
KAVRA_DAEMON_PORT=$port "$build/src/gateway/kavra-mcp" "$@"
