#!/usr/bin/env bash
# Builds the project and runs every test suite in an isolated environment: a temporary HOME and XDG
# folders, a private session bus with an unlocked keyring, and a private X display. Nothing touches the
# user's own home, keyring or display.
#   BUILD_DIR   build folder (default: build)
#   CMAKE_ARGS  extra configure arguments (e.g. -DBRENIK_SANITIZE=ON)
#   CTEST_ARGS  extra ctest arguments (e.g. -R executor)
#   BUILD_TARGETS  build only these targets (default: all)
#   TEST_PROGRAMS  run these test programs directly (one process each) instead of CTest
#   BUILD_DEV_DIR  the development build for the desktop test (default: build-dev; none: skip it)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

"$root/scripts/install-deps.sh"
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -G Ninja ${CMAKE_ARGS:-} >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
# The development build (splash page probes http://localhost:5001 first) for the desktop test;
# BUILD_DEV_DIR=none leaves it out (the gates do not run the desktop test).
build_dev=${BUILD_DEV_DIR:-$root/build-dev}
if [ "$build_dev" != none ]; then
  # shellcheck disable=SC2086
  cmake -S "$root" -B "$build_dev" -G Ninja -DBRENIK_DEV_BUILD=ON ${CMAKE_ARGS:-} >/dev/null
  cmake --build "$build_dev" --target brenik
  export BRENIK_DEV_APP="$build_dev/brenik"
fi

sandbox=$(mktemp -d /tmp/brenik-tests-XXXXXX)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$sandbox"
}
trap cleanup EXIT

mkdir -p "$sandbox/home" "$sandbox/run" "$sandbox/home/.config" "$sandbox/home/.local/share" "$sandbox/home/.cache"
chmod 700 "$sandbox/run"
export HOME="$sandbox/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$sandbox/run"
unset BRENIK_CLOUD_WS BRENIK_CLOUD_TOKEN BRENIK_LOG

# A private display; -noreset keeps it from reloading everything between clients.
exec 3>"$sandbox/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset >"$sandbox/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 100); do [ -s "$sandbox/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$sandbox/display")"

export BRENIK_TEST_BUILD_DIR="$build"
export CTEST_ARGS="${CTEST_ARGS:-}" TEST_PROGRAMS="${TEST_PROGRAMS:-}"
# shellcheck disable=SC2016
dbus-run-session -- bash -c '
  printf %s test-pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  rc=0
  if [ -n "$TEST_PROGRAMS" ]; then
    for p in $TEST_PROGRAMS; do
      echo "-- $p"
      "$BRENIK_TEST_BUILD_DIR/tests/$p" --gtest_brief=1 || rc=1
    done
  else
    # shellcheck disable=SC2086
    ctest --test-dir "$BRENIK_TEST_BUILD_DIR" --output-on-failure -j "$(nproc)" ${CTEST_ARGS:-} || rc=$?
  fi
  exit $rc
'
