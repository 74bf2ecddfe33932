#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

# The floors of the house first (seconds): no library includes or links a higher floor (cmake/floors.txt).
./scripts/check-floors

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
OPTIMIZE=2
TEST_OPTIMIZE=
TEST_DEBUG_INFO=
TEST_COMPILER=
BENCH=ON
UNITY_BATCH=16
# CI only runs the tests: line tables are enough for its stack traces, code optimised for debugging (-Og: about
# two thirds of -O1's compile time) for what they test, and unoptimised test programs without debug information
# (their checks name file and line themselves), whose own code clang compiles in half of gcc's time (the code
# under test keeps gcc); all of it saves much of the build. It runs no benchmark, so it builds none: they are
# timed by hand on a quiet machine, in a build of their own (README). Its builds are always clean, so each
# library compiles as one batch (a tenth less CPU than batches of 16, whose worth is in rebuilding a changed
# file's batch only).
if [ "${CI:-}" = "true" ]; then
  UNITY_BATCH=0
  WERROR=ON
  DEBUG_INFO=lines
  OPTIMIZE=g
  TEST_OPTIMIZE=0
  TEST_DEBUG_INFO=none
  TEST_COMPILER=clang++
  BENCH=OFF
fi

# Unity builds: each library's and program's files compile in batches, a fraction of the CPU of one file at a
# time; ccache keeps the batches nobody touched. YV_UNITY=OFF builds file by file.
UNITY=${YV_UNITY:-ON}

BUILD_START=$(date +%s)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYV_WERROR=$WERROR -DYV_DEBUG_INFO=$DEBUG_INFO \
  -DYV_OPTIMIZE=$OPTIMIZE -DYV_TEST_OPTIMIZE=$TEST_OPTIMIZE -DYV_TEST_DEBUG_INFO=$TEST_DEBUG_INFO \
  -DYV_TEST_COMPILER=$TEST_COMPILER -DYV_UNITY=$UNITY \
  -DYV_UNITY_BATCH=$UNITY_BATCH -DYV_BUILD_BENCH=$BENCH "${SANITIZE_ARGS[@]}"
cmake --build "$BUILD_DIR" -j "$JOBS"

# The thread checker watches the engine under load: the client libraries and the end-to-end scenario, built
# with -fsanitize=thread in a folder of their own, stopping at the first report. Clang builds them without
# optimisation: in two thirds of gcc's time at -Og, and the scenario runs no slower. The local drive service
# they talk to is the peer, not the code under watch: the one of the main build serves them. TSAN=0 leaves this
# out, as does a sanitizer build of the whole suite above.
# That build runs at a lower priority beside the package and the main suite, whose tests mostly wait on their
# services and child processes: it takes the cores they leave idle, and its tests run as soon as it is built,
# beside the rest of the suite (as the test account when started as root, as below). Its build output goes to a
# log, shown if it fails; its tests' output is shown at the end.
TSAN_PID=""
if [ "${TSAN:-1}" != 0 ] && [ -z "$SANITIZE" ]; then
  TSAN_DIR=${BUILD_DIR}-tsan
  TSAN_LOG=$BUILD_DIR/tsan-build.log
  TSAN_TEST_LOG=$BUILD_DIR/tsan-test.log
  TSAN_TIMES=$BUILD_DIR/tsan-build.seconds
  TSAN_START=$(date +%s)
  # In a process group of its own (job control on), so that it ends as a whole.
  set -m
  (
    set -e
    cmake -S . -B "$TSAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DYV_SANITIZE=thread -DYV_SANITIZE_OPTIMIZE=0 -DYV_BUILD_BENCH=OFF -DYV_WERROR=$WERROR -DYV_DEBUG_INFO=lines -DYV_UNITY=$UNITY \
      -DYV_UNITY_BATCH=$UNITY_BATCH -DYV_OPTIMIZE=$OPTIMIZE -DYV_TEST_OPTIMIZE=$TEST_OPTIMIZE -DYV_DRIVE_SERVICE_PROGRAM="$(realpath "$BUILD_DIR")/tests/drive-service/yv_drive_service"
    nice -n 10 cmake --build "$TSAN_DIR" -j "$JOBS" --target test_e2e_scenario test_finder_extension_tsan
    echo $(($(date +%s) - TSAN_START)) >"$TSAN_TIMES"
    TSAN_AS_USER=()
    if [ "$(id -u)" -eq 0 ] && ./scripts/as-test-user "$TSAN_DIR" true; then
      TSAN_AS_USER=(./scripts/as-test-user "$TSAN_DIR")
    fi
    "${TSAN_AS_USER[@]}" ctest --test-dir "$TSAN_DIR" --output-on-failure -L tsan >"$TSAN_TEST_LOG" 2>&1 ||
      { echo "The thread-checked tests failed"; exit 3; }
  ) </dev/null >"$TSAN_LOG" 2>&1 &
  TSAN_PID=$!
  set +m
fi
# A failure before the thread-checked build is waited for ends it too.
trap '[ -n "$TSAN_PID" ] && kill -- "-$TSAN_PID" 2>/dev/null; echo "Build wall time: ${BUILD_SECONDS:-?} s (${JOBS} jobs)${TSAN_BUILD_SECONDS:+, thread-checked build ${TSAN_BUILD_SECONDS} s}"' EXIT

# The Debian package of what was just built (tests/package checks it); a sanitizer build packages nothing.
if [ -z "$SANITIZE" ]; then cmake --build "$BUILD_DIR" --target package; fi
BUILD_SECONDS=$(($(date +%s) - BUILD_START))
# The tests of label "tsan" run in the thread-checked build below; a sanitizer build of the whole suite runs
# them with the rest.
EXCLUDE_TSAN=(-LE tsan)
[ -n "$SANITIZE" ] && EXCLUDE_TSAN=()

# The tests run as an ordinary user, as the programs do; root's permission bypass would hide their faults. Started
# as root, this runs them as the test account, and as root only those labelled "root" (each says why it needs
# root). Otherwise they run as the caller, and those of label "root" skip with their reason.
AS_USER=()
EXCLUDE=("${EXCLUDE_TSAN[@]}")
AS_ROOT_TOO=0
if [ "$(id -u)" -eq 0 ]; then
  if ./scripts/as-test-user "$BUILD_DIR" true; then
    AS_USER=(./scripts/as-test-user "$BUILD_DIR")
    EXCLUDE=(-LE root)
    [ -z "$SANITIZE" ] && EXCLUDE=(-LE "tsan|root")
    AS_ROOT_TOO=1
  else
    # A checkout in a folder other users cannot enter: the suite runs as root rather than not at all.
    echo "warning: the test account cannot reach $BUILD_DIR; the tests run as root, whose permission bypass hides faults" >&2
  fi
fi
# One test more at once than cores (TEST_JOBS sets another number): the suite's entries spend much of their time
# waiting on their services, child processes and windows, so with as many as cores it left about a third of them
# idle once the thread-checked build beside it had ended (on two cores: 427 s against 305 s with three at once).
TEST_JOBS=${TEST_JOBS:-$((JOBS + 1))}
status=0
"${AS_USER[@]}" ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$TEST_JOBS" "${EXCLUDE[@]}" "$@" || status=$?
if [ "$AS_ROOT_TOO" -eq 1 ]; then
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$TEST_JOBS" -L root "${EXCLUDE_TSAN[@]}" "$@" || status=$?
fi
[ "$status" -eq 0 ] || exit "$status"

if [ -n "$TSAN_PID" ]; then
  tsan_status=0
  wait "$TSAN_PID" || tsan_status=$?
  TSAN_PID=""
  # From its start to the end of its build, beside the package and the main suite.
  [ -f "$TSAN_TIMES" ] && TSAN_BUILD_SECONDS=$(cat "$TSAN_TIMES")
  if [ -f "$TSAN_TEST_LOG" ]; then cat "$TSAN_TEST_LOG"; fi
  if [ "$tsan_status" -ne 0 ]; then
    if [ ! -f "$TSAN_TEST_LOG" ]; then
      tail -n 100 "$TSAN_LOG"
      echo "The thread-checked build failed (whole output: $TSAN_LOG)" >&2
    fi
    exit 1
  fi
fi
