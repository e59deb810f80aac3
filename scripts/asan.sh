#!/usr/bin/env bash
# Builds the processing, pitch and core tests and the plug-in host tests (with the VST3
# bundle they load as a host or a validator does) with AddressSanitizer and
# UndefinedBehaviorSanitizer, RelWithDebInfo, in a build folder of their own, and runs
# them there. Usage: scripts/asan.sh [build-dir]   (JOBS: build jobs and tests at once, default 8)
#
# Any report fails the run: AddressSanitizer stops at its first error, undefined behaviour
# ends the program (the build does not recover from it, and halt_on_error says so again
# for a build made otherwise), and a block still allocated and unreachable at exit fails
# the test. The one test that opens a window (the editor through the bundle) runs without
# the leak check: the X, font and input-method libraries keep allocations for the
# whole process. It needs a display: run this under scripts/with-display.sh.
#
# The heap hooks of the plug-in host tests are not built here (the sanitizer's allocator
# owns malloc from start-up): the editor test skips its heap count, saying so.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-asan}"
jobs="${JOBS:-8}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVAN_SANITIZE=address,undefined
ninja -C "$build" -j "$jobs" ProcessingTests PitchTests CoreTests PluginHostTests

export ASAN_OPTIONS="halt_on_error=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"

suites='^(ProcessingTests|PitchTests|CoreTests|PluginHostTests)$'
windowTests='^PluginEditor\.'

ASAN_OPTIONS="$ASAN_OPTIONS detect_leaks=1" \
  ctest --test-dir "$build" -L "$suites" -E "$windowTests" --output-on-failure --no-tests=error --parallel "$jobs" --timeout 900
ASAN_OPTIONS="$ASAN_OPTIONS detect_leaks=0" \
  ctest --test-dir "$build" -L "$suites" -R "$windowTests" --output-on-failure --no-tests=error --parallel "$jobs" --timeout 900
