#!/usr/bin/env bash
# Installs Plenfold from a build tree into a private prefix and builds and runs a small
# program against it twice: found through the CMake package, and through pkg-config.
# Usage: check-consumer.sh BUILD_DIR [EXTRA_COMPILER_FLAGS]
#   EXTRA_COMPILER_FLAGS: what the library was built with that its users need too
#   (for example -fsanitize=address,undefined for a sanitizer build).
set -euo pipefail

build=$(cd "$1" && pwd)
flags=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

cmake --install "$build" --component Plenfold --prefix "$prefix"
libdir=$(dirname "$(find "$prefix" -name 'libPlenfold.so' | head -n1)")

echo "== CMake package"
cmake -S "$here" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags"
cmake --build "$work/cmake-build"
# The program loads the installed library, not one of the build tree.
deps=$(env -u LD_LIBRARY_PATH ldd "$work/cmake-build/plenfold-consumer")
grep -q "libPlenfold\.so\.[0-9]* => $prefix/" <<<"$deps" || { echo "libPlenfold is not taken from the installed prefix"; echo "$deps"; exit 1; }
"$work/cmake-build/plenfold-consumer"

echo "== pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
pkg-config --exists --print-errors Plenfold
# shellcheck disable=SC2046,SC2086
c++ -std=c++17 -fPIC $flags "$here/consumer.cc" -o "$work/pc-consumer" $(pkg-config --cflags --libs Plenfold)
LD_LIBRARY_PATH="$libdir" "$work/pc-consumer"
