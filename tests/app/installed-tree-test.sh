#!/usr/bin/env bash
# Installs the whole build into a prefix, moves the tree somewhere else, and checks the
# installed copy as a packager and a user meet it: each shared library exports its public
# interface only, the application finds its libraries relative to itself and starts,
# and the desktop file passes the validator.
#   installed-tree-test.sh BUILD-DIR
set -euo pipefail
build=$(cd "$1" && pwd)
command -v desktop-file-validate >/dev/null || { echo "SKIP: desktop-file-validate is missing"; exit 77; }

work=$(mktemp -d)
app=""
finish() {
  if [ -n "$app" ]; then kill -KILL "$app" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT

cmake --install "$build" --prefix "$work/first" >/dev/null
# Where it was installed must not matter.
mv "$work/first" "$work/moved"
prefix=$work/moved
fail() { echo "FAIL: $*"; exit 1; }

# Exports: names in the library's own namespace (classes, their type information and
# virtual tables), the version data and the version node; nothing of the standard
# library's or Qt's templates.
for lib in Plenfold Chordwell; do
  so=$(find "$prefix" -name "lib$lib.so.*.*.*" | head -n1)
  [ -n "$so" ] || fail "lib$lib is not installed"
  stray=$(nm -D --defined-only -f posix "$so" | cut -d' ' -f1 | sed 's/@.*//' | c++filt |
    grep -vE "^($lib::|typeinfo for $lib::|typeinfo name for $lib::|vtable for $lib::|non-virtual thunk to $lib::|${lib}Version(Number|String)$|${lib^^}_[0-9]+$)" || true)
  [ -z "$stray" ] || fail "lib$lib exports more than its interface:"$'\n'"$stray"
done

bin=$prefix/bin/sonquill-kit
[ -x "$bin" ] || fail "the application is not installed"
runpath=$(readelf -d "$bin" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
case "$runpath" in
  *'$ORIGIN'*) ;;
  *) fail "the application's RUNPATH is not relative to it: '$runpath'" ;;
esac
# Read once: grep -q ending a pipe early would make ldd die of SIGPIPE under pipefail.
deps=$(env -u LD_LIBRARY_PATH ldd "$bin")
if grep -E 'not found' <<<"$deps"; then fail "libraries not found"; fi
# Each library of the tree that the program needs comes from the tree. Which ones it needs
# is what its link kept: Chordwell for the global hot key; Plenfold only while a screen
# makes a Plenfold menu (a Release link drops an unused library), and its installed use
# is checked by its own consumer test (tests/plenfold/consumer).
needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
grep -q '^libChordwell\.so' <<<"$needed" || fail "the application does not load libChordwell"
for name in $needed; do
  [ -n "$(find "$prefix" -name "$name" -print -quit)" ] || continue
  grep -qE "^[[:space:]]*${name//./\\.} => $prefix/" <<<"$deps" || fail "$name is not taken from the installed tree"
done
# The web engine comes with the first web sheet, from the module beside the program's
# libraries; nothing the program itself needs links it.
if grep -i 'webengine' <<<"$deps"; then fail "the application links the web engine"; fi
module=$(find "$prefix" -path '*/sonquill-kit/libsk_webview.so')
[ -n "$module" ] || fail "the web page module is not installed"
if env -u LD_LIBRARY_PATH ldd "$module" | grep 'not found'; then fail "the web page module's libraries are not found"; fi

# It starts: with a home of its own it saves its settings at launch and quits on SIGTERM.
home=$work/home
mkdir -p "$home" "$work/runtime"
chmod 700 "$work/runtime"
env -u LD_LIBRARY_PATH -u DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen \
  ASAN_OPTIONS=detect_leaks=0 "$bin" >"$work/app.out" 2>&1 &
app=$!
started=""
for _ in $(seq 600); do
  [ -s "$home/.config/Sonquill_Kit/defaults.json" ] && { started=1; break; }
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
[ -n "$started" ] || { cat "$work/app.out"; fail "the installed application did not start"; }
kill -TERM "$app"
status=0
wait "$app" || status=$?
app=""
[ "$status" -eq 0 ] || { cat "$work/app.out"; fail "the application ended with $status on SIGTERM"; }

desktop=$prefix/share/applications/sonquill-kit.desktop
[ -f "$desktop" ] || fail "no desktop file installed"
desktop-file-validate "$desktop" || fail "the installed desktop file does not validate"
echo "installed tree is sound"
