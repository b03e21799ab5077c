#!/usr/bin/env bash
# The unity grouping of cmake/Lorm.cmake on a project of its own: each file
# lands in one unit, a folder's unit count holds, and adding a file, or
# removing one, leaves every other file in the unit it was in.
set -euo pipefail
source_dir=$1
work=$2
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
cat >"$work/src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(unity_units CXX)
include($source_dir/cmake/Lorm.cmake)
file(GLOB srcs \${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
add_library(grouped STATIC \${srcs})
lorm_unity(grouped UNITS 3)
CMAKE
for name in Alpha Beta Gamma Delta Epsilon Zeta Eta Theta Iota Kappa Lambda Mu; do
  echo "int ${name}() { return 0; }" >"$work/src/$name.cc"
done

# "<file> <unit>" per grouped file, sorted by file.
placement() {
  cmake -S "$work/src" -B "$work/build" >/dev/null
  for unit in "$work"/build/grouped.unity/unit_*.cc; do
    sed -n 's|^#include ".*/\([A-Za-z]*\.cc\)"$|\1 '"$(basename "$unit")"'|p' "$unit"
  done | sort
}

fail() {
  echo "$1"
  exit 1
}

before=$(placement)
[ "$(echo "$before" | wc -l)" -eq 12 ] || fail "not every file is in one unit: $before"
units=$(echo "$before" | awk '{print $2}' | sort -u | wc -l)
[ "$units" -le 3 ] && [ "$units" -ge 2 ] || fail "twelve files in $units units of a three-unit folder: $before"

echo "int Omicron() { return 0; }" >"$work/src/Omicron.cc"
rm -rf "$work/build/grouped.unity"
added=$(placement)
[ "$(echo "$added" | grep -v '^Omicron.cc ')" = "$before" ] || fail "a new file moved others: $before / $added"

rm "$work/src/Beta.cc"
rm -rf "$work/build/grouped.unity"
removed=$(placement)
[ "$(echo "$removed" | grep -v '^Omicron.cc ')" = "$(echo "$before" | grep -v '^Beta.cc ')" ] ||
  fail "a removed file moved others: $before / $removed"
echo "placement kept: $(echo "$before" | tr '\n' ' ')"
