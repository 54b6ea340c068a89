#!/usr/bin/env bash
# Installs Chordwell from a build tree into a temporary prefix and checks it as a user of
# the library sees it: the shared object's name and exports, headers without X11, and a
# program built against it through the CMake package and through pkg-config.
# Usage: check-consumer.sh BUILD_DIR "EXTRA_CXX_FLAGS"
set -euo pipefail
build=$1
flags=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" --component Chordwell >/dev/null
so=$(find "$prefix" -name 'libChordwell.so.*.*.*' | head -n1)
[ -n "$so" ] || { echo "no versioned libChordwell.so installed"; exit 1; }
libdir=$(dirname "$so")
[ -L "$libdir/libChordwell.so" ] || { echo "no development link libChordwell.so"; exit 1; }
# Read whole: grep -q ending a pipe early would make objdump die of SIGPIPE under pipefail.
headers=$(objdump -p "$so")
grep -q 'SONAME *libChordwell\.so\.1$' <<<"$headers" || { echo "SONAME is not libChordwell.so.1"; exit 1; }

# Only the public interface is exported.
exports=$(nm -D --defined-only "$so" | c++filt)
if grep -E 'KeyTable|HotKeysController|X11HotKeyBackend|QtKeyMapping' <<<"$exports"; then
  echo "private classes are exported"; exit 1
fi
grep -q 'Chordwell::keyFromString' <<<"$exports" || { echo "public functions are not exported"; exit 1; }
if grep -rlE 'X11/|Display\b|XEvent' "$prefix/include/Chordwell"; then
  echo "public headers mention X11"; exit 1
fi

export ASAN_OPTIONS=detect_leaks=0
export QT_QPA_PLATFORM=offscreen

cmake -S "$here" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/consumer"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
pkg-config --exists Chordwell || { echo "pkg-config does not find Chordwell"; exit 1; }
# shellcheck disable=SC2046
c++ -std=c++20 -fPIC $flags "$here/consumer.cxx" -o "$work/pc-consumer" $(pkg-config --cflags --libs Chordwell) \
  -Wl,-rpath,"$libdir"
"$work/pc-consumer"
echo "installed Chordwell is usable"
