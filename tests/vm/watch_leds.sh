# Watches every keyboard's lock LEDs in sysfs until killed: appends to FILE
# each state that differs from the one before, so one line means nothing
# changed (a keyboard that comes or goes changes the state too). Run by
# bash: its builtins only, since a process per look takes tens of
# milliseconds under TCG.
#   bash watch_leds.sh FILE
fifo=$(mktemp -u)
mkfifo "$fifo"
# A FIFO open for reading and writing never has data: read -t on it is a sleep without a process.
exec 9<>"$fifo"
rm -f "$fifo"
last=
while :; do
  state=
  for led in /sys/class/leds/input*::*lock; do
    read -r value 2>/dev/null <"$led/brightness" || value=x
    state="$state ${led#/sys/class/leds/}=$value"
  done
  if [ "$state" != "$last" ]; then
    echo "$state" >>"$1"
    last=$state
  fi
  read -r -t 0.005 -u 9 || :
done
