#!/usr/bin/env bash
# The tool as installed into a fresh prefix: it runs from there, finding the library by
# its own place (no LD_LIBRARY_PATH), and its manual pages and its bash completion are
# where man and bash-completion look.
# Usage: installed_tool_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix/usr" >/dev/null
unset LD_LIBRARY_PATH
export TIDELNK_CONFIG_DIR=$prefix/config TIDELNK_UI=none
"$prefix/usr/bin/tidelnk" --version | grep -q '^tidelnk '
said=$("$prefix/usr/bin/tidelnk" verify /dev/null 2>&1 || true)
grep -q 'not a regular file' <<<"$said"
for page in man1/tidelnk.1 man3/tidelnk.3; do
  test -s "$prefix/usr/share/man/$page" || { echo "missing $page" >&2; exit 1; }
done
completion=$prefix/usr/share/bash-completion/completions/tidelnk
grep -q '^complete -F _tidelnk tidelnk$' "$completion" || { echo "missing the bash completion" >&2; exit 1; }
echo "installed tool runs; manual pages and the bash completion in place"
