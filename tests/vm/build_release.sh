#!/bin/sh
# Builds what a Debian release's VM suites boot, each once into CACHE (the
# release's folder of the cache: vm.py), all at once: the kernel (kernel.sh),
# the Wayland root (wayland_root.sh), the KDE and the GNOME roots
# (desktop_root.sh). Each builder waits mostly on the network and the disk,
# so together they take about the time of the slowest. Prints each one's time.
#   build_release.sh RELEASE CACHE
set -u
here=$(dirname "$0")
release=$1
cache=$2
mkdir -p "$cache"

# build NAME COMMAND...: runs the builder, then says how long it took (0 s: it was built before).
build() {
  name=$1
  shift
  start=$(date +%s)
  if "$@" >"$cache/$name.out" 2>&1; then
    echo "$release $name: $(($(date +%s) - start)) s"
  else
    echo "$release $name: FAILED after $(($(date +%s) - start)) s"
    sed "s/^/  /" "$cache/$name.out"
    return 1
  fi
}
build kernel sh "$here/kernel.sh" "$release" "$cache" &
kernel=$!
build wayland-root sh "$here/wayland_root.sh" "$release" "$cache" &
wayland=$!
build kde-root sh "$here/desktop_root.sh" kde "$release" "$cache" &
kde=$!
build gnome-root sh "$here/desktop_root.sh" gnome "$release" "$cache" &
gnome=$!
status=0
for builder in $kernel $wayland $kde $gnome; do
  wait "$builder" || status=1
done
exit $status
