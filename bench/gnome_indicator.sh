#!/bin/sh
# Watches GNOME Shell's screen-sharing indicator while lpk runs through the
# mutter layer; not a test. GNOME Shell 43 runs headless on this machine (no
# VM: it needs no devices) on private system and session buses, with a small
# extension that logs each remote-access handle mutter announces (what the
# indicator listens to) and each change of the indicator's visibility.
#   bench/gnome_indicator.sh LPK        (needs gnome-shell: apt-get install gnome-shell)
set -eu
lpk=$(realpath "$1")
command -v gnome-shell >/dev/null || { echo "bench/gnome_indicator.sh needs gnome-shell" >&2; exit 1; }
work=$(mktemp -d)
system_bus=""
trap '[ -z "$system_bus" ] || kill "$system_bus"; rm -rf "$work"' EXIT

# GNOME Shell asks logind on the system bus; with no system bus it does not start.
cat >"$work/system.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/system_bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
system_bus=$(dbus-daemon --config-file="$work/system.conf" --fork --print-pid)

extension=$work/home/.local/share/gnome-shell/extensions/probe@lpk
mkdir -p "$extension" "$work/home/.config/glib-2.0/settings" "$work/runtime"
chmod 0700 "$work/runtime"
cat >"$extension/metadata.json" <<'EOF'
{"uuid": "probe@lpk", "name": "lpk probe", "description": "remote-access handles and the indicator", "shell-version": ["43"]}
EOF
cat >"$extension/extension.js" <<'EOF'
const Main = imports.ui.main;
const GLib = imports.gi.GLib;
function say(text) { printerr(`PROBE ${Math.round(GLib.get_monotonic_time() / 1000)} ${text}`); }
function init() {
    return {
        enable() {
            global.backend.get_remote_access_controller().connect('new-handle', (controller, handle) => {
                say('remote-access handle');
                handle.connect('stopped', () => say('handle stopped'));
            });
            const indicator = Main.panel.statusArea.screenSharing;
            indicator.connect('notify::visible', () => say(`indicator ${indicator.visible ? 'shown' : 'hidden'}`));
            say('ready');
        },
        disable() {},
    };
}
EOF
printf '[org/gnome/shell]\nenabled-extensions=['"'"'probe@lpk'"'"']\n' >"$work/home/.config/glib-2.0/settings/keyfile"

cat >"$work/session.sh" <<'EOF'
log=$WORK/shell.log
gnome-shell --headless --wayland --no-x11 --virtual-monitor 1024x768 >>"$log" 2>&1 &
shell=$!
i=0
while ! grep -q 'PROBE .* ready' "$log" && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
# In ms on the monotonic clock the extension prints; both append to one log, in order.
now() { awk '{ printf "%d", $1 * 1000 }' /proc/uptime; }
# The indicator hides 5 s after it showed at the earliest; 7 s between runs.
mark() { echo "LPK $(now) $*" >>"$log"; }
sleep 2
mark "/num:off /caps:off, twice: read, no tap"
"$LPK" /num:off /caps:off
"$LPK" /num:off /caps:off
mark "ended"
sleep 7
mark "/num:change: a tap"
"$LPK" /num:change
mark "ended"
sleep 7
mark "/num:off /caps:off: a tap, then a read"
"$LPK" /num:off /caps:off
mark "ended"
sleep 7
kill "$shell"
wait "$shell" || true
EOF
WORK=$work LPK=$lpk HOME=$work/home XDG_RUNTIME_DIR=$work/runtime GSETTINGS_BACKEND=keyfile \
  DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/system_bus WAYLAND_DISPLAY=wayland-0 \
  dbus-run-session -- sh "$work/session.sh" >/dev/null 2>&1
grep -E '^(PROBE|LPK) |active sessions vanished' "$work/shell.log"
