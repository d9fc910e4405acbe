#!/usr/bin/env bash
# A user's build, as the README's build section makes it for ~/.local: configured with the
# tests off (so that it needs no GoogleTest), built, and installed into ~/.local of a
# scratch home, where python3 finds the module in its user site.  Then the checks of an
# installed tidelnk (installed_checks.sh), with the settings the README gives for ~/.local.
# Usage: user_build_test.sh SOURCE_DIR PYTHON
set -euo pipefail
source=$1 python=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export HOME=$work/home
prefix=$HOME/.local
mkdir -p "$HOME"
unset PYTHONPATH PYTHONUSERBASE PYTHONNOUSERSITE LD_LIBRARY_PATH TIDELNK_PYTHON_DIR

echo "== configure, build and install with the tests off"
cmake -S "$source" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDELNK_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
if grep -q '^GTest_DIR' "$work/build/CMakeCache.txt"; then
  echo "the user's build looked for GoogleTest" >&2
  exit 1
fi
cmake --build "$work/build" -j 4 >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
cmake --install "$work/build" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }

PKG_CONFIG_PATH=$prefix/lib/pkgconfig LD_LIBRARY_PATH=$prefix/lib \
  "$(dirname "$0")/installed_checks.sh" "$prefix" "$python" "$source/README.md"
