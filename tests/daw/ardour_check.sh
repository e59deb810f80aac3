#!/usr/bin/env bash
# Real-host check: Ardour 7 (Debian's ardour package) runs headless through
# ardour7-lua with the Dummy audio backend. For each track layout:
#   1. create a session with the track and the Corvan VST3 inserted on it,
#   2. place a generated 2.5 s vocal-like tone on the track (sawtooth at
#      223.84 Hz, 0.3 semitone sharp of A3),
#   3. export the session through the plug-in; the 32-bit float render must be
#      finite, non-silent, as long as the region and pitch-corrected to 220 Hz;
#      then set Mix and Pitch Shift Mode away from their defaults and save,
#   4. reopen the session in a fresh ardour7-lua process: Corvan and both
#      values must come back.
# HOME and the XDG folders (Ardour's config, plug-in cache, export presets)
# point into a temporary folder that is removed afterwards.
#
# Track layouts (CORVAN_DAW_LAYOUTS, default "mono stereo mono-strict"):
#   mono         1 input, plug-in free to use 2 outputs (strict I/O off)
#   stereo       2 inputs, strict I/O on
#   mono-strict  1 input, strict I/O on (Ardour's default for new mono tracks):
#                Ardour asks the plug-in for stereo in, mono out, which it refuses,
#                staying stereo; Ardour passes two channels each way
#
# usage: ardour_check.sh PATH/TO/Corvan.vst3
#   CORVAN_DAW_KEEP=1 keeps the temporary folder (sessions, logs, renders).
set -euo pipefail

fail () { echo "FAIL: $*" >&2; exit 1; }

[ $# -eq 1 ] || fail "usage: $0 PATH/TO/Corvan.vst3"
[ -d "$1" ] || fail "no VST3 bundle at '$1'"
bundle=$(realpath -- "$1")
script_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)

command -v ardour7-lua > /dev/null || fail "ardour7-lua not found (Debian package 'ardour'; see scripts/install-deps.sh)"
command -v sox > /dev/null || fail "sox not found (see scripts/install-deps.sh)"
scanner=$(dpkg -L ardour 2> /dev/null | grep '/ardour-vst3-scanner$' | head -n 1 || true)
[ -n "$scanner" ] || scanner=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$scanner" ] || fail "ardour-vst3-scanner not found"
ardour_lib=$(dirname -- "$scanner")

work=$(mktemp -d "${TMPDIR:-/tmp}/corvan-ardour.XXXXXX")
if [ "${CORVAN_DAW_KEEP:-0}" = 1 ]; then
  trap 'echo "work folder kept: $work"' EXIT
else
  trap 'rm -rf -- "$work"' EXIT
fi
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state"
mkdir -p "$XDG_CONFIG_HOME/ardour7/export" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$HOME/.vst3"
cp -- "$script_dir/float-wav.preset" "$XDG_CONFIG_HOME/ardour7/export/"

# Ardour finds VST3 bundles in ~/.vst3 and loads only those its scanner has
# cached for that exact path.
cp -a -- "$bundle" "$HOME/.vst3/Corvan.vst3"
module="$HOME/.vst3/Corvan.vst3/Contents/x86_64-linux/Corvan.so"
[ -f "$module" ] || fail "bundle has no Contents/x86_64-linux/Corvan.so"
# A cache entry counts only if it is newer than the module (1 s resolution).
age=$(( $(date +%s) - $(stat -c %Y -- "$module") ))
[ "$age" -ge 2 ] || sleep 2
LD_LIBRARY_PATH="$ardour_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  timeout 120 "$scanner" -f -q "$HOME/.vst3/Corvan.vst3" || fail "ardour-vst3-scanner failed on the bundle"
grep -q -s 'name="Corvan"' "$XDG_CACHE_HOME"/ardour7/vst/*.v3i || fail "the scanner cached no plug-in named Corvan"
echo "ok: Ardour's VST3 scanner indexed Corvan"

# Input: 2.5 s sawtooth at 223.84 Hz (A3 + 0.3 semitone), -6 dBFS, with fades.
rate=48000
n_samples=120000
tone="$work/tone.wav"
sox -q -n -r "$rate" -c 1 -b 32 -e floating-point "$tone" synth 2.5 sawtooth 223.84 vol 0.5 fade t 0.05 2.5 0.1
[ "$(soxi -V1 -s "$tone")" -eq "$n_samples" ] || fail "unexpected tone length"

# One statistic of `sox FILE -n EFFECTS... stat` (first channel only).
stat_of () {
  local key=$1 file=$2; shift 2
  sox "$file" -n remix 1 "$@" stat 2>&1 | awk -v key="$key" -F: '$1 ~ "^"key { gsub(/ /, "", $2); print $2 }'
}
# Fundamental estimate: zero crossings of the low-passed signal, after the
# first half second (the corrector's glide).
pitch_of () { stat_of "Rough +frequency" "$1" trim 0.5 1.5 lowpass 250 lowpass 250 lowpass 250; }
is_number () { [[ "$1" =~ ^-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?$ ]]; }

in_rms=$(stat_of "RMS +amplitude" "$tone")
in_pitch=$(pitch_of "$tone")
echo "input: 2.5 s mono tone, RMS $in_rms, measured pitch $in_pitch Hz"
[ "$in_pitch" -ge 223 ] || fail "pitch measurement of the input is off ($in_pitch Hz)"

# Runs one ardour7-lua step; it must exit 0 and print its completion line.
run_step () {
  local step=$1 script=$2; shift 2
  local log="$run/$step.log"
  echo "--- ardour7-lua $script"
  if ! timeout 120 ardour7-lua "$script_dir/$script" "$script_dir" "$@" < /dev/null > "$log" 2>&1; then
    cat "$log"; fail "$label: step '$step' failed"
  fi
  grep -q "^CORVAN-DAW step $step: ok" "$log" || { cat "$log"; fail "$label: step '$step' did not complete"; }
  grep -v -e '^CORVAN-DAW' -e 'Falling back to Reasonable Synth' -e '^Butler drops pool trash' \
    -e 'dispatch of call slot' -e 'Ignored format .*encoder is not available' "$log" | sed 's/^/    /'
}

name=corvan-check
read -r -a layouts <<< "${CORVAN_DAW_LAYOUTS:-mono stereo mono-strict}"
for label in "${layouts[@]}"; do
  case "$label" in
    mono) channels=1 strict_io=0 ;;
    stereo) channels=2 strict_io=1 ;;
    mono-strict) channels=1 strict_io=1 ;;
    *) fail "unknown track layout '$label'" ;;
  esac
  echo "=== $label track"
  run="$work/$label"
  session="$run/session"
  export_dir="$run/export"
  mkdir -p "$export_dir"

  run_step create create_session.lua "$session" "$name" "$channels" "$strict_io"

  # The new session's own audio folder (Ardour names it after the session).
  shopt -s nullglob
  audiofiles=("$session"/interchange/*/audiofiles)
  shopt -u nullglob
  [ ${#audiofiles[@]} -eq 1 ] || fail "$label: expected one audiofiles folder in the new session"
  cp -- "$tone" "${audiofiles[0]}/tone.wav"
  run_step place place_audio.lua "$session/$name.ardour" tone.wav "$tone" "$n_samples" "$channels"

  run_step render render_and_edit.lua "$session" "$name" "$export_dir" "$n_samples"

  shopt -s nullglob
  rendered=("$export_dir"/*.wav)
  shopt -u nullglob
  [ ${#rendered[@]} -eq 1 ] || fail "$label: expected one exported WAV, found ${#rendered[@]}"
  out=${rendered[0]}
  out_encoding=$(soxi -V1 -e "$out")
  out_samples=$(soxi -V1 -s "$out")
  out_channels=$(soxi -V1 -c "$out")
  stats=$(sox "$out" -n stat 2>&1) || fail "$label: sox cannot read the render: $stats"
  field () { awk -v key="$1" -F: '$1 ~ "^"key { gsub(/ /, "", $2); print $2 }' <<< "$stats"; }
  rms=$(field "RMS +amplitude")
  peak_max=$(field "Maximum amplitude")
  peak_min=$(field "Minimum amplitude")
  out_pitch=$(pitch_of "$out")
  echo "render: $out_channels ch $out_encoding, $out_samples samples; RMS $rms, peaks $peak_min .. $peak_max, pitch $out_pitch Hz"
  [[ "$out_encoding" == *"Floating Point"* ]] || fail "$label: render is not floating point ($out_encoding)"
  for v in "$rms" "$peak_max" "$peak_min"; do
    is_number "$v" || fail "$label: render holds non-finite samples (statistic '$v')"
  done
  [ "$out_samples" -ge $(( n_samples - rate / 100 )) ] || fail "$label: render is shorter than the region"
  awk -v r="$rms" -v i="$in_rms" 'BEGIN { exit !(r > 0.25 * i) }' || fail "$label: render is silent or too quiet (RMS $rms)"
  awk -v a="$peak_max" -v b="$peak_min" 'BEGIN { exit !(a <= 1.5 && b >= -1.5) }' || fail "$label: render blew up"
  is_number "$out_pitch" && [ "$out_pitch" -ge 219 ] && [ "$out_pitch" -le 221 ] \
    || fail "$label: render is not corrected to 220 Hz (measured $out_pitch Hz; was the plug-in bypassed?)"
  echo "ok: $label render through Corvan is finite, non-silent and pitch-corrected ($in_pitch -> $out_pitch Hz)"

  run_step reload verify_reload.lua "$session" "$name"
  echo "ok: $label session reopened with Corvan and its edited parameters"
done
echo "Ardour real-host check passed"
