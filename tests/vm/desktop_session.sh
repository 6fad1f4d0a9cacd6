# The desktop session of the test's user, which lpk-session.service runs in a
# logind session on seat0, VT 1: the compositor under a session bus of its
# own, then wev, a Wayland client that prints the lock modifiers it is sent.
#   desktop_session.sh DISPLAY COMPOSITOR...
display=$1
shift
# A Plasma session names Plasma's own menu file, through which KService (so
# KWin) finds desktop files; the KDE root of a release whose frameworks ship
# no menu of their own has it (desktop_root.sh).
[ ! -e /etc/xdg/menus/plasma-applications.menu ] || export XDG_MENU_PREFIX=plasma-
cd "$XDG_RUNTIME_DIR" || exit 1
# The cases take the bus's address from here, as lpk finds it in its session;
# not from "bus", which is the user bus's socket where dbus-user-session is
# installed (the GNOME root), and which the echo cannot write.
echo "session: started after $(cut -d' ' -f1 /proc/uptime) s of uptime" >compositor.log
dbus-run-session -- sh -c 'echo "$DBUS_SESSION_BUS_ADDRESS" >bus-address; exec "$@"' session "$@" >>compositor.log 2>&1 &
compositor=$!
i=0
while [ ! -S "$display" ] && [ $i -lt 2400 ] && kill -0 "$compositor" 2>/dev/null; do
  sleep 0.1
  i=$((i + 1))
done
echo "session: the socket after $(cut -d' ' -f1 /proc/uptime) s of uptime" >>compositor.log
WAYLAND_DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$(cat bus-address) stdbuf -oL wev >wev.log 2>&1 &
wait "$compositor"
echo "the compositor ended: $?" >>compositor.log
