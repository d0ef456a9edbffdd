#!/usr/bin/env bash
# Reliability gates, run by CI after the test suites:
#   1. AddressSanitizer + UndefinedBehaviorSanitizer (with LeakSanitizer): every suite, in build-asan/.
#      The same build is instrumented for libFuzzer.
#   2. ThreadSanitizer: the suites of the asynchronous parts, in build-tsan/.
#   3. libFuzzer: each fuzz target for FUZZ_SECONDS (default 30) from its seed corpus.
# Any sanitizer report, crash, leak or fuzzer time-out fails the run.
#   GATES  which gates to run (default: "asan tsan fuzz")
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
gates=${GATES:-asan tsan fuzz}
fuzz_seconds=${FUZZ_SECONDS:-30}
supp="$root/scripts/sanitizer"

symbolizer=/usr/lib/llvm-19/bin/llvm-symbolizer
export ASAN_SYMBOLIZER_PATH="$symbolizer"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0:strict_string_checks=1"
export UBSAN_OPTIONS="external_symbolizer_path=$symbolizer:print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="external_symbolizer_path=$symbolizer:halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"

programs() {  # the test programs of the given test folders that exist
  local d
  for d in "$@"; do
    ls "$root/tests/$d"/*.cpp >/dev/null 2>&1 && printf 'test_%s ' "$d"
  done
}
# Every suite but the desktop one (the GTK shell is not built with the sanitizers).
all_folders=$(cd "$root/tests" && for d in */; do d=${d%/}; [[ "$d" != support && "$d" != desktop ]] && printf '%s ' "$d"; done)
export BUILD_DEV_DIR=none

if [[ " $gates " == *" asan "* || " $gates " == *" fuzz "* ]]; then
  echo "== gate: AddressSanitizer + UndefinedBehaviorSanitizer + LeakSanitizer"
  # shellcheck disable=SC2086
  BUILD_DIR="$root/build-asan" \
  CMAKE_ARGS="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENIK_SANITIZE=ON -DBRENIK_FUZZ=ON -DBRENIK_BUILD_DESKTOP=OFF" \
  BUILD_TARGETS="$(programs $all_folders) brenik-headless" \
  TEST_PROGRAMS="$(programs $all_folders)" \
    "$root/scripts/test.sh"
fi

if [[ " $gates " == *" tsan "* ]]; then
  echo "== gate: ThreadSanitizer"
  async_folders="lib platform executor sync system_bridge reliability"
  # shellcheck disable=SC2086
  BUILD_DIR="$root/build-tsan" \
  CMAKE_ARGS="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENIK_TSAN=ON -DBRENIK_BUILD_DESKTOP=OFF" \
  BUILD_TARGETS="$(programs $async_folders) brenik-headless" \
  TEST_PROGRAMS="$(programs $async_folders)" \
    "$root/scripts/test.sh"
fi

if [[ " $gates " == *" fuzz "* ]]; then
  echo "== gate: libFuzzer (${fuzz_seconds}s per target)"
  cmake --build "$root/build-asan" --target fuzzers
  work=$(mktemp -d /tmp/brenik-fuzz-XXXXXX)
  trap 'rm -rf "$work"' EXIT
  failed=0
  for target in "$root"/build-asan/fuzz/fuzz_*; do
    name=$(basename "$target"); name=${name#fuzz_}
    mkdir -p "$work/$name"
    cp -r "$root/fuzz/corpus/$name/." "$work/$name/" 2>/dev/null || true
    echo "-- fuzz_$name"
    if ! (cd "$work" && "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 "$work/$name" >"$work/$name.log" 2>&1); then
      echo "fuzz_$name FAILED:"; tail -n 60 "$work/$name.log"; failed=1
    else
      grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$work/$name.log" | tr '\n' ' '; echo
    fi
  done
  [ "$failed" -eq 0 ] || exit 1
fi
echo "== gates passed"
