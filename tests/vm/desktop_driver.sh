# Runs a desktop test's cases as root beside the user's session
# (lpk-cases.service): waits until the compositor has given wev the keyboard
# focus, then each case runs a command as the user and reports
# "RESULT name status ps2 every locked stderr stdout" on the serial console.
# The test appends its cases; desktop.py sets display= before this. Run by bash.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
runtime=/run/user/1000
# The desktop's own variables (XDG_CURRENT_DESKTOP, ...), as its programs see them.
set -a
. /run/lpk/desktop.env
set +a

# wait_for FILE PATTERN TENTHS: until the file holds the pattern, at most that long.
wait_for() {
  i=0
  while ! grep -q "$2" "$1" 2>/dev/null && [ $i -lt "$3" ]; do
    sleep 0.1
    i=$((i + 1))
  done
  grep -q "$2" "$1" 2>/dev/null
}
# wev has the focus, and so hears the modifiers, once the compositor sends it
# wl_keyboard.enter; under TCG the desktop takes 20 s or more to get there.
if wait_for "$runtime/wev.log" 'wl_keyboard.*enter' 3000; then
  echo "FOCUSED $(cut -d' ' -f1 /proc/uptime)"
else
  echo "NOT FOCUSED"
fi
# The user's desktop session; from systemd 256 on, their service manager has
# a session of its own (class "manager").
session=
for id in $(loginctl list-sessions --no-legend | awk '$3 == "user" { print $1 }'); do
  if [ "$(loginctl show-session "$id" -p Class --value)" = user ]; then
    session=$id
    break
  fi
done
echo "SESSION $(loginctl show-session "$session" -p Active -p Seat -p VTNr -p Type -p Class 2>&1 | tr '\n' ' ')"

bus=$(cat "$runtime/bus-address" 2>/dev/null)
as_user() {
  setpriv --reuid=1000 --regid=1000 --init-groups env HOME=/home/user USER=user LOGNAME=user \
    XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS="$bus" "$@"
}
# The state as three readers see it, read with bash's builtins where they
# can be (a process costs tens of milliseconds under TCG):
#   ps2     QEMU's PS/2 keyboard's LEDs, as the compositor writes them: num,caps
#   every   every keyboard's LEDs in sysfs, num,caps each, "/" between them
#           ("x" for one that went away while being read)
#   locked  the locked modifiers wev, the focused client, last heard of (hex)
ps2_keyboard=$(grep -l "AT Translated" /sys/class/input/input*/name | head -n 1 | cut -d/ -f5)
read_state() {
  local led n c list=
  read -r n <"/sys/class/leds/$ps2_keyboard::numlock/brightness"
  read -r c <"/sys/class/leds/$ps2_keyboard::capslock/brightness"
  ps2=$n,$c
  for led in /sys/class/leds/input*::numlock; do
    read -r n 2>/dev/null <"$led/brightness" || n=x
    read -r c 2>/dev/null <"${led%::numlock}::capslock/brightness" || c=x
    list=$list${list:+/}$n,$c
  done
  every=${list:--}
  # wev names the modifiers after the mask: "locked: 00000012: Lock Mod2".
  locked=$(awk '$1 == "locked:" { v = $2; sub(/:$/, "", v) } END { print v == "" ? "-" : v }' "$runtime/wev.log")
}
# shows WANT: whether every reader shows WANT (num,caps). In wev's modifiers
# NumLock is Mod2 and CapsLock is Lock.
shows() {
  local keyboard
  [ "$ps2" = "$1" ] && [ "$locked" != - ] || return 1
  [ "$(((16#$locked >> 4) & 1)),$(((16#$locked >> 1) & 1))" = "$1" ] || return 1
  for keyboard in ${every//\// }; do
    [ "$keyboard" = "$1" ] || return 1
  done
}
# Milliseconds since the epoch, from bash's clock: no process.
now() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }
# settle WANT: waits, 5 s at most, until every reader shows WANT: they follow
# the compositor's state a few milliseconds apart, and a client hears of it
# only on its next dispatch.
settle() {
  local deadline=$(($(now) + 5000))
  read_state
  until shows "$1" || [ "$(now)" -gt $deadline ]; do
    sleep 0.02
    read_state
  done
}
hex() { v=$(cat "$@" | od -An -tx1 -v | tr -d ' \n'); echo "${v:--}"; }
# What a test does after each case (test_gnome.py: the sessions left in mutter).
after_case() { :; }
# later NAME: with uinput access, every reader again a second after the run:
# the LEDs must not go on changing once the compositor has shown the state
# (a keyboard that came or went makes the kernel write them all).
later() {
  [ "$uinput" = on ] || return 0
  sleep 1
  read_state
  echo "LATER $1 $ps2 $every $locked"
}
# watched NAME COMMAND...: runs a command that must only read (lpk
# --status) as the session's user, and leaves in /tmp/quiet for run to
# report "QUIET name keys leds made left": the key events wev heard
# meanwhile, the states every keyboard's lock LEDs in sysfs went through
# (1: none changed), the virtual keyboards the kernel registered meanwhile,
# and those still there after.
watched() {
  local name=$1 from registered watcher status
  shift
  from=$(wc -l <"$runtime/wev.log")
  registered=$(dmesg | grep -c 'input: lpk virtual keyboard')
  rm -f /tmp/leds
  bash /run/lpk/watch_leds.sh /tmp/leds &
  watcher=$!
  wait_for /tmp/leds . 100
  as_user "$@"
  status=$?
  # What a compositor does about a keyboard that came and went may come after.
  sleep 0.5
  kill "$watcher"
  wait "$watcher" 2>/dev/null
  echo >/tmp/quiet "QUIET $name $(tail -n +$((from + 1)) "$runtime/wev.log" | grep -c 'key: [0-9]*; state:')" \
    "$(wc -l </tmp/leds) $(($(dmesg | grep -c 'input: lpk virtual keyboard') - registered))" \
    "$(grep -c 'lpk virtual keyboard' /proc/bus/input/devices)"
  return $status
}
# run NAME WANT COMMAND...: runs the command as the session's user and
# reports; a run of --status is watched.
run() {
  local name=$1 want=$2 start ran status runner=as_user
  shift 2
  case " $* " in *" --status "*) runner="watched $name" ;; esac
  start=$(now)
  rm -f /tmp/quiet
  $runner "$@" >/tmp/out 2>/tmp/err
  status=$?
  [ ! -f /tmp/quiet ] || cat /tmp/quiet
  ran=$(now)
  settle "$want"
  echo "RESULT $name $status $ps2 $every $locked $(hex /tmp/err) $(hex /tmp/out)"
  # For a person reading the log: the run and the wait after it, in ms.
  echo "TOOK $name $((ran - start)) $(($(now) - ran))"
  later "$name"
  after_case "$name"
}
# together NAME WANT KEY COUNT COMMAND...: COUNT runs of the command started
# at once, as a login script and a hotkey would, and waited for; reports
# "RESULT name status,... ps2 every locked stderr stdout presses flips": the
# presses of KEY (num or caps) wev heard meanwhile, and how often its lock
# changed in the locked modifiers wev was told.
together() {
  local name=$1 want=$2 key=$3 count=$4 from i pids=() statuses='' start ran
  shift 4
  from=$(wc -l <"$runtime/wev.log")
  start=$(now)
  rm -f /tmp/out.* /tmp/err.*
  for ((i = 1; i <= count; i++)); do
    as_user "$@" >"/tmp/out.$i" 2>"/tmp/err.$i" &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}"
    statuses=$statuses${statuses:+,}$?
  done
  ran=$(now)
  settle "$want"
  # wev prints a key as its xkb keycode (evdev's plus 8) and the locked mask
  # as 8 hex digits: NumLock is Mod2 (0x10), CapsLock is Lock (0x2). It binds
  # one more wl_keyboard whenever the seat's capabilities change (KWin's fake
  # input comes with touch), and each hears every key: a press is counted
  # once for its serial.
  local code=77 digit=7 bit=1
  [ "$key" = num ] || { code=66; digit=8; bit=2; }
  echo "RESULT $name $statuses $ps2 $every $locked $(hex /tmp/err.*) $(hex /tmp/out.*)" \
    "$(awk -v from="$from" -v code="$code" -v digit="$digit" -v bit="$bit" '
      NR > from && index($0, "key: " code "; state: 1") && match($0, /serial: [0-9]+/) {
        serial = substr($0, RSTART, RLENGTH)
        if (!(serial in pressed)) presses++
        pressed[serial] = 1
      }
      $1 == "locked:" {
        on = int((index("0123456789abcdef", substr($2, digit, 1)) - 1) / bit) % 2
        if (NR > from && seen && on != last) flips++
        last = on; seen = 1
      }
      END { print presses + 0, flips + 0 }' "$runtime/wev.log")"
  echo "TOOK $name $((ran - start)) $(($(now) - ran))"
  later "$name"
  after_case "$name"
}
# virtio_seat SEAT|-: puts the virtio keyboard on that seat (or on none) in
# udev's database, as a udev rule setting ID_SEAT would have; the
# compositor, which took the keyboard before, reads it no more. Says
# "SEAT inputN lines", the database's ID_SEAT lines.
virtio_keyboard=$(grep -l "Virtio Keyboard" /sys/class/input/input*/name | head -n 1 | cut -d/ -f5)
virtio_seat() {
  local dev database
  read -r dev </sys/class/input/"$virtio_keyboard"/event*/dev
  database=/run/udev/data/c$dev
  sed -i '/^E:ID_SEAT=/d' "$database"
  [ "$1" = - ] || echo "E:ID_SEAT=$1" >>"$database"
  echo "SEAT $virtio_keyboard $(grep -c '^E:ID_SEAT=' "$database")"
}
# uinput_access on|off: as a udev rule for the uinput group would, or as without one.
uinput=off
uinput_access() {
  uinput=$1
  if [ "$1" = on ]; then
    chgrp uinput /dev/uinput && chmod 0660 /dev/uinput
  else
    chmod 0600 /dev/uinput
  fi
  echo "UINPUT $(stat -c '%A %U %G' /dev/uinput)"
}
finish() {
  systemd-analyze blame --no-pager 2>&1 | head -n 8 | sed 's/^/LOG boot: /'
  journalctl -b -o cat --no-pager -p warning | tail -n 60 | sed 's/^/LOG journal: /'
  tail -n 80 "$runtime/compositor.log" | sed 's/^/LOG compositor: /'
  tail -n 30 "$runtime/wev.log" | sed 's/^/LOG wev: /'
  echo "SCENARIO DONE"
}
