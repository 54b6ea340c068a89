#!/usr/bin/env bash
# Runs scripts/with-test-services around a command that asks the tests' session bus for
# what a desktop has installed: its portal (xdg-desktop-portal, with the KDE backend where
# that is installed), its file manager, and a secret store after the running one is gone.
# The bus starts the secret store alone; the desktop's services are unknown on it. Once
# the command ends, the test command ends (its output closes), and no process that the
# services or the bus started is left.
#   test-services-test.sh     (needs dbus-daemon, dbus-run-session, dbus-send, Xvfb and pulseaudio)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
for tool in dbus-daemon dbus-run-session dbus-send Xvfb pulseaudio; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done

source "$(dirname "$0")/demo-test-steps.sh"

work=$(mktemp -d)
# Everything the services start carries this in its environment.
mark="SK_TEST_SERVICES_TEST=$work"
finish() {
  for pid in $(marked_processes "$mark" | awk '{ print $1 }'); do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT

# The command, on the services' bus. Each answer goes to the output, one line each.
cat >"$work/command.sh" <<'EOF'
ask() { # destination path interface.method [args...]
  local destination=$1 path=$2 method=$3
  shift 3
  dbus-send --session --print-reply --reply-timeout=20000 --dest="$destination" "$path" "$method" "$@" 2>&1
}
bus() { ask org.freedesktop.DBus /org/freedesktop/DBus "org.freedesktop.DBus.$@"; }
echo "activatable: $(bus ListActivatableNames | awk -F '"' '/string/ { print $2 }' | sort | tr '\n' ' ')"
echo "portal: $(ask org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop org.freedesktop.DBus.Properties.Get \
  string:org.freedesktop.portal.Settings string:version | head -n 1)"
echo "file manager: $(ask org.freedesktop.FileManager1 /org/freedesktop/FileManager1 org.freedesktop.DBus.Peer.Ping |
  head -n 1)"
# The secret store the services started goes; a test that asks for one then has it
# started by the bus.
if bus NameHasOwner string:org.freedesktop.secrets | grep -q 'boolean true'; then
  first=$(bus GetConnectionUnixProcessID string:org.freedesktop.secrets | awk '/uint32/ { print $2 }')
  kill "$first"
  for _ in $(seq 100); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
  ask org.freedesktop.secrets /org/freedesktop/secrets org.freedesktop.DBus.Properties.Get \
    string:org.freedesktop.Secret.Service string:Collections >/dev/null
  second=$(bus GetConnectionUnixProcessID string:org.freedesktop.secrets | awk '/uint32/ { print $2 }')
  echo "secret store started again: ${second:-no} (was $first)"
fi
EOF

status=0
started=$(date +%s%N)
# The output goes through a pipe that closes only once every process holding it has ended.
env "$mark" SK_TEST_SOUND_SERVER=pulseaudio \
  timeout --kill-after=5 "$(( $(tenths 600) / 10 ))" bash "$repo/scripts/with-test-services" bash "$work/command.sh" 2>&1 |
  cat >"$work/out" || status=$?
ended_ms=$(( ($(date +%s%N) - started) / 1000000 ))
cat "$work/out"
[ "$status" = 0 ] || { echo "FAIL: the test command ended with $status after $ended_ms ms"; exit 1; }
echo "the test command ended after $ended_ms ms"
expect_no_marked_processes "$mark"

activatable=$(sed -n 's/^activatable: //p' "$work/out")
want="org.freedesktop.DBus "
command -v gnome-keyring-daemon >/dev/null && want="${want}org.freedesktop.secrets "
[ "$activatable" = "$want" ] || { echo "FAIL: the bus starts on demand: $activatable; only $want was asked for"; exit 1; }
for service in portal "file manager"; do
  grep -q "^$service: Error org.freedesktop.DBus.Error.ServiceUnknown" "$work/out" || {
    echo "FAIL: the bus answered for the desktop's $service:"; grep "^$service:" "$work/out"; exit 1; }
done
if command -v gnome-keyring-daemon >/dev/null; then
  grep -q '^secret store started again: [0-9]' "$work/out" || { echo "FAIL: the secret store was not started again"; exit 1; }
fi
echo "the tests' bus started the secret store alone, and nothing it or the services started outlived the command"
