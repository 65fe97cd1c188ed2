#!/usr/bin/env bash
# Runs inside xvfb-run: standin-demo shows its screen in a desktop window at scale 2. The
# window's pixels, captured by ffmpeg, must equal the session's snapshot scaled 2x (nearest),
# byte for byte; a click sent with xdotool must reach the demo as a tap at the phone's place.
set -euo pipefail
demo=$1
work=$2
rm -rf "$work" && mkdir -p "$work"
cd "$work"

printf 'wait window "StandinDemo"\nsnapshot shown.png\n' > session.txt
# The X server or nothing: left to choose, SDL falls back to a driver whose windows no one sees.
export SDL_VIDEODRIVER=x11
"$demo" --root "$work/root" --scale 2 --session session.txt --snapshots "$work" 2> demo.err &
pid=$!
fail() {
  echo "presenter check: $*" >&2
  # What the server held and what xdotool last said; demo.err says whether the demo had a
  # desktop window at all.
  echo "xdotool's last errors:" >&2
  cat xdotool.err >&2 || true
  if command -v xwininfo > /dev/null; then xwininfo -root -tree >&2 || true; fi
  kill "$pid" 2>/dev/null || true
  cat demo.err >&2 || true
  exit 1
}

# The window whose title matches, within 30 s (a busy two-core machine has taken more than
# 10 s to show it). Searched again and again rather than with
# --sync: a window destroyed while xdotool walks the tree (SDL makes and drops some as it
# starts) ends that search with an X error.
find_window() {
  local found=""
  for _ in $(seq 300); do
    found=$(xdotool search "$@" 2> xdotool.err | head -1) || true
    [[ -n "$found" ]] && break
    sleep 0.1
  done
  echo "$found"
}

# The desktop window carries the foreground window's title once a picture is shown.
wid=$(find_window --onlyvisible --name '^standin-demo: Taps: 0$')
[[ -n "$wid" ]] || fail "no window titled 'standin-demo: Taps: 0'"
for _ in $(seq 50); do [[ -f shown.png ]] && break; sleep 0.1; done
[[ -f shown.png ]] || fail "the session wrote no snapshot"
sleep 0.3  # let the X server finish drawing
eval "$(xdotool getwindowgeometry --shell "$wid")"
[[ "$WIDTH" == 480 && "$HEIGHT" == 640 ]] || fail "window is ${WIDTH}x${HEIGHT}, not 480x640"

ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size 480x640 -i "$DISPLAY+$X,$Y" \
  -frames:v 1 -f rawvideo -pix_fmt rgb24 captured.rgb || fail "ffmpeg could not capture"
ffmpeg -loglevel error -y -i shown.png -vf scale=iw*2:ih*2:flags=neighbor -f rawvideo \
  -pix_fmt rgb24 expected.rgb || fail "ffmpeg could not scale the snapshot"
cmp -s captured.rgb expected.rgb || fail "the window's pixels differ from the snapshot at 2x"

# A click at host (2*60+1, 2*100+1) is a tap at phone (60, 100).
xdotool mousemove "$((X + 121))" "$((Y + 201))" click 1
[[ -n "$(find_window --name '^standin-demo: Taps: 1 \(60,100\)$')" ]] ||
  fail "the click did not arrive as a tap at (60,100): title is '$(xdotool getwindowname "$wid")'"

kill -TERM "$pid"
wait "$pid" || fail "standin-demo ended with $? after SIGTERM"
echo "presenter check: passed"
