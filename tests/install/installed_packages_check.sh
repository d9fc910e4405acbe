#!/usr/bin/env bash
# Run as root inside a fresh Debian root (debian_trial.sh makes one): installs the Debian
# packages of DEBS_DIR as a user does, `apt-get install ./*.deb`, and checks them: none but the
# windows' plugin needs GTK; the library is in the loader's cache (the ldconfig trigger); the
# windows' plugin lies where the library looks for it and finds every library it needs;
# `tidelnk --version` tells the packages' version; and installed_checks.sh passes for USER on
# the prefix /usr (the tool against tidelnk-sim, python3's import listing the files, the
# README's C program built through pkg-config).  Then it removes the packages, installs them
# again and purges them: each time the system's files are again those it had before the
# install, udev rules and the loader's cache entry included.
# Usage: installed_packages_check.sh DEBS_DIR USER README
set -euo pipefail
debs=$(realpath "$1") user=$2 readme=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "installed packages: $*" >&2
  exit 1
}

# The system's files and folders, less those that change as a system runs (caches, logs,
# scratch folders, apt's lists) and the mounted ones.
system_files() {
  find / -xdev \( -path /tmp -o -path /var/tmp -o -path /var/cache -o -path /var/log -o -path /var/lib/apt \
                  -o -path /run -o -path /proc -o -path /dev \) -prune -o -print | sort
}

# Fails unless the system's files are those before the install, naming those that differ.
same_files_as_before() {
  system_files >"$work/now"
  diff "$work/before" "$work/now" >"$work/diff" || {
    cat "$work/diff" >&2
    fail "after $1, the files above are not as before the install ('>' left behind, '<' gone)"
  }
}

# The loader's cache entry of libtidelnk.so.0: the path of the library, or nothing.
cached_library() {
  ldconfig -p | sed -n 's/^[[:space:]]*libtidelnk\.so\.0 .* => //p'
}

packages=()
for deb in "$debs"/*.deb; do
  package=$(dpkg-deb -f "$deb" Package)
  packages+=("$package")
  # GTK comes with the windows' plugin alone, which tidelnk only recommends.
  case $package in
    tidelnk-gtk*) ;;
    *) if dpkg-deb -f "$deb" Depends | grep -q 'libgtk'; then fail "$package needs GTK: $(dpkg-deb -f "$deb" Depends)"; fi ;;
  esac
done
[ ${#packages[@]} -gt 0 ] || fail "no .deb in $debs"
system_files >"$work/before"

# Installs the packages with apt-get, as a user does.
install_packages() {
  echo "== apt-get install ./*.deb: ${packages[*]}"
  (cd "$debs" && apt-get install -y ./*.deb) >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "apt-get install failed"; }
}

install_packages
version=$(dpkg-query -W -f '${Version}' tidelnk)

library=$(cached_library)
[ -n "$library" ] || fail "the loader's cache has no libtidelnk.so.0: no ldconfig trigger ran"
plugin=$(dirname "$(readlink -f "$library")")/tidelnk/libtidelnk-gtk.so
[ -f "$plugin" ] || fail "no windows' plugin where $library looks for it: $plugin"
if ldd "$plugin" | grep 'not found'; then fail "$plugin lacks the libraries above"; fi
told=$(tidelnk --version)
[ "$told" = "tidelnk $version" ] || fail "tidelnk --version says '$told', the packages are $version"
echo "libtidelnk.so.0 in the loader's cache: $library; the plugin beside it; $told"

echo "== the checks of an installed tidelnk, as the user $user"
runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$(getent passwd "$user" | cut -d: -f6)" LANG=C.UTF-8 \
  bash "$here/installed_checks.sh" /usr python3 "$readme"

echo "== apt-get remove"
apt-get remove -y "${packages[@]}" >"$work/remove.log" 2>&1 || { cat "$work/remove.log" >&2; fail "apt-get remove failed"; }
[ ! -e /usr/lib/udev/rules.d/70-tidelnk.rules ] || fail "the udev rules stayed after apt-get remove"
[ -z "$(cached_library)" ] || fail "libtidelnk.so.0 stayed in the loader's cache after apt-get remove"
same_files_as_before "apt-get remove"

# Removed packages without configuration files are gone whole; a purge is tried on them installed.
install_packages
echo "== apt-get purge"
apt-get purge -y "${packages[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "apt-get purge failed"; }
known=$(dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null | grep -v '^un' || true)
[ -z "$known" ] || fail "dpkg still knows, after apt-get purge: $known"
[ -z "$(cached_library)" ] || fail "libtidelnk.so.0 stayed in the loader's cache after apt-get purge"
same_files_as_before "apt-get purge"
echo "installed, used, removed and purged: ${packages[*]} $version; no file left behind"
