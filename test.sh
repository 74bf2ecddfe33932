#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

# SANITIZE=address,undefined or SANITIZE=thread builds everything with those sanitizers, with gcc (the
# project's compiler), in a build folder of its own, and runs the suite there.
SANITIZE=${SANITIZE:-}
SANITIZE_ARGS=()
case "$SANITIZE" in
  "") DEFAULT_BUILD_DIR=build ;;
  address,undefined) DEFAULT_BUILD_DIR=build-asan ;;
  thread) DEFAULT_BUILD_DIR=build-tsan ;;
  *) echo "SANITIZE must be address,undefined or thread" >&2; exit 2 ;;
esac
[ -n "$SANITIZE" ] && SANITIZE_ARGS=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DYV_SANITIZE="$SANITIZE" -DYV_BUILD_BENCH=OFF)

BUILD_DIR=${BUILD_DIR:-$DEFAULT_BUILD_DIR}
JOBS=${JOBS:-$(nproc)}
WERROR=OFF
DEBUG_INFO=full
# CI only runs the tests: line tables are enough for its stack traces and save much of the build.
if [ "${CI:-}" = "true" ]; then
  WERROR=ON
  DEBUG_INFO=lines
fi

BUILD_START=$(date +%s)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYV_WERROR=$WERROR -DYV_DEBUG_INFO=$DEBUG_INFO "${SANITIZE_ARGS[@]}"
cmake --build "$BUILD_DIR" -j "$JOBS"
BUILD_SECONDS=$(($(date +%s) - BUILD_START))
# Said last, whether the tests pass or not, so the build's cost stays in sight.
trap 'echo "Build wall time: ${BUILD_SECONDS} s (${JOBS} jobs)"' EXIT
# The scenario of label "tsan" runs in the thread-checked build below.
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" -LE tsan "$@"
