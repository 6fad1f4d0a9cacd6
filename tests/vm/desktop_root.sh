#!/bin/sh
# Builds, once, a Debian root that boots systemd into a desktop compositor
# (kde: KWin; gnome: mutter), from the machine's own apt sources, as an ext4
# image the VM boots from: CACHE/DESKTOP-root.img. Prints its path.
#   desktop_root.sh DESKTOP CACHE
set -eu
. "$(dirname "$0")/image.sh"
desktop=$1
cache=$2
image=$cache/$desktop-root.img

# What every desktop root holds: systemd as PID 1 with logind (both
# compositors take their devices only through it), udev, a system bus, the
# test's Wayland client and the tools its cases use.
common="systemd,dbus,libpam-systemd,udev,wev,procps,libgl1-mesa-dri"
case $desktop in
  # Without polkitd KWin cannot activate its session and opens no DRM device.
  kde) packages="$common,polkitd,kwin-wayland,libegl-mesa0,libgbm1" ;;
  gnome) packages="$common,dbus-user-session,mutter,dconf-gsettings-backend,dconf-service,libglib2.0-bin,fonts-dejavu-core" ;;
  *) echo "desktop_root.sh: no such desktop: $desktop" >&2; exit 2 ;;
esac

mkdir -p "$cache"
# Suites that share the cache may build at once; one builder per image.
exec 9>"$cache/$desktop-root.lock"
flock 9
if [ -f "$image" ]; then
  echo "$image"
  exit 0
fi

codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
# Every suite this machine's apt is set up to use (release, updates,
# security), so the root gets the same versions as the machine.
sources=$(apt-get indextargets --format '$(SITE) $(RELEASE) $(COMPONENT) $(IDENTIFIER)' |
  awk '$4 == "Packages" { print "deb " $1 " " $2 " " $3 }' | sort -u)
root=$cache/$desktop-root.part
rm -rf "$root"
# The session user, uid 1000, is in a group of its own for /dev/uinput, which
# the tests grant and revoke with chgrp and chmod as a udev rule would. The
# gid is the first one below 1000 that the packages' system groups left free.
# A fixed machine-id keeps systemd from running its first-boot steps.
# shellcheck disable=SC2016
printf '%s\n' "$sources" | mmdebstrap --variant=essential --include="$packages" \
  --customize-hook='gid=999; while cut -d: -f3 "$1/etc/group" | grep -qx "$gid"; do gid=$((gid - 1)); done
    echo "uinput:x:$gid:user" >>"$1/etc/group"
    echo "user:x:1000:" >>"$1/etc/group"
    echo "user:x:1000:1000:lpk test user:/home/user:/bin/sh" >>"$1/etc/passwd"
    echo "user:*:19000:0:99999:7:::" >>"$1/etc/shadow"
    mkdir -p "$1/home/user"
    chown 1000:1000 "$1/home/user"
    chmod 0700 "$1/home/user"
    echo 6c706b2d6465736b746f702d726f6f74 >"$1/etc/machine-id"' \
  "$codename" "$root" - >"$cache/$desktop-root.log" 2>&1 || {
  tail -n 20 "$cache/$desktop-root.log" >&2
  exit 1
}
pack_root "$root" "$image"
