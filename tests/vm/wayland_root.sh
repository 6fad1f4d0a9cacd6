#!/bin/sh
# Builds, once, a Debian root with two Wayland compositors (sway, weston),
# seatd, udev and wev, from the machine's own apt sources, as an ext4 image
# the VM boots from: CACHE/wayland-root.img. Prints its path.
#   wayland_root.sh CACHE
set -eu
. "$(dirname "$0")/image.sh"
cache=$1
image=$cache/wayland-root.img
mkdir -p "$cache"
if [ -f "$image" ]; then
  echo "$image"
  exit 0
fi
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
# The mirror is whatever this machine's apt is set up to use.
mirror=$(apt-get indextargets --format '$(SITE) $(RELEASE) $(IDENTIFIER)' |
  awk -v codename="$codename" '$2 == codename && $3 == "Packages" { print $1; exit }')
root=$cache/wayland-root.part
rm -rf "$root"
# debootstrap does not choose among alternatives: sway's polkitd wants a
# logind and a system bus, dconf a session bus, so they are named here.
debootstrap --variant=minbase \
  --include=sway,weston,seatd,udev,wev,kbd,kmod,util-linux,dbus,dbus-user-session,libpam-systemd,systemd,systemd-sysv \
  "$codename" "$root" "$mirror" >"$cache/debootstrap.log" 2>&1 || {
  tail -n 20 "$cache/debootstrap.log" >&2
  exit 1
}
chroot "$root" groupadd --gid 990 uinput
chroot "$root" useradd --create-home --uid 1000 --groups video,input,uinput user
pack_root "$root" "$image"
