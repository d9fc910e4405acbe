#!/usr/bin/env bash
# The Python module as a package: an sdist and a wheel built offline from a copy of the
# checkout (as scripts/package builds them), both of the CMake project's version; the wheel,
# installed by pip into a venv, holds py.typed and no path of its own to the library, and its
# module loads the library that TIDELNK_LIBRARY names or, without it, the one the loader's
# search finds.
# Usage: python_package_test.sh SOURCE_DIR PYTHON VERSION LIBRARY
set -euo pipefail
source=$1 python=$2 version=$3 library=$(realpath "$4")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset PYTHONPATH TIDELNK_LIBRARY LD_LIBRARY_PATH
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 TIDELNK_CONFIG_DIR=$work/config TIDELNK_UI=none

mkdir "$work/checkout"
cp "$source/CMakeLists.txt" "$work/checkout/"
cp -r "$source/python" "$work/checkout/python"
echo "== python3 -m build --no-isolation"
"$python" -m build --no-isolation --outdir "$work/dist" "$work/checkout/python" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; exit 1; }
wheel=$work/dist/tidelnk-$version-py3-none-any.whl
for artefact in "$work/dist/tidelnk-$version.tar.gz" "$wheel"; do
  [ -f "$artefact" ] || { echo "no $(basename "$artefact"); built:" >&2; ls "$work/dist" >&2; exit 1; }
done

echo "== pip install the wheel into a venv"
"$python" -m venv "$work/venv"
"$work/venv/bin/python" -m pip install --no-deps "$wheel" >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; exit 1; }
site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
[ -f "$site/tidelnk/py.typed" ] || { echo "the wheel has no tidelnk/py.typed" >&2; exit 1; }
[ ! -e "$site/tidelnk/_location.py" ] || { echo "the wheel names a path to the library" >&2; exit 1; }

# The module from the venv, away from the checkout, calls the library: the model it sets is
# the one the library gives back.
check='import sys, tidelnk
assert tidelnk.__file__.startswith(sys.argv[1]), tidelnk.__file__
for model in (tidelnk.ZR5000, tidelnk.IQ):
    tidelnk.set_model(model)
    assert tidelnk.get_model() == model, (model, tidelnk.get_model())
print("tidelnk", sys.argv[2], "from", tidelnk.__file__, "loads", tidelnk._library.lib._name)'
cd "$work"
echo "== the library that TIDELNK_LIBRARY names"
TIDELNK_LIBRARY=$library "$work/venv/bin/python" -c "$check" "$site" "$version"
echo "== the library that the loader's search finds"
LD_LIBRARY_PATH=$(dirname "$library") "$work/venv/bin/python" -c "$check" "$site" "$version"
