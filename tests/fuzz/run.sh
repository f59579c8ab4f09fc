#!/usr/bin/env bash
# Builds the fuzz tree and runs each fuzz target for SECONDS (default 60).
#   tests/fuzz/run.sh [SECONDS] [TARGET...]      targets: sort uniq nkf profile drop module
# Environment: FUZZ_BUILD (build folder, default build-fuzz), FUZZ_WORK
# (corpora and crash files, default $FUZZ_BUILD/fuzz-work), FUZZ_JOBS (how
# many targets run at once, default the cores it may use: nproc follows
# taskset), JOBS (the build's jobs, the same), FUZZ_BUILD_ONLY=1 (build,
# run none).
# The seed corpus in tests/fuzz/corpus is read, never written. Exits 1 when
# a target found a fault; its crash file is named in the output.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(sort uniq nkf profile drop module)
build=${FUZZ_BUILD:-$root/build-fuzz}
work=${FUZZ_WORK:-$build/fuzz-work}
jobs=${FUZZ_JOBS:-$(nproc)}

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEK_FUZZ=ON -DVEK_WERROR=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"
[ "${FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0

run_one() {
  local t=$1 dir=$work/$1
  mkdir -p "$dir/corpus" "$dir/crashes"
  # Leaks are checked by the targets themselves (live handles); LeakSanitizer
  # also runs, at the end of each input.
  if (cd "$dir" && ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 VEK_BIN="$build/bin" \
      "$build/bin/${t}_fuzz" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -max_len=8192 \
      -print_final_stats=1 -artifact_prefix="$dir/crashes/" "$dir/corpus" "$root/tests/fuzz/corpus/$t" \
      >"$dir/log" 2>&1); then
    echo "fuzz $t: $(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$dir/log" | grep -Eo '[0-9]+$') runs in ${seconds}s, no fault"
  else
    echo "fuzz $t: FAULT; log $dir/log, input: $(ls "$dir"/crashes/* 2>/dev/null | head -1)"
    tail -40 "$dir/log"
    return 1
  fi
}

status=0
pids=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
