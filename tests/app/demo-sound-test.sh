#!/usr/bin/env bash
# Runs `scripts/run --demo` against a sound server of the test's own, standing in for the
# user's: the classic PulseAudio daemon, or with SK_TEST_SOUND_SERVER=pipewire PipeWire's
# (pipewire, wireplumber and pipewire-pulse). The demo adds its sound card with the
# dongle's ids and makes it the default, and what the card plays is heard on the user's
# speakers, the default before the demo. The server restarts under the demo: the card,
# its loopback to the speakers and its defaults come back, and are heard. Once the demo
# ends (the application quits, or Ctrl+C on its terminal) the user's defaults are back and
# the demo's modules are gone, and nothing else, though the new server handed the numbers
# of the demo's modules out again. A server named in the user's client.conf alone (on
# PulseAudio over TCP, taking the user's cookie alone) is the one the demo's application
# talks to, and its device page says 正常. An output the user chooses while the demo runs
# plays the card, stays the default through a restart of the server (the card comes back
# as the default microphone alone) and after the demo. A demo that ends while the user's
# server is away keeps the user's defaults and says so; the next one gives them back. A
# kill -9 of the run command leaves no process of the demo a few seconds later, so that a
# restart of the user's server brings no card back; a demo started afresh on the card the
# killed one left ends with the user's own defaults (a microphone chosen after the kill
# among them). A demo started before the user's server (its own cannot run) gets its card
# when the server starts. With no sound server answering, the demo runs one of its own.
# Each time, on an X display and without one, no process the demo started is left once it
# ends.
#   demo-sound-test.sh BUILD-DIR     (needs pactl, parec, paplay, ffmpeg, Xvfb and the server's programs)
set -euo pipefail
build=$(cd "$1" && pwd)
repo=$(cd "$(dirname "$0")/../.." && pwd)
kind=${SK_TEST_SOUND_SERVER:-pulseaudio}
case "$kind" in
  pulseaudio) programs=(pulseaudio) ;;
  pipewire) programs=(pipewire wireplumber pipewire-pulse dbus-daemon) ;;
  *) echo "FAIL: SK_TEST_SOUND_SERVER is $kind, neither pulseaudio nor pipewire"; exit 1 ;;
esac
for tool in "${programs[@]}" pactl parec paplay setsid ffmpeg Xvfb; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done

source "$(dirname "$0")/demo-test-steps.sh"

work=$(mktemp -d)
sid=""
server=""
helpers=()
xvfb=""
# Everything the run command starts carries this in its environment.
mark="SK_DEMO_SOUND_TEST=$work"
mkdir -p "$work/sound"
export PULSE_SERVER="unix:$work/sound/pulse.sock"
finish() {
  if [ -n "$sid" ]; then pkill -KILL -s "$sid" 2>/dev/null || true; fi
  for pid in $(marked_processes "$mark" | awk '{ print $1 }'); do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in $server "${helpers[@]}" $xvfb; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT
trap 'echo "FAIL: line $LINENO failed"; cat "$work/run.out" 2>/dev/null' ERR

modules() { pactl list short modules | awk -F '\t' '$1 ~ /^[0-9]+$/ { print $1, $2, $3 }'; }
module_named() { # name=value: the number of the module loaded with it
  pactl list short modules | awk -F '\t' -v want="$1" '(" " $3 " ") ~ (" " want " ") { print $1 }'
}
# The demo's modules: its speaker, its microphone and the loopback of the speaker to the
# user's speakers.
demo_modules() {
  pactl list short modules | awk -F '\t' '
    ($2 == "module-null-sink" && (" " $3 " ") ~ / sink_name=sonquill_demo_dongle /) ||
    ($2 == "module-remap-source" && (" " $3 " ") ~ / source_name=sonquill_demo_dongle_mic /) ||
    ($2 == "module-loopback" && (" " $3 " ") ~ / source=sonquill_demo_dongle[.]monitor /) { print $1, $2, $3 }'
}
loopback_to() { # sink
  pactl list short modules | awk -F '\t' -v sink="sink=$1" '$2 == "module-loopback" &&
    (" " $3 " ") ~ / source=sonquill_demo_dongle[.]monitor / && index(" " $3 " ", " " sink " ") { print $1 }'
}
loopback_to_speakers() { loopback_to user_speakers; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# ---- the user's sound server ---------------------------------------------------------
# Speakers of the computer's own and a microphone, the defaults, beside an output and an
# input that come first, which a server that loses its default device falls back to. On
# PipeWire the graph and its session manager, on a bus of their own, outlive a restart of
# the server the clients speak to (pipewire-pulse), as on a desktop; pipewire-pulse has no
# null source, so an input is a null sink that says it is a source.
pipewire_env=(env -u DISPLAY -u PULSE_SERVER -u PIPEWIRE_REMOTE HOME="$work/pipewire" XDG_RUNTIME_DIR="$work/pipewire/run"
              PIPEWIRE_RUNTIME_DIR="$work/pipewire/run" XDG_CONFIG_HOME="$work/pipewire/config"
              XDG_STATE_HOME="$work/pipewire/state" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/pipewire/bus")
start_pipewire_graph() {
  local folder="$work/pipewire"
  mkdir -p "$folder/run" "$folder/config/pipewire" "$folder/config/wireplumber/main.lua.d" \
    "$folder/config/wireplumber/bluetooth.lua.d"
  chmod 700 "$folder/run"
  cat >"$folder/config/pipewire/pipewire-pulse.conf" <<EOF
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt args = { nice.level = -11 } flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse }
]
pulse.properties = { server.address = [ "$PULSE_SERVER" ] }
EOF
  # Nothing of the machine's own sound cards, cameras or Bluetooth devices.
  printf 'alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n' \
    >"$folder/config/wireplumber/main.lua.d/60-test-server.lua"
  printf 'bluez_monitor.enabled = false\n' >"$folder/config/wireplumber/bluetooth.lua.d/60-test-server.lua"
  cat >"$folder/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=$folder/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
EOF
  "${pipewire_env[@]}" dbus-daemon --nofork --config-file="$folder/bus.conf" </dev/null >/dev/null 2>>"$folder/log" &
  helpers+=($!)
  for _ in $(seq "$(tenths 100)"); do [ -S "$folder/bus" ] && break; sleep 0.05; done
  "${pipewire_env[@]}" pipewire </dev/null >/dev/null 2>>"$folder/log" & helpers+=($!)
  for _ in $(seq "$(tenths 100)"); do [ -S "$folder/run/pipewire-0" ] && break; sleep 0.05; done
  "${pipewire_env[@]}" wireplumber </dev/null >/dev/null 2>>"$folder/log" & helpers+=($!)
}
# After a restart the server chooses the defaults itself (--keep-defaults), or comes back with
# the default sink it was told last, as a desktop's server remembers it (--remembering
# SINK; PipeWire's session manager, which outlives the server here, remembers it itself).
start_server() { # [--keep-defaults | --remembering SINK]
  local remembered=()
  if [ "${1:-}" = --remembering ]; then
    printf 'set-default-sink %s\n' "$2" >"$work/remembered.pa"
    remembered=(-F "$work/remembered.pa")
  fi
  if [ "$kind" = pipewire ]; then
    "${pipewire_env[@]}" pipewire-pulse </dev/null >/dev/null 2>>"$work/pipewire/log" &
  else
    mkdir -p "$work/pulse-home" "$work/pulse-runtime" && chmod 700 "$work/pulse-runtime"
    env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY HOME="$work/pulse-home" XDG_RUNTIME_DIR="$work/pulse-runtime" \
      pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
        --load="module-native-protocol-unix socket=${PULSE_SERVER#unix:} auth-anonymous=1" \
        --load="module-null-sink sink_name=user_hdmi" --load="module-null-sink sink_name=user_speakers" \
        --load="module-null-source source_name=user_line_in" --load="module-null-source source_name=user_mic" \
        "${remembered[@]}" --log-target=file:"$work/pulse.log" </dev/null >/dev/null 2>&1 &
  fi
  server=$!
  local up=no
  for _ in $(seq "$(tenths 100)"); do pactl info >/dev/null 2>&1 && { up=yes; break; }; sleep 0.1; done
  [ "$up" = yes ] || { echo "FAIL: the sound server did not start"; cat "$work/pulse.log" "$work/pipewire/log" 2>/dev/null; exit 1; }
  if [ "$kind" = pipewire ]; then
    pactl load-module module-null-sink sink_name=user_hdmi >/dev/null
    pactl load-module module-null-sink sink_name=user_speakers >/dev/null
    pactl load-module module-null-sink sink_name=user_line_in media.class=Audio/Source/Virtual >/dev/null
    pactl load-module module-null-sink sink_name=user_mic media.class=Audio/Source/Virtual >/dev/null
  fi
  [ -z "${1:-}" ] || return 0
  choose_defaults user_speakers user_mic
}
# The user chooses the default sink and source. PipeWire's session manager loses a default
# set before it is ready, and takes one a moment later: set until it holds.
choose_defaults() { # sink source
  for _ in $(seq "$(tenths 100)"); do
    [ "$(pactl get-default-sink)" = "$1" ] && [ "$(pactl get-default-source)" = "$2" ] && return 0
    [ "$(pactl get-default-sink)" = "$1" ] || pactl set-default-sink "$1" 2>/dev/null || true
    [ "$(pactl get-default-source)" = "$2" ] || pactl set-default-source "$2" 2>/dev/null || true
    sleep 0.1
  done
  echo "FAIL: $1 and $2 did not become the defaults"; exit 1
}
stop_server() {
  kill "$server"; wait "$server" 2>/dev/null || true
  server=""
}

# ---- the demo ------------------------------------------------------------------------
# Starts the demo in a session of its own, so that every process it starts can be found
# again, with the arguments of env (-u DISPLAY, DISPLAY=...) before the mark. Started in
# the background it would ignore Ctrl+C: it takes it as from its own terminal. Returns once
# the application runs; `demo_run` is the demo's folder of this run. The run command's
# options are run_options.
run_options=(--demo)
start_demo() {
  SONQUILL_RUN_SKIP_BUILD=1 SONQUILL_BUILD_DIR="$(realpath --relative-to="$repo" "$build")" \
    SONQUILL_DEMO_STATE="$work/state" HOME="$work/user" QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 \
    setsid env --default-signal=INT -u DBUS_SESSION_BUS_ADDRESS "$@" "$mark" bash "$repo/scripts/run" "${run_options[@]}" \
    >"$work/run.out" 2>&1 &
  runner=$!
  await_session "$runner"
  for _ in $(seq "$(tenths 600)"); do
    pgrep -s "$sid" -x sonquill-kit >/dev/null && break
    sleep 0.1
  done
  pgrep -s "$sid" -x sonquill-kit >/dev/null || { echo "FAIL: the application did not start"; cat "$work/run.out"; exit 1; }
  demo_run=$(grep -o '/[^ ]*/dongle\.in' "$work/run.out" | head -1 | xargs -r dirname)
}
# The demo on the user's server: its card the defaults, played on the user's speakers.
start_demo_on_the_server() {
  start_demo "$@"
  [ "$(pactl get-default-sink)" = sonquill_demo_dongle ] || { echo "FAIL: the demo's sink is not the default"; modules; exit 1; }
  [ "$(pactl get-default-source)" = sonquill_demo_dongle_mic ] || { echo "FAIL: the demo's microphone is not the default"; exit 1; }
  [ -n "$(loopback_to_speakers)" ] || { echo "FAIL: nothing plays the demo's card on the user's speakers:"; modules; exit 1; }
}

# Ends the demo, by Ctrl+C on its terminal (--interrupt) or as the user quits the
# application (--quit: the application alone is told to end, as its quit menu does): the
# run command then stops what it started and puts the sound server back as it found it.
# Ctrl+C reaches every process of the terminal's group, also those that left the
# demo's hands; a quit of the application does not.
stop_demo() {
  if [ "$1" = --interrupt ]; then
    kill -INT -- "-$sid"
  else
    pkill -TERM -s "$sid" -x sonquill-kit
  fi
  for _ in $(seq "$(tenths 300)"); do
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$runner" 2>/dev/null; then echo "FAIL: the demo did not stop"; ps -o pid,stat,wchan:20,args -s "$sid"; cat "$work/run.out"; exit 1; fi
  sid=""
  expect_no_marked_processes "$mark"
}

# Ends the run command with kill -9, which it cannot answer: within a few seconds no
# process it started is left, and so nothing that could act on the sound server.
kill_demo() {
  kill -KILL "$runner"
  wait "$runner" 2>/dev/null || true
  sid=""
  expect_no_marked_processes "$mark"
}
# The demo's card as the defaults, played on an output of the user's.
demo_card_in_place() {
  [ -n "$(module_named sink_name=sonquill_demo_dongle)" ] && [ -n "$(module_named source_name=sonquill_demo_dongle_mic)" ] &&
    [ "$(pactl get-default-sink)" = sonquill_demo_dongle ] && [ "$(pactl get-default-source)" = sonquill_demo_dongle_mic ] &&
    pactl list short modules | awk -F '\t' '$2 == "module-loopback" && (" " $3 " ") ~ / source=sonquill_demo_dongle[.]monitor / &&
      (" " $3 " ") ~ / sink=user_/ { found = 1 } END { exit !found }'
}

# A tone played on the demo's card, as the application plays a record on the default
# output, is heard on the user's speakers: their monitor carries it.
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:duration=1" -af volume=4 -ar 48000 -ac 2 "$work/tone.wav"
peak_of() { od -An -v -t d2 -w2 "$1" | awk '{ a = $1 < 0 ? -$1 : $1; if (a > m) m = a } END { print m + 0 }'; }
expect_heard_on_the_speakers() {
  local recorder peak=0
  : >"$work/heard.raw"
  parec --device=user_speakers.monitor --raw --format=s16le --rate=16000 --channels=1 >"$work/heard.raw" &
  recorder=$!
  for _ in $(seq "$(tenths 50)"); do [ -s "$work/heard.raw" ] && break; sleep 0.1; done
  paplay --device=sonquill_demo_dongle "$work/tone.wav"
  # A peak of 16384 played; the sound reaches the speakers after the loopback's latency.
  for _ in $(seq "$(tenths 50)"); do
    peak=$(peak_of "$work/heard.raw")
    [ "$peak" -ge 8000 ] && break
    sleep 0.2
  done
  kill "$recorder" 2>/dev/null || true
  wait "$recorder" 2>/dev/null || true
  [ "$peak" -ge 8000 ] || { echo "FAIL: the demo's card is not heard on the user's speakers $1 (peak $peak):"; modules; exit 1; }
  echo "a tone played on the demo's card is heard on the user's speakers $1 (peak $peak of 16384)"
}

# At exit the demo's modules are gone, every other module stays, and the user's defaults
# are back. $1 is the modules that are not the demo's, as they were while it ran; $2 and $3
# the user's default sink and source (the speakers and the microphone unless named).
expect_the_server_as_before() {
  local left sink=${2:-user_speakers} source=${3:-user_mic}
  left=$(demo_modules)
  [ -z "$left" ] || { echo "FAIL: the demo's modules stayed:"; echo "$left"; exit 1; }
  while IFS= read -r line; do
    [ -z "$line" ] || modules | grep -qxF "$line" || { echo "FAIL: the demo removed $line, which it did not load:"; modules; exit 1; }
  done <<<"$1"
  [ "$(pactl get-default-sink)" = "$sink" ] || { echo "FAIL: the default sink is $(pactl get-default-sink), not $sink"; cat "$work/run.out"; exit 1; }
  [ "$(pactl get-default-source)" = "$source" ] || { echo "FAIL: the default source is $(pactl get-default-source), not $source"; cat "$work/run.out"; exit 1; }
}
others() { modules | grep -vxF -f <(demo_modules; echo '.') || true; }

mkdir -p "$work/user"
[ "$kind" = pipewire ] && start_pipewire_graph
start_server
# An X display of the test's own: a session bus launched through it for a program that
# has none would be found by its mark.
Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$work/display" </dev/null >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq "$(tenths 100)"); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
display=":$(cat "$work/display")"

# ---- the demo is heard, and ends on the server it started on ---------------------------
start_demo_on_the_server DISPLAY="$display"
expect_heard_on_the_speakers "while the demo runs"
kept=$(others)
stop_demo --quit
expect_the_server_as_before "$kept"

# ---- the user's server is named in the user's client.conf alone -----------------------
# The demo's tools and its application reach the same server: the demo's card is on it, the
# application is one of its clients, and the device page says 正常 (the application's log
# says the kit's sound card is the default speaker and microphone). The demo's application
# has a home of its own, where the user's client.conf is not. On PulseAudio the server is
# reached over TCP, where it takes only the user's cookie, which the client.conf names too.
# No runtime folder holds another server.
mkdir -p "$work/user/.config/pulse" "$work/user-runtime" && chmod 700 "$work/user-runtime"
tcp_module=""
if [ "$kind" = pulseaudio ]; then
  head -c 256 /dev/urandom >"$work/user-cookie"
  # A port that is free: the server refuses the module on one that is taken.
  for _ in $(seq 20); do
    port=$((20000 + RANDOM % 30000))
    tcp_module=$(pactl load-module module-native-protocol-tcp listen=127.0.0.1 port="$port" auth-cookie="$work/user-cookie" \
      2>/dev/null) && break
  done
  [ -n "$tcp_module" ] || { echo "FAIL: the user's server took no TCP port"; exit 1; }
  ! PULSE_SERVER="tcp:127.0.0.1:$port" HOME="$work/user" pactl info >/dev/null 2>&1 || {
    echo "FAIL: the user's server took a client that sent another cookie (the case to test)"; exit 1; }
  printf 'default-server = tcp:127.0.0.1:%s\ncookie-file = %s\n' "$port" "$work/user-cookie" >"$work/user/.config/pulse/client.conf"
else
  printf 'default-server = %s\n' "$PULSE_SERVER" >"$work/user/.config/pulse/client.conf"
fi
run_options=(--demo --fresh)
start_demo_on_the_server -u DISPLAY -u PULSE_SERVER XDG_RUNTIME_DIR="$work/user-runtime"
run_options=(--demo)
app_pid=$(pgrep -s "$sid" -x sonquill-kit | head -n 1)
app_is_a_client() { pactl list clients 2>/dev/null | grep -qF "application.process.id = \"$app_pid\""; }
for _ in $(seq "$(tenths 300)"); do app_is_a_client && break; sleep 0.1; done
app_is_a_client || { echo "FAIL: the application is not a client of the user's server named in client.conf; its clients:"
  pactl list clients | grep -e '^Client' -e 'application.name' -e 'process.id'; cat "$work/run.out"; exit 1; }
kept=$(others)
stop_demo --quit
expect_the_server_as_before "$kept"
ready=$("$build/tools/xlog-decode/xlog-decode" --key-file "$work/state/log-private-key" \
  "$work/state/home/.local/share/Sonquill_Kit/AppLog/"*.xlog 2>/dev/null | grep -o 'Kit Audio Ready [a-z]*' | tail -n 1)
[ "$ready" = "Kit Audio Ready true" ] || {
  echo "FAIL: the device page did not say 正常 at the end; the application's log says '${ready:-nothing of it}'"; exit 1; }
[ -z "$tcp_module" ] || pactl unload-module "$tcp_module"
rm -f "$work/user/.config/pulse/client.conf"
echo "the demo's application reached the server named in the user's client.conf alone${tcp_module:+, with its cookie}, and said 正常"

# ---- the user chooses another output while the demo runs -------------------------------
# The card's sound is then played on that output, and it stays the default when the demo
# ends.
start_demo_on_the_server -u DISPLAY
choose_defaults user_hdmi sonquill_demo_dongle_mic
for _ in $(seq "$(tenths 50)"); do
  [ -n "$(loopback_to user_hdmi)" ] && [ -z "$(loopback_to user_speakers)" ] && break
  sleep 0.1
done
[ -n "$(loopback_to user_hdmi)" ] && [ -z "$(loopback_to user_speakers)" ] || {
  echo "FAIL: the demo's card is not played on the output the user chose:"; modules; exit 1; }
# The server restarts, with that output as its default: the card comes back, played on it,
# as the default microphone, which it was before, and not as the default output, which it
# was not.
stop_server
start_server --remembering user_hdmi
for _ in $(seq "$(tenths 50)"); do
  [ -n "$(loopback_to user_hdmi)" ] && [ "$(pactl get-default-source)" = sonquill_demo_dongle_mic ] && break
  sleep 0.1
done
[ -n "$(loopback_to user_hdmi)" ] && [ "$(pactl get-default-source)" = sonquill_demo_dongle_mic ] || {
  echo "FAIL: the demo's card did not come back after the restart as the default microphone, played on the output the" \
    "user chose (defaults $(pactl get-default-sink), $(pactl get-default-source)):"; modules; exit 1; }
[ "$(pactl get-default-sink)" = user_hdmi ] || {
  echo "FAIL: the default output after the restart is $(pactl get-default-sink), not the one the user chose"; exit 1; }
kept=$(others)
stop_demo --quit
expect_the_server_as_before "$kept" user_hdmi user_mic
choose_defaults user_speakers user_mic
echo "the output the user chose while the demo ran played the demo's card, and stayed the default through a restart" \
  "of the server and after the demo"

# ---- the user's server is away when the demo ends --------------------------------------
# The demo keeps the user's defaults, and says so. The server comes back with defaults of
# its own; the next demo gives the user's back first, and they are the defaults once it
# ends.
start_demo_on_the_server -u DISPLAY
stop_server
stop_demo --quit
grep -q "stay in $work/state/.sound-defaults" "$work/run.out" && [ -s "$work/state/.sound-defaults" ] || {
  echo "FAIL: the demo that ended without a sound server did not keep the user's defaults, saying so:"; cat "$work/run.out"
  ls -la "$work/state"; exit 1; }
start_server --keep-defaults
fallback="$(pactl get-default-sink), $(pactl get-default-source)"
start_demo_on_the_server -u DISPLAY
grep -q "an earlier demo could not give back are back" "$work/run.out" || {
  echo "FAIL: the demo did not say it gave back the defaults an earlier one kept:"; cat "$work/run.out"; exit 1; }
kept=$(others)
stop_demo --quit
expect_the_server_as_before "$kept"
echo "the user's defaults that a demo kept while the server was away were back after the next demo" \
  "(the server had come back with $fallback)"

# ---- the server restarts under the demo ------------------------------------------------
start_demo_on_the_server -u DISPLAY
taken=$(demo_modules | awk '{ print $1 }')
stop_server
start_server --keep-defaults
restarted=$(now_ms)
back=no
for _ in $(seq "$(tenths 50)"); do
  if [ -n "$(module_named sink_name=sonquill_demo_dongle)" ] && [ -n "$(module_named source_name=sonquill_demo_dongle_mic)" ] &&
      [ -n "$(loopback_to_speakers)" ] && [ "$(pactl get-default-sink)" = sonquill_demo_dongle ] &&
      [ "$(pactl get-default-source)" = sonquill_demo_dongle_mic ]; then
    back=yes; break
  fi
  sleep 0.1
done
[ "$back" = yes ] || {
  echo "FAIL: the demo's card, its loopback and its defaults are not back after the restart (defaults" \
    "$(pactl get-default-sink), $(pactl get-default-source)):"; modules; exit 1; }
echo "after a restart of the sound server the demo's card, its loopback and its defaults were back in $(($(now_ms) - restarted)) ms"
expect_heard_on_the_speakers "after the restart"
# The user plugs in devices: modules that get the numbers the demo's had on the old
# server (unless the demo's own took them again).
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
[ "$used" = yes ] || { echo "FAIL: the restarted server did not give out the numbers $(echo $taken) again"; modules; exit 1; }
kept=$(others)
stop_demo --interrupt
expect_the_server_as_before "$kept"
echo "the demo removed its own modules at exit, and after a restart of the sound server left the modules" \
  "that took their old numbers (${loaded[*]:-none}) in place"

# ---- the run command is killed -------------------------------------------------------
# Its card stays on the server as the defaults. A demo started afresh on what it left
# takes its modules away and keeps the user's defaults that the killed demo saved, not the
# card, nor what the server falls back to without the card.
start_demo_on_the_server -u DISPLAY
killed_run=$demo_run
kept=$(others)
kill_demo
[ -n "$(demo_modules)" ] && [ "$(pactl get-default-sink)" = sonquill_demo_dongle ] || {
  echo "FAIL: the killed demo left no card as the default on the server (the case to test):"; modules; exit 1; }
# The user chooses another microphone after the kill: the user's newest choice.
choose_defaults sonquill_demo_dongle user_line_in
run_options=(--demo --fresh)
start_demo_on_the_server -u DISPLAY
run_options=(--demo)
[ ! -e "$killed_run" ] || { echo "FAIL: the killed demo's run folder $killed_run is left"; exit 1; }
[ "$(demo_modules | wc -l)" = 3 ] || { echo "FAIL: the demo's card is not made once on the killed demo's:"; modules; exit 1; }
expect_heard_on_the_speakers "on what a killed demo left"
stop_demo --quit
expect_the_server_as_before "$kept" user_speakers user_line_in
choose_defaults user_speakers user_mic
echo "after a kill -9 of the run command nothing of the demo was left running, and a demo started afresh on its card" \
  "ended with the user's own defaults: the speakers of before the killed demo, the microphone chosen since"

# The user's server restarts after the kill: nothing brings the demo's card back, and the
# server keeps the user's defaults.
start_demo_on_the_server -u DISPLAY
kill_demo
stop_server
start_server
for _ in $(seq "$(tenths 10)"); do
  [ -z "$(demo_modules)" ] || break
  sleep 0.1
done
[ -z "$(demo_modules)" ] || { echo "FAIL: the demo's card came back on the restarted server:"; modules; exit 1; }
[ "$(pactl get-default-sink)" = user_speakers ] && [ "$(pactl get-default-source)" = user_mic ] || {
  echo "FAIL: the restarted server's defaults are $(pactl get-default-sink), $(pactl get-default-source)"; exit 1; }
echo "the user's sound server restarted after a killed demo without the demo's card"

# ---- the demo starts before the sound server -------------------------------------------
# The demo's own server cannot run here (its program fails), so the demo waits for the
# user's, which starts later with its devices: the card comes with it, as the defaults and
# played on the user's output.
stop_server
mkdir -p "$work/no-private-server"
printf '#!/bin/sh\nexit 1\n' >"$work/no-private-server/pulseaudio"
chmod +x "$work/no-private-server/pulseaudio"
start_demo -u DISPLAY PATH="$work/no-private-server:$PATH"
grep -q 'no sound server answers' "$work/run.out" || { echo "FAIL: the demo did not say it waits for a sound server:"; cat "$work/run.out"; exit 1; }
start_server --keep-defaults
started=$(now_ms)
for _ in $(seq "$(tenths 100)"); do demo_card_in_place && break; sleep 0.1; done
demo_card_in_place || { echo "FAIL: the demo's card did not come with the server (defaults $(pactl get-default-sink)," \
  "$(pactl get-default-source)):"; modules; cat "$work/run.out"; exit 1; }
echo "the demo started before the sound server had its card $(($(now_ms) - started)) ms after the server started"
stop_demo --quit
[ -z "$(demo_modules)" ] || { echo "FAIL: the demo's modules stayed:"; modules; exit 1; }
case "$(pactl get-default-sink) $(pactl get-default-source)" in
  *sonquill_demo*) echo "FAIL: the demo left its card as a default"; exit 1 ;;
esac

# ---- no sound server answers: the demo runs its own ----------------------------------
if command -v pulseaudio >/dev/null; then
  for display_setting in "DISPLAY=$display" "-u DISPLAY"; do
    # shellcheck disable=SC2086
    PULSE_SERVER="unix:$work/no-sound-server" start_demo $display_setting
    [ "$(PULSE_SERVER="unix:$demo_run/pulse.sock" pactl get-default-sink 2>/dev/null)" = sonquill_demo_dongle ] || {
      echo "FAIL: the demo's own sound server has not its card as the default"; cat "$work/run.out"; exit 1; }
    stop_demo --quit
    echo "with its own sound server (${display_setting/-u DISPLAY/no DISPLAY}) the demo left no process behind"
  done
fi
