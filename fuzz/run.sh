#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer in
# build/fuzz and runs each for a bounded time: the frame fuzzer, then the
# notification-body fuzzer of the receiver's JSON view.
#   fuzz/run.sh [seconds]     default 60, for each
# Exits non-zero when the fuzzer finds a crash, a leak, a sanitizer error or a
# codec invariant broken. Needs the top-level CMakeLists.txt to add fuzz/ when
# LORM_FUZZ is on.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
build=$root/build/fuzz
jobs=${LORM_JOBS:-3}

export CCACHE_BASEDIR=$root
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/lorm-ccache}
export CCACHE_NOHASHDIR=1

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address" \
  -DLORM_FUZZ=ON -DLORM_TESTS=OFF -DLORM_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target lorm_frame_fuzzer lorm_json_view_fuzzer

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
# fuzz NAME: runs lorm_NAME_fuzzer over a corpus seeded from fuzz/seeds/NAME.
fuzz() {
  local corpus=$build/corpus/$1
  mkdir -p "$corpus"
  cp "$root"/fuzz/seeds/"$1"/* "$corpus"/
  local log=$build/$1.log
  echo "fuzzing $1 for ${seconds}s"
  if ! "$build"/fuzz/lorm_"$1"_fuzzer -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build"/"$1"- "$corpus" >"$log" 2>&1; then
    tail -n 60 "$log"
    return 1
  fi
  tail -n 1 "$log"
}
fuzz frame
fuzz json_view
