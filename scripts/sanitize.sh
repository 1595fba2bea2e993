#!/usr/bin/env bash
# The whole test suite under AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer (unit tests, end-to-end cases, fuzz corpus replays, the MCP SDK client
# test), then one full MCP session against the demo daemon under valgrind memcheck.
#
#   scripts/sanitize.sh            both parts
#   scripts/sanitize.sh asan       the sanitizer build and its tests only
#   scripts/sanitize.sh memcheck   the valgrind session only
#
# Build directories: $ASAN_BUILD_DIR (default build-asan) and $MEMCHECK_BUILD_DIR
# (default build-asan/memcheck, a plain Debug build: valgrind cannot run sanitized
# programs). Any sanitizer report, leak or memcheck error fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

part=${1:-all}
asan_build=${ASAN_BUILD_DIR:-build-asan}
memcheck_build=${MEMCHECK_BUILD_DIR:-build-asan/memcheck}

# mimalloc replaces operator new and delete in kavra-mcp; sanitizers and valgrind see
# only the system allocator, so these builds leave mimalloc out (KAVRA_MIMALLOC=OFF).
# -Wno-maybe-uninitialized: with -fsanitize=address g++ 12 reports uninitialised
# variables that are not (a known false positive). -O1 -g1: the usual level for
# sanitizers, with line tables for the reports; it compiles faster than -O2 -g.
run_asan() {
  cmake -S . -B "$asan_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRA_SANITIZE=ON \
    -DKAVRA_MIMALLOC=OFF -DKAVRA_BENCH=OFF -DCMAKE_CXX_FLAGS=-Wno-maybe-uninitialized \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
  cmake --build "$asan_build"
  if [ -f tests/node/package-lock.json ] && [ ! -d tests/node/node_modules ]; then
    (cd tests/node && npm ci --no-audit --no-fund --loglevel=error)
  fi
  # Every child process (kavra-mcp started by the end-to-end runner, the demo daemon)
  # inherits these. Peak memory is not judged under sanitizers (E2E_NO_RSS_LIMIT).
  ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  E2E_NO_RSS_LIMIT=1 \
    ctest --test-dir "$asan_build" --output-on-failure -j 2 --timeout 600
}

# One session through every method, tool shape and resource shape, with errors of every
# kind in between, in both protocol eras, against the demo daemon.
SESSION=$(cat <<'EOF'
{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"memcheck","version":"1"}}}
{"jsonrpc":"2.0","method":"notifications/initialized"}
{"jsonrpc":"2.0","id":2,"method":"ping"}
{"jsonrpc":"2.0","id":3,"method":"tools/list"}
{"jsonrpc":"2.0","id":4,"method":"resources/list"}
{"jsonrpc":"2.0","id":5,"method":"resources/templates/list"}
{"jsonrpc":"2.0","id":6,"method":"prompts/list"}
{"jsonrpc":"2.0","id":7,"method":"prompts/get","params":{"name":"find_broll","arguments":{"query":"harbor at dawn"}}}
{"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"kavra_status"}}
{"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"kavra_list_workspaces","arguments":{}}}
{"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"kavra_get_active_workspace"}}
{"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"kavra_set_active_workspace","arguments":{"workspaceId":" ws-travel "}}}
{"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"kavra_set_active_workspace","arguments":{"workspaceId":"ws-harbor"}}}
{"jsonrpc":"2.0","id":13,"method":"tools/call","params":{"name":"kavra_get_library_context"}}
{"jsonrpc":"2.0","id":14,"method":"tools/call","params":{"name":"kavra_get_library_health"}}
{"jsonrpc":"2.0","id":15,"method":"tools/call","params":{"name":"kavra_list_sources"}}
{"jsonrpc":"2.0","id":16,"method":"tools/call","params":{"name":"kavra_search_videos","arguments":{"query":"harbor","limit":3,"searchSources":["transcript"," "]}}}
{"jsonrpc":"2.0","id":17,"method":"tools/call","params":{"name":"kavra_search_moments","arguments":{"query":"boats","scope":" spoken ","limit":80}}}
{"jsonrpc":"2.0","id":18,"method":"tools/call","params":{"name":"kavra_get_video","arguments":{"videoId":"vid-harbor-dawn"}}}
{"jsonrpc":"2.0","id":19,"method":"tools/call","params":{"name":"kavra_inspect_video","arguments":{"videoId":"vid-harbor-dawn","momentsLimit":2}}}
{"jsonrpc":"2.0","id":20,"method":"tools/call","params":{"name":"kavra_inspect_moment","arguments":{"videoId":"vid-harbor-dawn","startTime":1,"endTime":30.5}}}
{"jsonrpc":"2.0","id":21,"method":"tools/call","params":{"name":"kavra_get_video_transcript","arguments":{"videoId":"vid-marta-interview"}}}
{"jsonrpc":"2.0","id":22,"method":"tools/call","params":{"name":"kavra_get_video_moments","arguments":{"videoId":"vid-fish-market","limit":0,"offset":-3}}}
{"jsonrpc":"2.0","id":23,"method":"tools/call","params":{"name":"kavra_list_background_tasks"}}
{"jsonrpc":"2.0","id":24,"method":"tools/call","params":{"name":"kavra_propose_review_queue","arguments":{"title":" t ","description":"d","sourceQuery":"q","targetKind":"video","targetIds":["vid-harbor-dawn"]}}}
{"jsonrpc":"2.0","id":25,"method":"tools/call","params":{"name":"kavra_propose_selects","arguments":{"title":"t","description":"d","sourceQuery":"q","payload":{"items":[1,2]}}}}
{"jsonrpc":"2.0","id":26,"method":"tools/call","params":{"name":"kavra_propose_sequence","arguments":{"title":"t","description":"d","sourceQuery":"q","kind":"rough","payload":{}}}}
{"jsonrpc":"2.0","id":27,"method":"tools/call","params":{"name":"kavra_propose_export","arguments":{"title":"t","description":"d","sourceQuery":"q","kind":"edl","payload":{}}}}
{"jsonrpc":"2.0","id":28,"method":"tools/call","params":{"name":"kavra_propose_previs_analysis","arguments":{"title":"t","description":"d","sourceQuery":"q","payload":{}}}}
{"jsonrpc":"2.0","id":29,"method":"tools/call","params":{"name":"kavra_list_help_topics"}}
{"jsonrpc":"2.0","id":30,"method":"tools/call","params":{"name":"kavra_get_help_topic","arguments":{"topicId":" faces "}}}
{"jsonrpc":"2.0","id":31,"method":"tools/call","params":{"name":"kavra_get_help_topic","arguments":{"topicId":"People"}}}
{"jsonrpc":"2.0","id":32,"method":"tools/call","params":{"name":"kavra_get_video","arguments":{"videoId":"vid-nope"}}}
{"jsonrpc":"2.0","id":33,"method":"tools/call","params":{"name":"kavra_search_videos","arguments":{"query":"x","limit":2.5}}}
{"jsonrpc":"2.0","id":34,"method":"tools/call","params":{"name":"kavra_nothing"}}
{"jsonrpc":"2.0","id":35,"method":"resources/read","params":{"uri":"kavra://status"}}
{"jsonrpc":"2.0","id":36,"method":"resources/read","params":{"uri":"kavra://workspaces"}}
{"jsonrpc":"2.0","id":37,"method":"resources/read","params":{"uri":"kavra://workspaces/active"}}
{"jsonrpc":"2.0","id":38,"method":"resources/read","params":{"uri":"kavra://videos/vid-harbor-dawn"}}
{"jsonrpc":"2.0","id":39,"method":"resources/read","params":{"uri":"kavra://videos/vid-marta-interview/transcript?layer=search"}}
{"jsonrpc":"2.0","id":40,"method":"resources/read","params":{"uri":"kavra://videos/vid-fish-market/moments?limit=%32"}}
{"jsonrpc":"2.0","id":41,"method":"resources/read","params":{"uri":"kavra://videos/%FF"}}
{"jsonrpc":"2.0","id":42,"method":"resources/read","params":{"uri":"kavra://videos/nope/transcript"}}
{"jsonrpc":"2.0","id":43,"method":"resources/read","params":{"uri":"http://status"}}
[{"jsonrpc":"2.0","id":44,"method":"ping"},{"jsonrpc":"2.0","method":"ping"},7,{"jsonrpc":"2.0","id":45,"method":"tools/call","params":{"name":"kavra_status"}}]
{"jsonrpc":"2.0","id":46,"method":"prompts/get","params":{"name":"Find_broll"}}
{"jsonrpc":"2.0","id":47,"method":"no/such/method"}
{"jsonrpc":"2.0","id":48,"method":"ping","params":{"deep":[[[[[[[[[[{"a":"\u00e9\ud83c\udfac"}]]]]]]]]]]}}
{"jsonrpc":"2.0","id":49,"method":"tools/call","params":{"name":"kavra_status"
[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[
{"jsonrpc":"2.0","id":50,"method":"ping"}
{"jsonrpc":"2.0","id":51,"method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}}
{"jsonrpc":"2.0","id":52,"method":"tools/call","params":{"name":"kavra_get_video","arguments":{"videoId":"vid-harbor-dawn"},"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}}
{"jsonrpc":"2.0","id":53,"method":"resources/read","params":{"uri":"kavra://workspaces","_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}}
[{"jsonrpc":"2.0","id":54,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}},{"jsonrpc":"2.0","id":55,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}}]
{"jsonrpc":"2.0","id":56,"method":"prompts/get","params":{"name":"find_broll","_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientInfo":{"name":1}}}}
{"jsonrpc":"2.0","id":57,"method":"resources/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2099-01-01","io.modelcontextprotocol/clientCapabilities":{}}}}
EOF
)
# Lines that get one response line each (all but the notification).
SESSION_RESPONSES=56

run_memcheck() {
  command -v valgrind >/dev/null || { echo "sanitize: valgrind is not installed" >&2; exit 1; }
  cmake -S . -B "$memcheck_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVRA_MIMALLOC=OFF \
    -DKAVRA_TESTS=OFF -DKAVRA_BENCH=OFF >/dev/null
  cmake --build "$memcheck_build" --target kavra-mcp kavra-demo-daemon

  local work
  work=$(mktemp -d)
  # The daemon takes a free port itself and writes it to a file.
  "$memcheck_build/src/demo_daemon/kavra-demo-daemon" --port 0 --port-file "$work/port" &
  local demo=$!
  trap 'kill $demo 2>/dev/null; rm -rf "$work"' RETURN
  for _ in $(seq 100); do
    [ -s "$work/port" ] && break
    sleep 0.1
  done
  local port
  port=$(cat "$work/port")

  memcheck_session "without settings" || return 1
  # The same session with every setting in use: hidden tools, results held to a limit
  # that some of them pass, the time limit, the request log and the JSON text.
  memcheck_session "with every setting" KAVRA_MCP_READ_ONLY=1 \
    KAVRA_MCP_DISABLED_TOOLS=kavra_list_background_tasks KAVRA_MCP_MAX_RESULT_BYTES=4000 \
    KAVRA_MCP_DAEMON_TIMEOUT_MS=60000 KAVRA_MCP_LOG_FILE="$work/kavra.log" KAVRA_MCP_TEXT_CONTENT=json || return 1
  local logged
  logged=$(wc -l <"$work/kavra.log")
  if [ "$logged" -lt "$SESSION_RESPONSES" ]; then
    echo "sanitize: memcheck session with every setting logged $logged lines" >&2
    return 1
  fi
}

# One run of the session under valgrind, with the given VARIABLE=VALUE settings.
memcheck_session() {
  local label=$1
  shift
  local status=0
  printf '%s\n' "$SESSION" |
    env KAVRA_DAEMON_PORT="$port" "$@" valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
      --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
      --track-origins=yes --log-file="$work/valgrind.log" \
      "$memcheck_build/src/gateway/kavra-mcp" >"$work/out" 2>"$work/err" || status=$?
  local responses
  responses=$(wc -l <"$work/out")
  # Every daemon call must have reached the demo daemon.
  local unreached
  unreached=$(grep -c "daemon rpc request failed" "$work/out" || true)
  if [ "$status" != 0 ] || [ "$responses" != "$SESSION_RESPONSES" ] || [ -s "$work/err" ] || [ "$unreached" != 0 ]; then
    echo "sanitize: memcheck session $label failed: exit $status, $responses of $SESSION_RESPONSES responses," \
      "$unreached without the daemon" >&2
    cat "$work/err" "$work/valgrind.log" >&2
    return 1
  fi
  grep -E "ERROR SUMMARY|in use at exit" "$work/valgrind.log" | sed "s/^==[0-9]*== /memcheck ($label): /"
}

case $part in
  asan) run_asan ;;
  memcheck) run_memcheck ;;
  all) run_asan; run_memcheck ;;
  *) echo "usage: scripts/sanitize.sh [asan|memcheck]" >&2; exit 2 ;;
esac
