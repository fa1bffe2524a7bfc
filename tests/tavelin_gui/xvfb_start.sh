#!/usr/bin/env bash
# Starts the real program under a real X server (no window manager) on a
# fixture image, waits for its window, checks that a grab of the screen is not
# blank, closes the window and checks the exit code.
#   xvfb_start.sh PROGRAM [SHOT.png [SETTINGS]]
# SHOT.png receives a grab of the window; SETTINGS is copied into the
# program's working folder as its datarecovery.dat.
set -euo pipefail
program=$(realpath "$1")
shot=${2:-}
settings=${3:-}
for tool in Xvfb xdotool import convert python3 mkfs.fat sfdisk; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

# Sends WM_DELETE_WINDOW to window $1, as a window manager's close button does.
close_window() {
  python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
d = x.XOpenDisplay(None)
if not d: sys.exit("cannot open display")
ev = ClientMessage()
ev.type = 33  # ClientMessage
ev.window = int(sys.argv[1])
ev.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
ev.format = 32
ev.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
ev.l[1] = 0  # CurrentTime
x.XSendEvent(d, ev.window, 0, 0, ctypes.byref(ev))
x.XFlush(d)
x.XCloseDisplay(d)
PY
}

work=$(mktemp -d)
xvfb_pid= app_pid= second_pid= nobody_pid= child=
cleanup() {
  for pid in $app_pid $second_pid $child $nobody_pid; do kill "$pid" 2>/dev/null || true; done
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A free display: no socket and no lock file for it yet.
display=
for n in $(seq 90 190); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "no free X display number"; exit 1; }
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
deadline=$((SECONDS + 60))
while [ ! -e "/tmp/.X11-unix/X$display" ] && [ "$SECONDS" -lt "$deadline" ]; do
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log"; exit 1; }
  sleep 0.1
done

# A small image with one FAT partition: the disk map never sees a real disk.
truncate -s 8M "$work/disk.img"
mkfs.fat -C -F 16 -s 1 -n XVFBTEST "$work/part.img" 6144 >/dev/null
printf 'label: dos\n2048,12288,6\n' | sfdisk -q "$work/disk.img"
dd if="$work/part.img" of="$work/disk.img" bs=512 seek=2048 conv=notrunc status=none
digest=$(sha256sum <"$work/disk.img")
export KR_DISKS="$work/disk.img" KR_VOLUMES="" KR_REMOVABLE=""
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
export LC_ALL=C.UTF-8

mkdir "$work/run"
[ -n "$settings" ] && cp "$settings" "$work/run/datarecovery.dat"
# A log name planted as a link must not be followed (the program may run as root).
echo keep >"$work/victim"
ln -s ../victim "$work/run/fatal.log"
(cd "$work/run" && exec "$program") >"$work/app.log" 2>&1 &
app_pid=$!

if ! window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$app_pid" 2>/dev/null | head -n1) || [ -z "$window" ]; then
  echo "no window appeared"; cat "$work/app.log"; exit 1
fi
echo "window $window: $(xdotool getwindowname "$window" 2>/dev/null || true)"
# Grabbed until the window has painted (a busy machine paints late); blank
# after a minute is a failure.
deadline=$((SECONDS + 60))
while :; do
  import -display "$DISPLAY" -window root "$work/screen.png"
  colours=$(convert "$work/screen.png" -format '%k' info:)
  [ "$colours" -gt 8 ] || [ "$SECONDS" -ge "$deadline" ] && break
  sleep 0.5
done
echo "distinct colours in the grab: $colours"
[ -n "$shot" ] && import -display "$DISPLAY" -window "$window" "$shot"
if [ "$colours" -le 8 ]; then echo "the grab is blank"; exit 1; fi

# A second start of the same user, in the same folder, is refused with a
# warning and exit code 0; the running instance's logs are kept and the
# refused start adds its thread line to debug.log.
mkdir "$work/before"
for log in trace debug info warning error; do cp "$work/run/$log.log" "$work/before/"; done
(cd "$work/run" && exec "$program") >"$work/second.log" 2>&1 &
second_pid=$!
if ! box=$(timeout 60 xdotool search --sync --onlyvisible --pid "$second_pid" 2>/dev/null | head -n1) || [ -z "$box" ]; then
  echo "the second start showed no warning"; cat "$work/second.log"; kill "$second_pid"; exit 1
fi
close_window "$box"
timeout 30 tail --pid="$second_pid" -f /dev/null || { echo "the second start did not end"; exit 1; }
second_status=0
wait "$second_pid" || second_status=$?
second_pid=
[ "$second_status" -eq 0 ] || { echo "second start: exit code $second_status"; exit 1; }
for log in trace debug info warning error; do
  size=$(stat -c %s "$work/before/$log.log")
  cmp -s -n "$size" "$work/before/$log.log" "$work/run/$log.log" || { echo "the second start wiped $log.log"; exit 1; }
done
[ "$(grep -c "Current Thread: " "$work/run/debug.log")" -eq 2 ] || { echo "debug.log lacks a thread line"; exit 1; }
echo "second start refused with exit code 0, logs kept"

# Without the rights to read a mapped disk the program warns and ends with -1
# (as root: tried as the user nobody on an image only root may read). The
# program is run from a copy in the test's own folder: the build tree may lie
# in a folder nobody cannot enter.
nobody_program=
if [ "$(id -u)" -eq 0 ] && command -v runuser >/dev/null; then
  chmod 755 "$work"
  mkdir -m 755 "$work/bin"
  cp "$program" "$work/bin/"
  nobody_program="$work/bin/$(basename "$program")"
  chmod 755 "$nobody_program"
  if ! runuser -u nobody -- test -x "$nobody_program"; then
    echo "without rights: not tried, the user nobody cannot reach $work"
    nobody_program=
  fi
fi
if [ -n "$nobody_program" ]; then
  truncate -s 1M "$work/closed.img"
  chmod 600 "$work/closed.img"
  mkdir -m 1777 "$work/nobody"
  mkdir -m 700 "$work/nobody/runtime"
  chown nobody "$work/nobody/runtime"
  (cd "$work/nobody" && exec env KR_DISKS="$work/closed.img" XDG_RUNTIME_DIR="$work/nobody/runtime" \
     runuser -u nobody -- "$nobody_program") >"$work/nobody.log" 2>&1 &
  nobody_pid=$!
  # The program is runuser's child; its window carries the child's pid.
  child=
  deadline=$((SECONDS + 60))
  while [ -z "$child" ] && [ "$SECONDS" -lt "$deadline" ]; do
    child=$(pgrep -n -P "$nobody_pid" || true)
    [ -n "$child" ] || sleep 0.1
  done
  box=
  [ -n "$child" ] && box=$(timeout 60 xdotool search --sync --onlyvisible --pid "$child" 2>/dev/null | head -n1 || true)
  [ -n "$box" ] || { echo "no administrator warning"; cat "$work/nobody.log"; kill "$nobody_pid"; exit 1; }
  close_window "$box"
  timeout 30 tail --pid="$nobody_pid" -f /dev/null || { echo "without rights: the program did not end"; exit 1; }
  nobody_status=0
  wait "$nobody_pid" || nobody_status=$?
  nobody_pid= child=
  [ "$nobody_status" -eq 255 ] || { echo "without rights: exit code $nobody_status"; cat "$work/nobody.log"; exit 1; }
  grep -q "Current Thread: " "$work/nobody/debug.log" || { echo "debug.log lacks the thread line"; exit 1; }
  echo "without rights: refused with exit code -1"
fi

# The window is closed the way a window manager closes it (WM_DELETE_WINDOW);
# the modal loop's result is the exit code.
close_window "$window"
status=0
timeout 30 tail --pid="$app_pid" -f /dev/null || { echo "the program did not end"; exit 1; }
wait "$app_pid" || status=$?
app_pid=
grep -q "Current Thread: " "$work/run/debug.log" || { echo "debug.log lacks the thread line"; exit 1; }
for log in trace debug info warning error; do [ -f "$work/run/$log.log" ] || { echo "no $log.log"; exit 1; }; done
[ "$(cat "$work/victim")" = keep ] || { echo "a planted log link was followed"; exit 1; }
[ "$(sha256sum <"$work/disk.img")" = "$digest" ] || { echo "the image changed"; exit 1; }
echo "exit code $status"
[ "$status" -eq 0 ]
