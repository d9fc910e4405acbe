#!/usr/bin/env bash
# A user's build, as the README's build section makes it: configured with the tests off (so
# that it needs no GoogleTest), built, and installed into ~/.local of a scratch home.  Then,
# against the installed tidelnk-sim serving a copy of the installed sample: the installed
# tool; the Python module, imported by the system's python3 without PYTHONPATH; and the
# README's first C program, taken from the README's text and compiled by its own command.
# Usage: user_build_test.sh SOURCE_DIR PYTHON
set -euo pipefail
source=$1 python=$2
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export LC_ALL=C HOME=$work/home
prefix=$HOME/.local
mkdir -p "$HOME"
unset PYTHONPATH PYTHONUSERBASE PYTHONNOUSERSITE LD_LIBRARY_PATH TIDELNK_LIBRARY TIDELNK_PYTHON_DIR
export TIDELNK_CONFIG_DIR=$work/config TIDELNK_KEY_DIR=$work/keys TIDELNK_UI=none

echo "== configure, build and install with the tests off"
cmake -S "$source" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDELNK_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
if grep -q '^GTest_DIR' "$work/build/CMakeCache.txt"; then
  echo "the user's build looked for GoogleTest" >&2
  exit 1
fi
cmake --build "$work/build" -j 4 >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
cmake --install "$work/build" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
sample=$prefix/share/tidelnk/sample
grep -qF "$sample" "$prefix/share/man/man1/tidelnk-sim.1" || { echo "tidelnk-sim(1) does not name $sample" >&2; exit 1; }
test -s "$prefix/lib/udev/rules.d/70-tidelnk.rules" || { echo "no udev rules installed" >&2; exit 1; }

echo "== the installed sim serves a copy of the installed sample"
cp -r "$sample" "$work/organiser"
expected=$(ls "$work/organiser")
: >"$work/sim.in"
"$prefix/bin/tidelnk-sim" --root "$work/organiser" --unpaced <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
device=
for _ in $(seq 300); do
  device=$(head -n 1 "$work/sim.out")
  [ -n "$device" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$device" ] || { echo "tidelnk-sim did not start:" >&2; cat "$work/sim.log" >&2; exit 1; }
export TIDELNK_COM1=$device
cd "$work"

echo "== the installed tool"
"$prefix/bin/tidelnk" config --model iq
listed=$("$prefix/bin/tidelnk" dir)
[ "$listed" = "$expected" ] || { echo "tidelnk dir listed:"$'\n'"$listed" >&2; exit 1; }

echo "== import tidelnk with $python, without PYTHONPATH"
"$python" - "$prefix" "$expected" <<'PY'
import sys
import tidelnk
prefix, expected = sys.argv[1], sys.argv[2].split()
assert tidelnk.__file__.startswith(prefix + "/"), tidelnk.__file__
with tidelnk.Link():
    tidelnk.set_model(tidelnk.IQ)
    names = tidelnk.list_files()
assert names == expected, names
print("python3 lists", len(names), "files through", tidelnk.__file__)
PY

echo "== the README's first C program"
# Its model is its own choice: the settings of the runs above are thrown away.
rm -rf "$TIDELNK_CONFIG_DIR"
awk '/^```c$/ {take = 1; next} /^```$/ {take = 0} take' "$source/README.md" >first.c
compile=$(sed -n 's/^ *\(cc first\.c .*\)$/\1/p' "$source/README.md")
[ -s first.c ] && [ -n "$compile" ] || { echo "no first program or compile line in README.md" >&2; exit 1; }
printf 'R1\0records of the user build\0' >records.box
PKG_CONFIG_PATH=$prefix/lib/pkgconfig bash -c "$compile"
ran=$(LD_LIBRARY_PATH=$prefix/lib ./first 2>&1) || true
[ "$ran" = "listed 1, fetched 1, sent 1" ] || { echo "the first program said: $ran" >&2; exit 1; }
[ "$(tr -d '\r' <files.txt)" = "$expected" ] || { echo "files.txt:" >&2; cat files.txt >&2; exit 1; }
# The file image: the name, a blank, the length in three hex pairs lowest first, the bytes, 1Ah.
length=$(printf '%06X' "$(stat -c %s organiser/MEMO.TXT)")
{ printf 'MEMO.TXT %s' "${length:4:2}${length:2:2}${length:0:2}"; cat organiser/MEMO.TXT; printf '\x1a'; } >memo.expected
cmp memo.img memo.expected
cmp records.box organiser/DATA.BOX
echo "user build: tool, module and first program work from $prefix"
