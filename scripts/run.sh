#!/usr/bin/env bash
# Installs dependencies, builds the Corvan VST3 bundle and runs it in the project's
# hosting tool on a generated signal, printing what the plug-in reports.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target Corvan_VST3 corvan-render

BUNDLE="$BUILD_DIR/wrappers/Corvan_artefacts/Release/VST3/Corvan.vst3"
echo "Built: $BUNDLE"
"$BUILD_DIR/tools/corvan-render" --plugin "$BUNDLE" --generate --all-modes --out "$BUILD_DIR/corvan-demo.wav"
