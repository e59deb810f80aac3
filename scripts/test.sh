#!/usr/bin/env bash
# Installs dependencies, builds everything and runs every test (CTest).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

# The concurrency tests again under ThreadSanitizer (a build folder of their own), on a
# virtual display for the window tests among them.
JOBS="$(nproc)" bash scripts/with-display.sh bash scripts/tsan.sh "${BUILD_DIR}-tsan" '*Concurrency*:ProductCreation*:FadedStateChange.Offline*:StateRestoreOrder*:PresetManagerTest.EachFileIsListedOnce*:PresetDirectoryWatcherTest.AScanInProgress*'

# The processing, pitch and core suites and the plug-in host tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer (a build folder of their own), with
# leak checking; on a virtual display for the editor test among them.
JOBS="$(nproc)" bash scripts/with-display.sh bash scripts/asan.sh "${BUILD_DIR}-asan"

# Tests that open windows need a display: run the suite under a virtual X server with
# a window manager (scripts/with-display.sh).
bash scripts/with-display.sh \
  ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 900
