#!/usr/bin/env bash
# Runs `scripts/run --demo` against a sound server of the test's own, standing in for the
# user's: the demo adds its sound card with the dongle's ids and makes it the default. Once
# it is stopped (Ctrl+C on its terminal) the user's defaults are back and the demo's card
# is gone, and nothing else: after a restart of the server under the demo, which hands the
# numbers of the demo's modules out again, the modules loaded since stay.
#   demo-sound-test.sh BUILD-DIR     (needs pulseaudio, pactl)
set -euo pipefail
build=$(cd "$1" && pwd)
repo=$(cd "$(dirname "$0")/../.." && pwd)
for tool in pulseaudio pactl setsid ffmpeg; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done

source "$(dirname "$0")/demo-test-steps.sh"

work=$(mktemp -d)
sid=""
server=""
export PULSE_SERVER="unix:$work/pulse.sock"
finish() {
  if [ -n "$sid" ]; then pkill -KILL -s "$sid" 2>/dev/null || true; fi
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT
trap 'echo "FAIL: line $LINENO failed"; cat "$work/run.out" 2>/dev/null' ERR

# The user's sound server: a speaker of the computer's own, the default.
start_server() {
  mkdir -p "$work/pulse-home" "$work/pulse-runtime" && chmod 700 "$work/pulse-runtime"
  env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY HOME="$work/pulse-home" XDG_RUNTIME_DIR="$work/pulse-runtime" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
      --load="module-native-protocol-unix socket=$work/pulse.sock auth-anonymous=1" \
      --load="module-null-sink sink_name=user_speakers" \
      --log-target=file:"$work/pulse.log" </dev/null >/dev/null 2>&1 &
  server=$!
  for _ in $(seq "$(tenths 100)"); do pactl info >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "FAIL: the sound server did not start"; cat "$work/pulse.log"; exit 1
}
stop_server() {
  kill "$server"; wait "$server" 2>/dev/null || true
  server=""
}
modules() { pactl list short modules | awk -F '\t' '{ print $1, $2, $3 }'; }
module_named() { # name=value: the number of the module loaded with it
  pactl list short modules | awk -F '\t' -v want="$1" '(" " $3 " ") ~ (" " want " ") { print $1 }'
}

# Starts the demo in a session of its own, so that every process it starts can be found
# again, and waits until its sound card is the default and the application runs. Started
# in the background it would ignore Ctrl+C: it takes it as from its own terminal.
start_demo() {
  SONQUILL_RUN_SKIP_BUILD=1 SONQUILL_BUILD_DIR="$(realpath --relative-to="$repo" "$build")" \
    SONQUILL_DEMO_STATE="$work/state" HOME="$work/user" QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 \
    setsid env --default-signal=INT bash "$repo/scripts/run" --demo >"$work/run.out" 2>&1 &
  runner=$!
  await_session "$runner"
  for _ in $(seq "$(tenths 600)"); do
    pgrep -s "$sid" -x sonquill-kit >/dev/null && [ "$(pactl get-default-source)" = sonquill_demo_dongle_mic ] && break
    sleep 0.1
  done
  pgrep -s "$sid" -x sonquill-kit >/dev/null || { echo "FAIL: the application did not start"; cat "$work/run.out"; exit 1; }
  [ "$(pactl get-default-sink)" = sonquill_demo_dongle ] || { echo "FAIL: the demo's sink is not the default"; modules; exit 1; }
  [ "$(pactl get-default-source)" = sonquill_demo_dongle_mic ] || { echo "FAIL: the demo's microphone is not the default"; exit 1; }
}

# Ctrl+C on the demo's terminal: the application and the run command stop, which then puts
# the sound server back as it found it.
stop_demo() {
  kill -INT -- "-$sid"
  for _ in $(seq "$(tenths 300)"); do
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$runner" 2>/dev/null; then echo "FAIL: the demo did not stop"; ps -o pid,stat,wchan:20,args -s "$sid"; cat "$work/run.out"; exit 1; fi
  sid=""
}

mkdir -p "$work/user"
start_server

# ---- the demo ends on the server it started on ---------------------------------------
start_demo
stop_demo
if [ -n "$(module_named sink_name=sonquill_demo_dongle)$(module_named source_name=sonquill_demo_dongle_mic)" ]; then
  echo "FAIL: the demo's sound card stayed:"; modules; exit 1
fi
[ -n "$(module_named sink_name=user_speakers)" ] || { echo "FAIL: the user's speakers went:"; modules; exit 1; }
[ "$(pactl get-default-sink)" = user_speakers ] || { echo "FAIL: the default sink is $(pactl get-default-sink)"; exit 1; }
[ "$(pactl get-default-source)" = user_speakers.monitor ] || {
  echo "FAIL: the default source is $(pactl get-default-source)"; exit 1; }

# ---- the server restarts under the demo ------------------------------------------------
start_demo
taken="$(module_named sink_name=sonquill_demo_dongle) $(module_named source_name=sonquill_demo_dongle_mic)"
stop_server
start_server
# The user plugs in devices: modules that get the numbers the demo's had.
loaded=()
for i in $(seq 10); do
  used=yes
  for number in $taken; do
    pactl list short modules | awk -F '\t' -v n="$number" '$1 == n { found = 1 } END { exit !found }' || used=no
  done
  [ "$used" = yes ] && break
  pactl load-module module-null-sink "sink_name=user_device_$i" >/dev/null
  loaded+=("user_device_$i")
done
[ "$used" = yes ] || { echo "FAIL: the restarted server did not give out the numbers $taken again"; modules; exit 1; }
stop_demo
for name in "${loaded[@]}"; do
  [ -n "$(module_named "sink_name=$name")" ] || { echo "FAIL: the demo removed $name, which it did not load:"; modules; exit 1; }
done
echo "the demo removed its own sound card at exit, and after a restart of the sound server left the" \
  "modules of the numbers it had had (${loaded[*]}) in place"
