#!/usr/bin/env bash
# Runs scripts/with-test-services around X clients that connect and leave as the tests'
# programs do: several at once, each making its connections one after the other, so that
# now and then nobody is connected. Every connection must be taken, and promptly. (An X
# server that starts over each time its last client leaves closes the connections it is
# still setting up, and keeps the next ones waiting while it starts over.)
#   test-services-x-test.sh X_CONNECT_BURST [WORKERS [ROUNDS]]
#   (needs Xvfb, dbus-run-session and pulseaudio; X_CONNECT_BURST is the build's x-connect-burst)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
burst=${1:?the path of x-connect-burst}
workers=${2:-8}
rounds=${3:-150}
for tool in Xvfb dbus-run-session pulseaudio; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
source "$(dirname "$0")/demo-test-steps.sh"

out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
env SK_TEST_SOUND_SERVER=pulseaudio timeout --kill-after=5 "$(( $(tenths 1200) / 10 ))" \
  bash "$repo/scripts/with-test-services" "$burst" "$workers" "$rounds" >"$out" 2>&1 || status=$?
grep -v 'Failed to set fd limit' "$out" || true

summary=$(grep '^connections ' "$out" || true)
[ -n "$summary" ] || { echo "FAIL: the clients did not run (status $status)"; exit 1; }
read -r _ total _ failed _ slowest <<<"$summary"
# A connection and one round trip; the bound only limits a failure.
bound_ms=$(( $(tenths 20) * 100 ))
[ "$total" = $(( workers * rounds )) ] || { echo "FAIL: $total connections made of $(( workers * rounds ))"; exit 1; }
[ "$failed" = 0 ] || { echo "FAIL: the X server refused $failed of $total connections"; exit 1; }
[ "$status" = 0 ] || { echo "FAIL: the test command ended with $status"; exit 1; }
[ "$slowest" -le "$bound_ms" ] || { echo "FAIL: a connection waited $slowest ms on the X server (bound $bound_ms ms)"; exit 1; }
echo "the X server took all $total connections, the slowest in $slowest ms"
