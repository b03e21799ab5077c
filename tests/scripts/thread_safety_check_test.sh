#!/usr/bin/env bash
# Runs scripts/thread-safety-check on a build of its own that holds one unit
# of one file: a member touched without its lock must fail the check, naming
# the file and the member; with the lock taken the check passes.
set -euo pipefail
source_dir=$1
work=$2
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build/src/fixture.unity"
unit=$work/build/src/fixture.unity/unit_0.cc
echo "#include \"$work/Fixture.cc\"" >"$unit"
cat >"$work/build/compile_commands.json" <<JSON
[{"directory": "$work/build",
  "command": "c++ -I$source_dir/src -std=c++20 -o src/fixture.o -c $unit",
  "file": "$unit"}]
JSON

# `lock_line` is the line that takes the lock (or a comment in its place).
write_fixture() {
  cat >"$work/Fixture.cc" <<CC
#include "common/threading/Mutex.h"

class Counter {
 public:
  int Next() {
    $1
    return ++count_;
  }

 private:
  Mutex mutex_;
  int count_ GUARDED_BY(mutex_) = 0;
};
CC
}

check() { python3 "$source_dir/scripts/thread-safety-check" "$work/build" --jobs 1 --cache "$work/cache"; }

write_fixture "// no lock"
if check >"$work/out" 2>&1; then
  cat "$work/out"
  echo "the check passed a member touched without its lock"
  exit 1
fi
cat "$work/out"
grep -q "Fixture.cc:7:.*requires holding mutex 'mutex_'" "$work/out"

write_fixture "ScopedLock lock(mutex_);"
check
