#!/usr/bin/env bash
# Builds the core and processing tests with ThreadSanitizer in a build folder of their
# own and runs the concurrency tests under it. Usage: scripts/tsan.sh [build-dir] [gtest-filter]
# (the filter selects the core tests; the processing tests run their *Concurrency* tests, the
# interface kit the artwork cache's worker decoding, whose window tests need a display).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-tsan}"
filter="${2:-*Concurrency*}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVAN_SANITIZE=thread
ninja -C "$build" -j "${JOBS:-8}" CoreTests ProcessingTests UiKitTests

# halt_on_error makes any report fail the run; second_deadlock_stack shows both sides
# of a lock-order report; the suppressions file says why each entry is harmless.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan-suppressions.txt ${TSAN_OPTIONS:-}"
"$build/tests/CoreTests" --gtest_filter="$filter"
"$build/tests/ProcessingTests" --gtest_filter="*Concurrency*"
"$build/tests/UiKitTests" --gtest_filter="GraphicsResource*:ResizableEditorTest.FirstPaint*"
