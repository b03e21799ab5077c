#!/usr/bin/env bash
# Runs scripts/build-cost on one small target in a directory of its own and
# checks that it reports each figure; a failed build must fail the script.
set -euo pipefail
source_dir=$1
cost_dir=$2
out=$(mktemp)
trap 'rm -f "$out"; rm -rf "$cost_dir" "$cost_dir.log"' EXIT

LORM_COST_DIR=$cost_dir LORM_COST_TARGETS=lorm_net_messages_config LORM_JOBS=2 \
  bash "$source_dir/scripts/build-cost" >"$out" 2>&1 || {
  cat "$out"
  echo "build-cost failed"
  exit 1
}
cat "$out"
for line in '^wall +[0-9]+ min [0-9]+ s \(-j2, [0-9]+ steps\)$' \
  '^CPU +[0-9]+ s user \+ [0-9]+ s system = [0-9]+ s$' \
  '^peak memory [0-9.]+ GB' '^slowest steps'; do
  grep -Eq "$line" "$out" || {
    echo "missing: $line"
    exit 1
  }
done

# A target that does not exist ends the script with an error.
if LORM_COST_DIR=$cost_dir LORM_COST_TARGETS=no_such_target LORM_JOBS=2 \
  bash "$source_dir/scripts/build-cost" >"$out" 2>&1; then
  echo "build-cost passed a failed build"
  exit 1
fi
grep -q 'the build failed' "$out"
