#!/usr/bin/env bash
# Installs the build into a fresh temporary prefix, then builds a small C program against
# it twice: through pkg-config, and through find_package(tidelnk).  Each must run.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR [CFLAG...]
set -euo pipefail
build=$1 source=$2
shift 2
cflags=("$@")
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix/usr" >/dev/null
pcdir=$(dirname "$(find "$prefix" -name tidelnk.pc)")
libdir=$(dirname "$(find "$prefix" -name 'libtidelnk.so' | head -n 1)")

echo "== pkg-config"
export PKG_CONFIG_PATH=$pcdir
cc -std=c99 -Wall -Werror "${cflags[@]}" -o "$prefix/by-pkg-config" "$source/tests/install/consumer/main.c" \
  $(pkg-config --cflags --libs tidelnk)
LD_LIBRARY_PATH=$libdir "$prefix/by-pkg-config"

echo "== find_package"
cmake -S "$source/tests/install/consumer" -B "$prefix/consumer" -DCMAKE_PREFIX_PATH="$prefix/usr" \
  -DCMAKE_C_FLAGS="${cflags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${cflags[*]}" >/dev/null
cmake --build "$prefix/consumer" >/dev/null
LD_LIBRARY_PATH=$libdir "$prefix/consumer/consumer"
