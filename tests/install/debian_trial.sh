#!/usr/bin/env bash
# Tries the Debian packages of DIST on a fresh Debian bookworm, as a user would: a root made
# with debootstrap from Debian's mirror, with a compiler and pkg-config (for the README's C
# program), a user, and what the packages depend on, resolved by apt from the mirror.  That root
# is kept in CACHE, keyed by the list of those packages, and copied for each run; in the copy
# installed_packages_check.sh installs the packages, checks them, removes and purges them.
# Without network the trial says so and is skipped.  Run as root (debootstrap, chroot).
# Usage: debian_trial.sh DIST CACHE README
set -euo pipefail
dist=$(realpath "$1") cache=$(realpath -m "$2") readme=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
suite=bookworm
mirror=http://deb.debian.org/debian
includes=build-essential,pkg-config
user=trial
[ "$(id -u)" -eq 0 ] || { echo "debian_trial.sh: run it as root (debootstrap, chroot)" >&2; exit 2; }

echo "== trial of the Debian packages on a fresh Debian $suite"
if ! timeout 20 bash -c 'exec 3<>/dev/tcp/deb.debian.org/80' 2>/dev/null; then
  echo "== trial skipped: no network (deb.debian.org cannot be reached)"
  exit 0
fi

debs=("$dist"/*.deb)
[ -f "${debs[0]}" ] || { echo "debian_trial.sh: no .deb in $dist" >&2; exit 1; }
ours=()
for deb in "${debs[@]}"; do ours+=("$(dpkg-deb -f "$deb" Package)"); done
# What the packages need from Debian: their Depends and Recommends, less their own names.
needed=$(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Depends; dpkg-deb -f "$deb" Recommends; done |
  tr ',' '\n' | sed 's/^ *//; s/ *$//' | grep -v '^$' |
  grep -vxE "($(IFS='|'; echo "${ours[*]}"))( .*)?" | sort -u | paste -sd, | sed 's/,/, /g')
key=$(printf '%s\n' "$suite" "$mirror" "$includes" "$needed" | sha256sum | cut -c1-16)
pristine=$cache/root-$key

# Runs a command chrooted into ROOT, in a mount namespace of its own: /proc, and a /dev of its
# own with the usual nodes and a private instance of devpts for the sim's pseudo-terminals.
in_root() {
  unshare --mount --fork -- bash -euc '
    root=$1
    shift
    mount -t proc proc "$root/proc"
    mount -t tmpfs -o mode=755 tmpfs "$root/dev"
    for node in "null 1 3" "zero 1 5" "full 1 7" "random 1 8" "urandom 1 9" "tty 5 0"; do
      read -r name major minor <<<"$node"
      mknod -m 666 "$root/dev/$name" c "$major" "$minor"
    done
    mkdir "$root/dev/pts" "$root/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
    ln -s pts/ptmx "$root/dev/ptmx"
    mount -t tmpfs tmpfs "$root/dev/shm"
    exec chroot "$root" "$@"
  ' bash "$@"
}

if [ ! -d "$pristine" ]; then
  echo "== making the Debian $suite root $key (logs: $pristine.*.log)"
  mkdir -p "$cache"
  rm -rf "$cache"/root-*
  part=$pristine.part
  debootstrap --include="$includes" "$suite" "$part" "$mirror" >"$pristine.debootstrap.log" 2>&1 ||
    { tail -n 20 "$pristine.debootstrap.log" >&2; exit 1; }
  printf 'deb %s %s main\ndeb %s %s-updates main\ndeb http://deb.debian.org/debian-security %s-security main\n' \
    "$mirror" "$suite" "$mirror" "$suite" "$suite" >"$part/etc/apt/sources.list"
  cp /etc/resolv.conf "$part/etc/resolv.conf"
  chroot "$part" useradd --create-home --shell /bin/bash "$user"
  echo "   what the packages need: $needed"
  in_root "$part" bash -c 'apt-get update && DEBIAN_FRONTEND=noninteractive apt-get satisfy -y "$1"' bash "$needed" \
    >"$pristine.apt.log" 2>&1 || { tail -n 20 "$pristine.apt.log" >&2; exit 1; }
  in_root "$part" apt-get clean
  mv "$part" "$pristine"
fi

root=$cache/run
rm -rf "$root"
cp -a "$pristine" "$root"
trial=$root/tmp/trial
mkdir -p "$trial/debs"
cp "${debs[@]}" "$trial/debs/"
cp "$here/installed_packages_check.sh" "$here/installed_checks.sh" "$readme" "$trial/"
chmod -R a+rX "$trial"
in_root "$root" bash /tmp/trial/installed_packages_check.sh /tmp/trial/debs "$user" "/tmp/trial/$(basename "$readme")"
rm -rf "$root"
