#!/bin/sh
# Watches GNOME Shell's screen-sharing indicator while lpk runs; not a test.
# GNOME Shell runs headless (no VM: it needs no devices) on private system and
# session buses, with a small extension that logs each remote-access handle
# mutter announces (what the indicator listens to) and each change of the
# indicator's visibility, and a bus monitor that counts lpk's calls into
# mutter's RemoteDesktop (Start: a session the indicator shows; ConnectToEIS:
# keys through EIS on a session never started).
# Without RELEASE it runs the machine's own GNOME Shell (Debian 12: 43). With
# one it runs that Debian release's, from a root built once with mmdebstrap from
# the machine's apt sources with the release name changed, kept in
# CACHE/indicator-root.tar (CACHE: ${LPK_VM_CACHE:-/tmp/lpk-vm}/RELEASE), and
# entered with chroot in a mount namespace of its own; lpk is copied in.
#   bench/gnome_indicator.sh LPK                  (needs gnome-shell: apt-get install gnome-shell)
#   bench/gnome_indicator.sh LPK RELEASE [CACHE]  (needs root and mmdebstrap: apt-get install mmdebstrap)
set -eu
lpk=$(realpath "$1")
release=${2:-}
work=$(mktemp -d)
# A root's mounts live in the namespace that dies with its last process, so
# nothing is mounted under the work folder here.
trap 'rm -rf --one-file-system "$work"' EXIT

if [ -z "$release" ]; then
  command -v gnome-shell >/dev/null || { echo "bench/gnome_indicator.sh needs gnome-shell" >&2; exit 1; }
  box=$work
  inside=$work
  enter() { "$@"; }
else
  command -v mmdebstrap >/dev/null || { echo "bench/gnome_indicator.sh needs mmdebstrap" >&2; exit 1; }
  . "$(dirname "$0")/../tests/vm/release.sh"
  cache=${3:-${LPK_VM_CACHE:-/tmp/lpk-vm}/$release}
  mkdir -p "$cache"
  (
    # Benches that share the cache may build at once; one builder.
    flock 9
    [ ! -f "$cache/indicator-root.tar" ] || exit 0
    # libei and xkbcommon: what lpk's EIS way loads; dbus: both buses and the monitor.
    # shellcheck disable=SC2016
    release_sources "$release" | mmdebstrap --variant=minbase --format=tar \
      --include=gnome-shell,libei1,libxkbcommon0,dbus,fonts-dejavu-core \
      --customize-hook='rm -rf "$1/var/cache/apt/archives/"*.deb "$1/var/lib/apt/lists/"*' \
      "$release" "$cache/indicator-root.tar.part" - >"$cache/indicator-root.log" 2>&1 || {
      tail -n 20 "$cache/indicator-root.log" >&2
      exit 1
    }
    mv "$cache/indicator-root.tar.part" "$cache/indicator-root.tar"
  ) 9>"$cache/indicator-root.lock"
  root=$work/root
  mkdir "$root"
  tar -xf "$cache/indicator-root.tar" -C "$root" --numeric-owner
  # libdbus will not start without a machine id.
  [ -s "$root/etc/machine-id" ] || echo 6c706b2d696e64696361746f722d3031 >"$root/etc/machine-id"
  box=$root/watch
  inside=/watch
  mkdir "$box"
  enter() {
    # shellcheck disable=SC2016
    unshare --mount --propagation private -- sh -c 'root=$1; shift
      mount -t proc proc "$root/proc"
      mount --rbind /sys "$root/sys"
      mount --rbind /dev "$root/dev"
      exec chroot "$root" "$@"' sh "$root" "$@"
  }
fi
cp "$lpk" "$box/lpk"

# GNOME Shell asks logind on the system bus; with no system bus it does not start.
cat >"$box/system.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$inside/system_bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF

shell_version=$(enter gnome-shell --version | sed -n 's/^GNOME Shell \([0-9]*\).*/\1/p')
extension=$box/home/.local/share/gnome-shell/extensions/probe@lpk
mkdir -p "$extension" "$box/home/.config/glib-2.0/settings" "$box/runtime"
chmod 0700 "$box/runtime"
cat >"$extension/metadata.json" <<EOF
{"uuid": "probe@lpk", "name": "lpk probe", "description": "remote-access handles and the indicator", "shell-version": ["$shell_version"]}
EOF
# What the probe does, in both forms of extension: GNOME Shell 45 made them ES
# modules. The indicator is the panel's screenSharing item in 43 and 48 alike.
# shellcheck disable=SC2016
watch='function say(text) { printerr(`PROBE ${Math.round(GLib.get_monotonic_time() / 1000)} ${text}`); }
function watch() {
    global.backend.get_remote_access_controller().connect("new-handle", (controller, handle) => {
        say(`remote-access handle${handle.is_recording ? " (recording)" : ""}`);
        handle.connect("stopped", () => say("handle stopped"));
    });
    const indicator = Main.panel.statusArea.screenSharing;
    indicator.connect("notify::visible", () => say(`indicator ${indicator.visible ? "shown" : "hidden"}`));
    say("ready");
}'
if [ "$shell_version" -lt 45 ]; then
  printf '%s\n' 'const Main = imports.ui.main;' 'const GLib = imports.gi.GLib;' "$watch" \
    'function init() { return {enable: watch, disable() {}}; }' >"$extension/extension.js"
else
  printf '%s\n' "import GLib from 'gi://GLib';" "import * as Main from 'resource:///org/gnome/shell/ui/main.js';" \
    "import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';" "$watch" \
    'export default class extends Extension { enable() { watch(); } disable() {} }' >"$extension/extension.js"
fi
printf '[org/gnome/shell]\nenabled-extensions=['"'"'probe@lpk'"'"']\n' >"$box/home/.config/glib-2.0/settings/keyfile"

cat >"$box/session.sh" <<'EOF'
log=$WORK/shell.log
gnome-shell --headless --wayland --no-x11 --virtual-monitor 1024x768 >>"$log" 2>&1 &
shell=$!
dbus-monitor --session "type='method_call',interface='org.gnome.Mutter.RemoteDesktop'" \
  "type='method_call',interface='org.gnome.Mutter.RemoteDesktop.Session'" >>"$WORK/calls" 2>&1 &
monitor=$!
i=0
while ! grep -q 'PROBE .* ready' "$log" && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
# In ms on the monotonic clock the extension prints; both append to one log, in order.
now() { awk '{ printf "%d", $1 * 1000 }' /proc/uptime; }
mark() { echo "LPK $(now) $*" >>"$log"; }
# One step: its lpk runs with their exit status and what they said, then the
# RemoteDesktop calls they made. The indicator hides 5 s after it showed at
# the earliest; 7 s between steps.
begin() {
  mark "$*"
  : >"$WORK/calls"
}
run() {
  "$@" >"$WORK/said" 2>&1
  mark "exit status $?"
  sed 's/^/LPK said: /' "$WORK/said" >>"$log"
}
end() {
  sleep 0.5
  mark "ended; calls: $(for call in CreateSession Start ConnectToEIS Stop; do
    printf '%s %s ' $call "$(grep -c "member=$call\$" "$WORK/calls")"; done)"
  sleep 7
}
sleep 2
begin "/num:off /caps:off, twice: read, no tap"
run "$LPK" /num:off /caps:off
run "$LPK" /num:off /caps:off
end
begin "/num:change: a tap"
run "$LPK" /num:change
end
begin "/num:off /caps:off: a tap, then a read"
run "$LPK" /num:off /caps:off
end
begin "--status"
run "$LPK" --status
end
begin "LPK_KEYBOARD=mutter /num:change: a tap through a started session"
run env LPK_KEYBOARD=mutter "$LPK" /num:change
end
kill "$monitor" "$shell"
wait "$shell" || true
EOF
# The system bus is the root's own daemon, so it starts and ends inside.
cat >"$box/buses.sh" <<'EOF'
system_bus=$(dbus-daemon --config-file="$WORK/system.conf" --fork --print-pid)
dbus-run-session -- sh "$WORK/session.sh" >/dev/null 2>&1
kill "$system_bus"
EOF
# shellcheck disable=SC2016
enter dpkg-query -W -f '${Package} ${Version}\n' gnome-shell 'libmutter-*' libei1 2>/dev/null | grep -v ' $' || true
enter env WORK="$inside" LPK="$inside/lpk" HOME="$inside/home" XDG_RUNTIME_DIR="$inside/runtime" \
  GSETTINGS_BACKEND=keyfile DBUS_SYSTEM_BUS_ADDRESS="unix:path=$inside/system_bus" WAYLAND_DISPLAY=wayland-0 \
  XDG_CURRENT_DESKTOP=GNOME sh "$inside/buses.sh"
grep -q 'PROBE .* ready' "$box/shell.log" || {
  echo "GNOME Shell did not start the probe:" >&2
  tail -n 20 "$box/shell.log" >&2
  exit 1
}
grep -E '^(PROBE|LPK) |active sessions vanished' "$box/shell.log"
