# The Wayland VM's session, run as PID 1 in the real root: udev, seatd, a
# compositor with wev as its client, and the cases the test appends, each
# reporting "RESULT name status leds locked stderr stdout" on the console,
# then "LATER name every locked" a second later.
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

user="setpriv --reuid=1000 --regid=1000 --init-groups env HOME=/home/user XDG_RUNTIME_DIR=/run/user/1000"
as_user() {
  $user ${display:+WAYLAND_DISPLAY=$display} "$@"
}
# The LEDs of QEMU's PS/2 keyboard, as the compositor writes them: num,caps.
keyboard=$(grep -l "AT Translated" /sys/class/input/input*/name | head -n 1 | cut -d/ -f5)
leds() { echo "$(cat /sys/class/leds/"$keyboard"::numlock/brightness),$(cat /sys/class/leds/"$keyboard"::capslock/brightness)"; }
# Every keyboard's LEDs in sysfs, num,caps each, "/" between them.
every() {
  list=
  for led in /sys/class/leds/input*::numlock; do
    list=$list${list:+/}$(cat "$led/brightness"),$(cat "${led%::numlock}::capslock/brightness")
  done
  echo "${list:--}"
}
# The locked modifiers that wev, a Wayland client, last heard of.
locked() { v=$(grep -o 'locked: [0-9a-f]*' "$wev_log" | tail -n 1 | cut -d' ' -f2); echo "${v:--}"; }
hex() { v=$(od -An -tx1 -v "$1" | tr -d ' \n'); echo "${v:--}"; }
# Waits (bounded) until the file holds the text.
wait_for() { i=0; while ! grep -q "$2" "$1" 2>/dev/null && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done; }
# A run of --status, which must only read, is watched: "QUIET name keys leds
# made left" reports the key events wev heard meanwhile, the states every
# keyboard's lock LEDs in sysfs went through (1: none changed), the virtual
# keyboards the kernel registered meanwhile, and those still there after.
run() {
  name=$1
  shift
  watched=
  case " $* " in *" --status "*) watched=yes ;; esac
  if [ -n "$watched" ]; then
    from=$(wc -l <"$wev_log")
    registered=$(dmesg | grep -c 'input: lpk virtual keyboard')
    rm -f /tmp/leds
    bash /run/lpk/watch_leds.sh /tmp/leds &
    watcher=$!
    wait_for /tmp/leds .
  fi
  as_user /run/lpk/lpk "$@" >/tmp/out 2>/tmp/err
  status=$?
  # wev hears the new state when the LEDs show it; give it a moment to print.
  sleep 0.3
  if [ -n "$watched" ]; then
    # What a compositor does about a keyboard that came and went may come later.
    sleep 0.2
    kill "$watcher"
    wait "$watcher" 2>/dev/null
    echo "QUIET $name $(tail -n +$((from + 1)) "$wev_log" | grep -c 'key: [0-9]*; state:')" \
      "$(wc -l </tmp/leds) $(($(dmesg | grep -c 'input: lpk virtual keyboard') - registered))" \
      "$(grep -c 'lpk virtual keyboard' /proc/bus/input/devices)"
  fi
  echo "RESULT $name $status $(leds) $(locked) $(hex /tmp/err) $(hex /tmp/out)"
  # The LEDs must not go on changing once the compositor has shown the state
  # (a keyboard that came or went makes the kernel write them all).
  sleep 1
  echo "LATER $name $(every) $(locked)"
}
# start_compositor NAME [as_root] COMMAND...: starts it as the user (or as
# root, its socket open to the user), then wev as its client. Both are
# started without as_user: a function run as a job is a shell of its own,
# which stop_compositor's kill would end alone, leaving the program running
# (and the next compositor without the seat).
start_compositor() {
  compositor_name=$1
  shift
  display=
  if [ "$1" = as_root ]; then
    shift
    (umask 0 && exec env XDG_RUNTIME_DIR=/run/user/1000 "$@") >/run/lpk/"$compositor_name".log 2>&1 &
  else
    $user "$@" >/run/lpk/"$compositor_name".log 2>&1 &
  fi
  compositor=$!
  i=0
  while [ -z "$display" ] && [ $i -lt 600 ]; do
    sleep 0.1
    i=$((i + 1))
    display=$(cd /run/user/1000 && ls wayland-? 2>/dev/null | head -n 1)
  done
  wev_log=/run/lpk/wev-$compositor_name.log
  $user WAYLAND_DISPLAY="$display" stdbuf -oL wev >"$wev_log" 2>&1 &
  wev=$!
  # wev has the keyboard focus once it hears the keymap.
  wait_for "$wev_log" "wl_keyboard.*keymap"
  echo "STARTED $compositor_name $(ls /run/user/1000 | tr '\n' ' ') $(tail -n 3 /run/lpk/"$compositor_name".log | tr '\n' '|')"
}
# running PID: whether it runs (a zombie does not).
running() {
  state=$(sed -n 's/^State:\t\(.\).*/\1/p' /proc/"$1"/status 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}
# stop_compositor: ends both, after saying whether the compositor still ran
# its cases to the end ("STOPPED NAME COMMAND", or "gone").
stop_compositor() {
  echo "STOPPED $compositor_name $(cat /proc/"$compositor"/comm 2>/dev/null || echo gone)"
  sed "s/^/LOG $compositor_name: /" /run/lpk/"$compositor_name".log | tail -n 40
  sed "s/^/LOG wev: /" "$wev_log" | tail -n 20
  kill "$wev" "$compositor" 2>/dev/null
  # Bounded: a compositor that does not end on SIGTERM is killed, and says so.
  i=0
  while running "$compositor" && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  if running "$compositor"; then
    echo "LOG $compositor_name: still running 10 s after SIGTERM, in $(cat /proc/"$compositor"/wchan): SIGKILL"
    kill -KILL "$compositor"
  fi
  wait "$compositor" "$wev" 2>/dev/null
  sleep 1
}
# sway_ipc COMMAND...: swaymsg as the user, to the running sway.
sway_ipc() {
  as_user env SWAYSOCK="$(ls /run/user/1000/sway-ipc.*.sock | head -n 1)" swaymsg "$@"
}
# layout NAME: "LAYOUT name scroll index": every keyboard's ScrollLock LED in
# sysfs, and the active layout of every keyboard sway has, "/" between them.
layout() {
  scroll=$(cat /sys/class/leds/input*::scrolllock/brightness | tr '\n' / | sed 's,/$,,')
  index=$(sway_ipc -t get_inputs -r | grep -o '"xkb_active_layout_index": *[0-9]*' | sed 's/.*: *//' | tr '\n' / | sed 's,/$,,')
  echo "LAYOUT $1 ${scroll:--} ${index:--}"
}
# sway_command COMMAND: runs it in sway and says how that went.
sway_command() {
  echo "SWAY $(sway_ipc "$1" 2>&1 | tr -d ' \n')"
}
