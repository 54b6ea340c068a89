#!/usr/bin/env bash
# Runs `scripts/run --demo` on an X display: the application and the demo's peers come
# up, a phone sign-in with the demo code reaches the main screen, and quitting the
# application leaves no process of the demo behind. A second run finds the sign-in kept
# (the demo's own secret store keeps the tokens in the demo's folder): the application
# asks the cloud with its token, nothing comes back signed out, and the sign-in is still
# stored when it quits. A start while the demo runs says so at once, before any set-up or
# build, and leaves the running demo as it was. The log archive exported with no download
# folder lands in ~/Downloads, which the demo makes, and a fresh start leaves it there.
#   demo-run-test.sh BUILD-DIR     (needs DISPLAY, xdotool)
set -euo pipefail
build=$(cd "$1" && pwd)
repo=$(cd "$(dirname "$0")/../.." && pwd)
for tool in xdotool setsid; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no X display"; exit 77; }

source "$(dirname "$0")/demo-test-steps.sh"

work=$(mktemp -d)
sid=""
# A home of the test's own, with no download folder and no desktop settings that name one:
# the user's own is never touched.
export HOME="$work/user"
mkdir -p "$HOME"
unset XDG_CONFIG_HOME
downloads="$HOME/Downloads"
# Everything the run command starts carries this in its environment.
mark="SK_DEMO_RUN_TEST=$work"
finish() {
  if [ -n "$sid" ]; then pkill -KILL -s "$sid" 2>/dev/null || true; fi
  for pid in $(marked_processes "$mark" | awk '{ print $1 }'); do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT
# A step that fails on its own (an X error of xdotool, say) shows what the demo printed.
trap 'echo "FAIL: line $LINENO failed"; cat "$work/run.out" 2>/dev/null; xwininfo -root -tree 2>/dev/null | grep -i sonquill' ERR
shot() { [ -n "${SK_SCREENSHOT_DIR:-}" ] && import -window root "$SK_SCREENSHOT_DIR/$1.png" 2>/dev/null || true; }

# The application's main window, once the X server has it mapped: the largest visible
# window of the process with the application's title. Toasts, sheets and pop-ups carry
# the title too and come and go; a search that meets one vanishing under it fails and is
# simply made again.
main_window() {
  local id w h best="" area=0
  for id in $(xdotool search --onlyvisible --pid "$app_pid" --name '^Sonquill Kit$' 2>/dev/null); do
    read -r w h < <(xdotool getwindowgeometry "$id" 2>/dev/null | awk '/Geometry/ {split($2, g, "x"); print g[1], g[2]}') || continue
    [ -n "${h:-}" ] && [ $((w * h)) -gt "$area" ] && { best=$id; area=$((w * h)); }
  done
  [ -n "$best" ] && echo "$best"
}

# Starts the demo in a session of its own, so that every process it starts can be found
# again. No sound server answers the demo, so it starts its own with the dongle's sound
# card (the test services' server stays as the other tests expect it).
# The build folder is named from the checkout, as the default one is.
start_demo() { # [--fresh]
  PULSE_SERVER="unix:$work/no-sound-server" SONQUILL_RUN_SKIP_BUILD=1 \
    SONQUILL_BUILD_DIR="$(realpath --relative-to="$repo" "$build")" SONQUILL_DEMO_STATE="$work/state" \
    QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 \
    setsid env "$mark" bash "$repo/scripts/run" --demo "$@" >"$work/run.out" 2>&1 &
  runner=$!
  await_session "$runner"
  # Other tests may show windows of the same title on this display: the window must be
  # the one of the demo's own application process.
  app_pid=""
  for _ in $(seq "$(tenths 600)"); do
    app_pid=$(pgrep -s "$sid" -x sonquill-kit | head -1) && break
    sleep 0.1
  done
  [ -n "$app_pid" ] || { echo "FAIL: the application did not start"; cat "$work/run.out"; exit 1; }
  wid=""
  for _ in $(seq "$(tenths 600)"); do
    wid=$(main_window) && break
    sleep 0.1
  done
  [ -n "$wid" ] || { echo "FAIL: no window"; cat "$work/run.out"; exit 1; }
  for peer in fake-cloud fake-speech sonquill-dongle-sim gnome-keyring-daemon; do
    pgrep -s "$sid" -f "$peer" >/dev/null || { echo "FAIL: $peer is not running"; cat "$work/run.out"; exit 1; }
  done
  grep -q 'verification code 246810' "$work/run.out" || { echo "FAIL: no demo code printed"; cat "$work/run.out"; exit 1; }
  grep -qxF "  Exports and the log archive go to $downloads." "$work/run.out" || {
    echo "FAIL: the banner does not name $downloads as the export folder"; cat "$work/run.out"; exit 1; }
  demo_run=$(grep -o '/[^ ]*/dongle\.in' "$work/run.out" | head -1 | xargs -r dirname)
}

# Quits from the menu's shortcut; the run script stops the peers. The application may quit
# on the key press, before xdotool has sent the releases to its window, which then fail
# with BadWindow: whether it quit is checked below.
quit_demo() {
  # The keys go to the window with the input focus (a run without a click has none).
  xdotool windowfocus "$wid" 2>/dev/null || true
  sleep 0.3
  xdotool key --window "$wid" ctrl+q 2>/dev/null || true
  # Releases that did not reach the window leave the keys down on the X server, where
  # they would repeat into the next window to take the focus (and quit it).
  xdotool keyup ctrl q 2>/dev/null || true
  for _ in $(seq "$(tenths 300)"); do
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$runner" 2>/dev/null; then echo "FAIL: the application did not quit"; exit 1; fi
  # What the run command stopped may take a moment to be gone.
  for _ in $(seq "$(tenths 50)"); do
    ps -o pid= -s "$sid" >/dev/null || break
    sleep 0.1
  done
  if left=$(ps -o pid=,args= -s "$sid"); then
    echo "FAIL: processes left behind:"; echo "$left"; exit 1
  fi
  # Nor one that left the demo's session.
  expect_no_marked_processes "$mark"
  sid=""
}

# ---- the first run: sign in ----------------------------------------------------------
start_demo
# The login card sits in the middle of the window; its controls by their offsets.
read -r width height < <(xdotool getwindowgeometry "$wid" | awk '/Geometry/ {split($2, g, "x"); print g[1], g[2]}')
cx=$((width / 2)); cy=$((height / 2))
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; sleep 0.3; }
click "$cx" $((cy - 65))                      # phone number
xdotool type --window "$wid" --delay 20 13800000000
click $((cx + 115)) $((cy - 10))              # get a code
click $((cx - 50)) $((cy - 10))               # code
xdotool type --window "$wid" --delay 20 246810
click $((cx - 60)) $((cy + 202))              # agreement
click "$cx" $((cy + 147))                     # login
defaults="$work/state/home/.config/Sonquill_Kit/defaults.json"
for _ in $(seq "$(tenths 300)"); do
  grep -q 'CodableSaver_UserAccountItem' "$defaults" 2>/dev/null && break
  sleep 0.1
done
grep -q 'CodableSaver_UserAccountItem' "$defaults" || {
  echo "FAIL: the sign-in did not happen"; cat "$work/run.out"; shot demo-fail; exit 1; }
# A fresh profile shows the welcome screen first; the simulated earbuds' data link moves
# it on to the success page a few seconds later, which marks the guide as finished.
for _ in $(seq "$(tenths 300)"); do
  grep -q '"didFnishedWelcomeGuider": *true' "$defaults" && break
  sleep 0.1
done
grep -q '"didFnishedWelcomeGuider": *true' "$defaults" || { echo "FAIL: the welcome flow did not finish"; exit 1; }
shot demo-main

# The demo's own sound server has the dongle's sound card as its defaults.
pulse="$demo_run/pulse.sock"
if command -v pactl >/dev/null && command -v pulseaudio >/dev/null; then
  [ -S "$pulse" ] || { echo "FAIL: the demo started no sound server"; cat "$work/run.out"; exit 1; }
  sink=$(PULSE_SERVER="unix:$pulse" pactl get-default-sink)
  [ "$sink" = sonquill_demo_dongle ] || { echo "FAIL: default sink is $sink"; exit 1; }
  PULSE_SERVER="unix:$pulse" pactl list sinks | grep -q 'device.vendor.id = "be57"' || {
    echo "FAIL: the demo's sink does not carry the dongle's ids"; exit 1; }
fi

# The demo's session bus starts nothing on demand: the desktop's portals and keyrings are
# unknown on it.
if command -v dbus-send >/dev/null; then
  demo_bus() { DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$demo_run/bus.address") dbus-send --session --print-reply "$@" 2>&1; }
  activatable=$(demo_bus --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ListActivatableNames |
    awk -F '"' '/string/ { print $2 }' | tr '\n' ' ')
  [ "$activatable" = "org.freedesktop.DBus " ] || { echo "FAIL: the demo's bus starts on demand: $activatable"; exit 1; }
  portal=$(demo_bus --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop org.freedesktop.DBus.Peer.Ping || true)
  [[ "$portal" == *org.freedesktop.DBus.Error.ServiceUnknown* ]] || {
    echo "FAIL: the desktop's portal is there on the demo's bus: $portal"; exit 1; }
fi

# The demo serves its own web pages and an update feed that lists this version.
web=$(grep -o 'download server listening on http://[^ ]*' "$demo_run/cloud.out" | awk '{print $NF}')
if command -v curl >/dev/null; then
  for page in / /pages/agreement.html /pages/privacy.html; do
    type=$(curl -sf -o /dev/null -w '%{content_type}' "$web$page") || { echo "FAIL: $page is not served"; exit 1; }
    case "$type" in text/html*) ;; *) echo "FAIL: $page is served as $type"; exit 1 ;; esac
  done
  version=$(sed -n 's/^project(Sonquill_Kit VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
  curl -sf "$web/appcast.xml" | grep -q "<sparkle:version>$version</sparkle:version>" || {
    echo "FAIL: the update feed does not list $version"; exit 1; }
fi
# The tokens are in the demo's keyring, not in any file the application writes.
if grep -rqs 'demo-access-token' "$work/state/home/.config" "$work/state/home/.local/share/Sonquill_Kit"; then
  echo "FAIL: a token is in a file"; exit 1
fi
quit_demo

# ---- the second run: still signed in -------------------------------------------------
start_demo
# The server configuration is asked for with the token, once the secret store has given it.
for _ in $(seq "$(tenths 300)"); do
  grep -q '^api base/config/bizall$' "$demo_run/cloud.out" 2>/dev/null && break
  sleep 0.1
done
grep -q '^api base/config/bizall$' "$demo_run/cloud.out" || { echo "FAIL: the second run asked the cloud nothing"; cat "$demo_run/cloud.out"; exit 1; }
sleep 1
shot demo-second-run
if grep '^signed out:' "$demo_run/cloud.out"; then echo "FAIL: the second run was signed out by the cloud"; exit 1; fi

# ---- the log archive, exported with no download folder -------------------------------
# The demo made ~/Downloads and named it to the application, whose export sheet starts
# there, with the keyboard's focus on its Export button; the success sheet closes with
# Escape.
[ -d "$downloads" ] || { echo "FAIL: the demo did not make $downloads"; exit 1; }
click 32 203                                  # 设置 in the sidebar
click 365 513                                 # 导出日志
app_sheet() { # the application's visible window other than the main one
  local id
  for id in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
    [ "$id" != "$wid" ] && { echo "$id"; return 0; }
  done
  return 1
}
press_on_sheet() { # key
  local sheet=""
  for _ in $(seq "$(tenths 100)"); do sheet=$(app_sheet) && break; sleep 0.1; done
  [ -n "$sheet" ] || { echo "FAIL: no sheet to press $1 on"; shot demo-fail; exit 1; }
  xdotool windowfocus "$sheet" 2>/dev/null || true
  sleep 0.3
  xdotool key "$1"
}
press_on_sheet Return
archive=""
for _ in $(seq "$(tenths 300)"); do
  archive=$(find "$downloads" -maxdepth 1 -name 'VeskKit_Log_*.zip' | head -1)
  [ -n "$archive" ] && break
  sleep 0.1
done
[ -n "$archive" ] || { echo "FAIL: no log archive in $downloads"; ls -la "$downloads"; shot demo-fail; exit 1; }
[ "$(head -c 2 "$archive")" = PK ] || { echo "FAIL: $archive is no zip archive"; exit 1; }
cp "$archive" "$work/exported.zip"
press_on_sheet Escape
for _ in $(seq "$(tenths 100)"); do app_sheet >/dev/null || break; sleep 0.1; done
if app_sheet >/dev/null; then echo "FAIL: the success sheet stayed"; shot demo-fail; exit 1; fi

# ---- a start while the demo runs -----------------------------------------------------
# It says so before any set-up or build, which would only keep the user waiting (and
# rebuild the program under the running demo): the run command is started from a copy
# of the tree whose set-up and build tools leave a mark when they run.
again="$work/again"
mkdir -p "$again/tree/scripts" "$again/bin"
cp "$repo/scripts/run" "$again/tree/scripts/run"
printf '#!/bin/sh\necho setup >>"%s/ran"\n' "$again" >"$again/tree/scripts/setup"
for tool in cmake ninja; do
  printf '#!/bin/sh\necho %s >>"%s/ran"\nexit 1\n' "$tool" "$again" >"$again/bin/$tool"
  chmod +x "$again/bin/$tool"
done
demo_processes() {
  for name in sonquill-kit fake-cloud fake-speech sonquill-dongle-sim gnome-keyring-daemon dbus-daemon pulseaudio; do
    echo "$name $(pgrep -s "$sid" -f "$name" | sort | tr '\n' ' ')"
  done
}
processes_before=$(demo_processes)
for args in "--demo" "--demo --fresh"; do
  status=0
  started=$(date +%s%N)
  # shellcheck disable=SC2086
  PATH="$again/bin:$PATH" SONQUILL_BUILD_DIR="$build" SONQUILL_DEMO_STATE="$work/state" \
    QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 \
    timeout "$(( $(tenths 300) / 10 ))" bash "$again/tree/scripts/run" $args >"$again/out" 2>&1 || status=$?
  echo "scripts/run $args beside the running demo: status $status after $(( ($(date +%s%N) - started) / 1000000 )) ms"
  case "$args" in
    --demo) want=0; said="scripts/run: the demo is already running; its window comes to the front" ;;
    *) want=1; said="scripts/run: a demo is running on $work/state; quit it before starting afresh" ;;
  esac
  if [ -e "$again/ran" ]; then echo "FAIL: scripts/run $args ran $(tr '\n' ' ' <"$again/ran")first"; cat "$again/out"; exit 1; fi
  [ "$status" = "$want" ] || { echo "FAIL: scripts/run $args ended with $status, not $want:"; cat "$again/out"; exit 1; }
  [ "$(head -n 1 "$again/out")" = "$said" ] || { echo "FAIL: scripts/run $args said:"; cat "$again/out"; exit 1; }
done
# The running demo is untouched: the same processes, still signed in.
[ "$(demo_processes)" = "$processes_before" ] || {
  echo "FAIL: the demo's processes changed from"; echo "$processes_before"; echo "to"; demo_processes; exit 1; }
grep -q 'CodableSaver_UserAccountItem' "$defaults" || { echo "FAIL: the sign-in went with the second start"; exit 1; }
quit_demo
grep -q 'CodableSaver_UserAccountItem' "$defaults" || { echo "FAIL: the sign-in was lost in the second run"; exit 1; }

# The banner's command that reads the log works as printed, from any folder.
log_command=$(grep -m1 'xlog-decode --key-file' "$work/run.out" | sed 's/^ *//')
[ -n "$log_command" ] || { echo "FAIL: the banner shows no command that reads the log"; cat "$work/run.out"; exit 1; }
case "$log_command" in /*) ;; *) echo "FAIL: the log command is not a full path: $log_command"; exit 1 ;; esac
decoded=$(cd / && ASAN_OPTIONS=detect_leaks=0 bash -c "$log_command" 2>&1) || {
  echo "FAIL: the banner's log command failed from /:"; echo "$decoded" | tail -n 5; exit 1; }
[ -n "$decoded" ] || { echo "FAIL: the banner's log command read nothing"; exit 1; }

# ---- a fresh start: what the user exported stays -------------------------------------
gid=$(cat "$work/state/gid")
start_demo --fresh
[ "$(cat "$work/state/gid")" != "$gid" ] || { echo "FAIL: the fresh start kept the demo's id"; exit 1; }
cmp -s "$archive" "$work/exported.zip" || { echo "FAIL: the fresh start took $archive"; ls -la "$downloads"; exit 1; }
quit_demo
echo "demo ran, signed in, kept the sign-in in a second run, exported to ~/Downloads, told a start beside it at once," \
  "stopped cleanly and started afresh with the export kept"
