#!/bin/sh
# Builds, once, a root of a Debian release with two Wayland compositors (sway,
# weston), seatd, udev and wev, from the machine's own apt sources with the
# release name changed, as an ext4 image the VM boots from:
# CACHE/wayland-root.img (its build's output in CACHE/wayland-root.log). Prints its path.
#   wayland_root.sh RELEASE CACHE
set -eu
. "$(dirname "$0")/image.sh"
. "$(dirname "$0")/release.sh"
release=$1
cache=$2
image=$cache/wayland-root.img
mkdir -p "$cache"
exec 9>"$cache/wayland-root.lock"
flock 9
if [ -f "$image" ]; then
  echo "$image"
  exit 0
fi
root=$cache/wayland-root.part
rm -rf "$root"
# sway's polkitd wants a logind and a system bus, dconf a session bus: they
# are named here so that no alternative is chosen for them. The session's
# user, uid 1000, may use the GPU and input devices, and /dev/uinput through
# the uinput group, gid 990 (wayland_session.sh grants it as a udev rule would).
# shellcheck disable=SC2016
release_sources "$release" | mmdebstrap --variant=minbase \
  --include=sway,weston,seatd,udev,wev,kbd,kmod,util-linux,dbus,dbus-user-session,libpam-systemd,systemd,systemd-sysv \
  --customize-hook='chroot "$1" groupadd --gid 990 uinput' \
  --customize-hook='chroot "$1" useradd --create-home --uid 1000 --groups video,input,uinput user' \
  "$release" "$root" - >"$cache/wayland-root.log" 2>&1 || {
  tail -n 20 "$cache/wayland-root.log" >&2
  exit 1
}
pack_root "$root" "$image"
