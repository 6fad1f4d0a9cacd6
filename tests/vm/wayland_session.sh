# The Wayland VM's session, run as PID 1 in the real root: udev, seatd, a
# compositor with wev as its client, and the cases the test appends, each
# reporting "RESULT name status leds locked stderr" on the console.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mkdir -p /dev/shm /dev/pts
mount -t tmpfs shm /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmp /tmp
mkdir -p /run/user/1000 /run/udev
chown 1000:1000 /run/user/1000
chmod 0700 /run/user/1000

/lib/systemd/systemd-udevd --daemon --resolve-names=never
udevadm trigger --action=add --subsystem-match=input --subsystem-match=drm --subsystem-match=misc
udevadm settle --timeout=60
# As the udev rule lpk ships would, for the uinput group (numeric: see above).
chgrp 990 /dev/uinput
chmod 0660 /dev/uinput
seatd -g video >/run/lpk/seatd.log 2>&1 &

as_user() {
  setpriv --reuid=1000 --regid=1000 --init-groups \
    env HOME=/home/user XDG_RUNTIME_DIR=/run/user/1000 ${display:+WAYLAND_DISPLAY=$display} "$@"
}
# The LEDs of QEMU's PS/2 keyboard, as the compositor writes them: num,caps.
keyboard=$(grep -l "AT Translated" /sys/class/input/input*/name | head -n 1 | cut -d/ -f5)
leds() { echo "$(cat /sys/class/leds/"$keyboard"::numlock/brightness),$(cat /sys/class/leds/"$keyboard"::capslock/brightness)"; }
# The locked modifiers that wev, a Wayland client, last heard of.
locked() { v=$(grep -o 'locked: [0-9a-f]*' "$wev_log" | tail -n 1 | cut -d' ' -f2); echo "${v:--}"; }
hex() { v=$(od -An -tx1 -v "$1" | tr -d ' \n'); echo "${v:--}"; }
# Waits (bounded) until the file holds the text.
wait_for() { i=0; while ! grep -q "$2" "$1" 2>/dev/null && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done; }
run() {
  name=$1
  shift
  as_user /run/lpk/lpk "$@" >/tmp/out 2>/tmp/err
  status=$?
  # wev hears the new state when the LEDs show it; give it a moment to print.
  sleep 0.3
  echo "RESULT $name $status $(leds) $(locked) $(hex /tmp/err)"
}
# start_compositor NAME COMMAND...: starts it as the user, then wev as its client.
start_compositor() {
  name=$1
  shift
  display=
  as_user "$@" >/run/lpk/"$name".log 2>&1 &
  compositor=$!
  i=0
  while [ -z "$display" ] && [ $i -lt 600 ]; do
    sleep 0.1
    i=$((i + 1))
    display=$(cd /run/user/1000 && ls wayland-? 2>/dev/null | head -n 1)
  done
  wev_log=/run/lpk/wev-$name.log
  as_user stdbuf -oL wev >"$wev_log" 2>&1 &
  wev=$!
  # wev has the keyboard focus once it hears the keymap.
  wait_for "$wev_log" "wl_keyboard.*keymap"
  echo "STARTED $name $(ls /run/user/1000) $(tail -n 3 /run/lpk/"$name".log | tr '\n' '|')"
}
stop_compositor() {
  sed "s/^/LOG $name: /" /run/lpk/"$name".log | tail -n 40
  sed "s/^/LOG wev: /" "$wev_log" | tail -n 20
  kill "$wev" "$compositor" 2>/dev/null
  wait "$compositor" 2>/dev/null
  sleep 1
}
