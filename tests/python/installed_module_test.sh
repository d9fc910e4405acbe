#!/usr/bin/env bash
# The Python module as installed with the library into a fresh prefix: it finds the
# library beside it, with no TIDELNK_LIBRARY to point at it.
# Usage: installed_module_test.sh BUILD_DIR PYTHON
set -euo pipefail
build=$1 python=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix/usr" >/dev/null
module=$(dirname "$(find "$prefix" -path '*/tidelnk/__init__.py')")
unset TIDELNK_LIBRARY
export TIDELNK_CONFIG_DIR=$prefix/config TIDELNK_UI=none
cd "$prefix"
PYTHONPATH=$(dirname "$module") "$python" -c '
import tidelnk, sys
assert tidelnk.__file__.startswith(sys.argv[1]), tidelnk.__file__
tidelnk.set_model(1)
assert tidelnk.get_model() == 1
print("loaded", tidelnk._library.lib._name)
' "$prefix"
