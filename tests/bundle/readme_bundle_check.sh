#!/usr/bin/env bash
# The bundle that the README's build (scripts/run.sh) makes carries the user guide.
#
#   readme_bundle_check.sh BUILD_DIR BUNDLE BUILT_GUIDE
#
# Reads the targets that scripts/run.sh builds, asks the build tool for every command
# that building those targets runs (from nothing), and expects the copy of the guide
# into the bundle among them; then checks the copy in the bundle of this build.
# Exits 77 (skipped) when the build tree is not a Ninja one.
set -euo pipefail

build_dir="$1"
bundle="$2"
guide="$3"
here="$(cd "$(dirname "$0")" && pwd)"
run_script="$here/../../scripts/run.sh"

if [[ ! -f "$build_dir/build.ninja" ]]; then
  echo "not a Ninja build tree: $build_dir"
  exit 77
fi

# The --target list of the build line in scripts/run.sh.
targets="$(sed -n 's/^cmake --build .*--target \(.*\)$/\1/p' "$run_script" | head -n 1)"
if [[ -z "$targets" ]]; then
  echo "FAIL: no 'cmake --build ... --target' line in $run_script"
  exit 1
fi
echo "scripts/run.sh builds: $targets"

bundled="$bundle/Contents/Resources/Corvan User Guide.pdf"
# shellcheck disable=SC2086 # the target list is split on purpose
commands="$(ninja -C "$build_dir" -t commands $targets)"
if ! grep -F -- "$guide" <<<"$commands" | grep -q -F -- "$bundled"; then
  echo "FAIL: building '$targets' does not copy the user guide to $bundled"
  exit 1
fi

if ! cmp -s "$guide" "$bundled"; then
  echo "FAIL: $bundled is missing or differs from $guide"
  exit 1
fi
if [[ -x "$bundled" ]]; then
  echo "FAIL: $bundled is executable"
  exit 1
fi

echo "OK: the bundle built by '$targets' carries the user guide"
