#!/usr/bin/env bash
# Runs a command under a virtual X display with a window manager:
#   Xvfb on a free display number, with -noreset so that the server keeps its state
#   when its last client disconnects, and twm inside it (JUCE's windows need a window
#   manager: under a bare Xvfb they abort with an X BadAtom error).
# Waits until both are up, runs the command with DISPLAY set, stops both and returns
# the command's exit status.
# Usage: scripts/with-display.sh COMMAND [ARGS...]   (screen size: XVFB_SCREEN, default 1280x1024x24)
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

for tool in Xvfb twm xwininfo; do
  if ! command -v "$tool" >/dev/null; then
    echo "with-display: $tool is not installed (scripts/install-deps.sh installs it)" >&2; exit 1
  fi
done

screen="${XVFB_SCREEN:-1280x1024x24}"
work="$(mktemp -d)"
xvfb_pid=""
twm_pid=""

cleanup() {
  [ -n "$twm_pid" ] && kill "$twm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$twm_pid" ] && wait "$twm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb chooses a free display number itself and writes it to fd 3 once it accepts clients.
Xvfb -displayfd 3 -screen 0 "$screen" -noreset -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!

for _ in $(seq 1 200); do
  if [ -s "$work/display" ] && grep -q '^[0-9]' "$work/display"; then break; fi
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "with-display: Xvfb failed to start:" >&2; cat "$work/xvfb.log" >&2; exit 1
  fi
  sleep 0.05
done
display_number="$(head -n 1 "$work/display" | tr -dc '0-9')"
if [ -z "$display_number" ]; then
  echo "with-display: Xvfb gave no display number" >&2; cat "$work/xvfb.log" >&2; exit 1
fi
export DISPLAY=":$display_number"

# New windows are placed where the program asks, without the interactive placement
# that twm's default configuration would wait for; every font is the X server's
# built-in "fixed", so no X font package is needed.
cat > "$work/twmrc" <<'RC'
RandomPlacement
UsePPosition "on"
NoGrabServer
TitleFont "fixed"
ResizeFont "fixed"
MenuFont "fixed"
IconFont "fixed"
IconManagerFont "fixed"
RC

# The number of windows on the root window; 0 when it cannot be read (so that a failing
# xwininfo makes the wait below time out with twm's log rather than end this script).
root_children() {
  local count
  count="$(xwininfo -root -children 2>/dev/null | sed -n 's/^ *\([0-9][0-9]*\) child.*/\1/p')" || true
  echo "${count:-0}"
}
before="$(root_children)"

twm -display "$DISPLAY" -f "$work/twmrc" >"$work/twm.log" 2>&1 &
twm_pid=$!

# twm is up once it has created its own (unmapped) windows on the root window.
for _ in $(seq 1 200); do
  if [ "$(root_children)" -gt "$before" ]; then break; fi
  if ! kill -0 "$twm_pid" 2>/dev/null; then
    echo "with-display: twm failed to start:" >&2; cat "$work/twm.log" >&2; exit 1
  fi
  sleep 0.05
done
if [ "$(root_children)" -le "$before" ]; then
  echo "with-display: twm did not come up" >&2; cat "$work/twm.log" >&2; exit 1
fi

status=0
"$@" || status=$?
exit "$status"
