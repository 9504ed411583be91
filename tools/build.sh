#!/usr/bin/env bash
# Configures and builds Kestrin into build/ (or the folder given as
# KESTRIN_BUILD_DIR); KESTRIN_BUILD_TARGETS names the targets when not all
# are wanted. Extra arguments go to the CMake configure step.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRIN_BUILD_DIR:-$root/build}"
jobs="${KESTRIN_JOBS:-$(nproc)}"

export CCACHE_BASEDIR="$root"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "$@"
# KESTRIN_BUILD_TARGETS: build only these targets (space-separated).
targets=()
[ -n "${KESTRIN_BUILD_TARGETS:-}" ] && read -r -a targets <<< "$KESTRIN_BUILD_TARGETS"
cmake --build "$build" -j "$jobs" ${targets[@]+--target "${targets[@]}"}
