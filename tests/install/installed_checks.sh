#!/usr/bin/env bash
# Checks an installed tidelnk as its user meets it, against the installed tidelnk-sim serving
# a copy of the installed sample: the manual page of the sim and the udev rules are in place;
# the installed tool lists the files; python3 imports the module without PYTHONPATH and lists
# them too; and the README's first C program, taken from the README's text and compiled by
# the README's own command, does its jobs.  The caller sets what the README tells a user of
# that prefix to set (PKG_CONFIG_PATH, LD_LIBRARY_PATH).
# Usage: installed_checks.sh PREFIX PYTHON README
set -euo pipefail
prefix=$1 python=$2 readme=$(realpath "$3")
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export LC_ALL=C
unset PYTHONPATH TIDELNK_LIBRARY
export TIDELNK_CONFIG_DIR=$work/config TIDELNK_KEY_DIR=$work/keys TIDELNK_UI=none
cd "$work"

sample=$prefix/share/tidelnk/sample
# The manual page as installed, or compressed as a Debian package installs it.
zgrep -qF "$sample" "$prefix"/share/man/man1/tidelnk-sim.1* || { echo "tidelnk-sim(1) does not name $sample" >&2; exit 1; }
test -s "$prefix/lib/udev/rules.d/70-tidelnk.rules" || { echo "no udev rules installed" >&2; exit 1; }

echo "== the installed sim serves a copy of the installed sample"
cp -r "$sample" organiser
expected=$(ls organiser)
: >sim.in
"$prefix/bin/tidelnk-sim" --root organiser --unpaced <sim.in >sim.out 2>sim.log &
sim_pid=$!
device=
for _ in $(seq 300); do
  device=$(head -n 1 sim.out)
  [ -n "$device" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$device" ] || { echo "tidelnk-sim did not start:" >&2; cat sim.log >&2; exit 1; }
export TIDELNK_COM1=$device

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
awk '/^```c$/ {take = 1; next} /^```$/ {take = 0} take' "$readme" >first.c
compile=$(sed -n 's/^ *\(cc first\.c .*\)$/\1/p' "$readme")
[ -s first.c ] && [ -n "$compile" ] || { echo "no first program or compile line in $readme" >&2; exit 1; }
echo "\$ $compile"
bash -c "$compile"
# The records it sends, fetched as the README says (the model is the tool's for this run).
"$prefix/bin/tidelnk" config --model iq
"$prefix/bin/tidelnk" fetch MEMO.BOX
rm -rf "$TIDELNK_CONFIG_DIR"
ran=$(./first 2>&1) || true
[ "$ran" = "listed 1, fetched 1, sent 1" ] || { echo "the first program said: $ran" >&2; exit 1; }
[ "$(tr -d '\r' <files.txt)" = "$expected" ] || { echo "files.txt:" >&2; cat files.txt >&2; exit 1; }
# The file image: the name, a blank, the length in three hex pairs lowest first, the bytes, 1Ah.
length=$(printf '%06X' "$(stat -c %s organiser/MEMO.TXT)")
{ printf 'MEMO.TXT %s' "${length:4:2}${length:2:2}${length:0:2}"; cat organiser/MEMO.TXT; printf '\x1a'; } >memo.expected
cmp memo.img memo.expected
cmp MEMO.BOX organiser/DATA.BOX
echo "$ran"
echo "installed tidelnk works from $prefix: the tool, the module and the first program"
