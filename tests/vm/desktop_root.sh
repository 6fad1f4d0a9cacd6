#!/bin/sh
# Builds, once, a root of a Debian release that boots systemd into a desktop
# compositor (kde: KWin; gnome: mutter), from the machine's own apt sources
# with the release name changed, as an ext4 image the VM boots from:
# CACHE/DESKTOP-root.img (its build's output in CACHE/DESKTOP-root.log). Prints its path.
#   desktop_root.sh DESKTOP RELEASE CACHE
set -eu
. "$(dirname "$0")/image.sh"
. "$(dirname "$0")/release.sh"
desktop=$1
release=$2
cache=$3
image=$cache/$desktop-root.img

# What every desktop root holds: systemd as PID 1 with logind (both
# compositors take their devices only through it), udev, a system bus, the
# test's Wayland client and the tools its cases use.
common="systemd,dbus,libpam-systemd,udev,wev,procps,libgl1-mesa-dri"
# What a desktop's root needs beyond its packages, as mmdebstrap's options.
set --
case $desktop in
  # Without polkitd KWin cannot activate its session and opens no DRM device.
  kde)
    packages="$common,polkitd,kwin-wayland,libegl-mesa0,libgbm1"
    # KWin finds a client's desktop file through KService, which indexes
    # desktop files only as a menu file lists them. KDE Frameworks 6 ships
    # none (applications.menu was KF5's): a Plasma session has Plasma's own,
    # named by XDG_MENU_PREFIX=plasma- (desktop_session.sh). Only that file
    # is taken from Plasma's package, with the root's apt state, not the
    # whole of Plasma.
    # shellcheck disable=SC2016
    set -- --customize-hook='[ -e "$1/etc/xdg/menus/applications.menu" ] || (
      cd "$1/tmp"
      APT_CONFIG=$MMDEBSTRAP_APT_CONFIG apt-get -q download plasma-workspace
      dpkg-deb --fsys-tarfile plasma-workspace_*.deb | tar -x -C "$1" ./etc/xdg/menus/plasma-applications.menu
      rm plasma-workspace_*.deb)' ;;
  gnome)
    packages="$common,dbus-user-session,mutter,dconf-gsettings-backend,dconf-service,libglib2.0-bin,fonts-dejavu-core"
    # lpk's quiet way into mutter (its EIS, no Start) needs libei, which
    # Debian has from trixie on, and xkbcommon for the keymap mutter sends.
    [ "$release" = bookworm ] || packages="$packages,libei1,libxkbcommon0" ;;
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

root=$cache/$desktop-root.part
rm -rf "$root"
# The session user, uid 1000, is in a group of its own for /dev/uinput, which
# the tests grant and revoke with chgrp and chmod as a udev rule would. The
# gid is the first one below 1000 that the packages' system groups left free.
# A fixed machine-id keeps systemd from running its first-boot steps.
# shellcheck disable=SC2016
release_sources "$release" | mmdebstrap --variant=essential --include="$packages" \
  --customize-hook='gid=999; while cut -d: -f3 "$1/etc/group" | grep -qx "$gid"; do gid=$((gid - 1)); done
    echo "uinput:x:$gid:user" >>"$1/etc/group"
    echo "user:x:1000:" >>"$1/etc/group"
    echo "user:x:1000:1000:lpk test user:/home/user:/bin/sh" >>"$1/etc/passwd"
    echo "user:*:19000:0:99999:7:::" >>"$1/etc/shadow"
    mkdir -p "$1/home/user"
    chown 1000:1000 "$1/home/user"
    chmod 0700 "$1/home/user"
    echo 6c706b2d6465736b746f702d726f6f74 >"$1/etc/machine-id"' \
  "$@" \
  "$release" "$root" - >"$cache/$desktop-root.log" 2>&1 || {
  tail -n 20 "$cache/$desktop-root.log" >&2
  exit 1
}
pack_root "$root" "$image"
