#!/usr/bin/env bash
# Builds everything and runs every test twice: a normal build with warnings
# as errors, then an address + undefined-behaviour sanitizer build; then runs
# each fuzz target for a minute (FUZZ_SECONDS).
# Installs what the build and the tests need when it runs as root.
set -euo pipefail
cd "$(dirname "$0")"
jobs=${JOBS:-$(nproc)}

need=(cmake g++ make python3 libgtest-dev libgmock-dev libbenchmark-dev
      # fuzzing (clang's libFuzzer)
      clang libclang-rt-14-dev
      # the X11 desktop and its tests
      libx11-dev libxfixes-dev libxtst-dev libfltk1.3-dev fonts-ipafont-gothic xvfb xclip xdotool x11-utils)
missing=()
for p in "${need[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  else
    echo "test.sh: please install: ${missing[*]}" >&2
    exit 1
  fi
fi

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

run_suite build
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  run_suite build-asan -DVEK_SANITIZE=ON -DVEK_BENCH=OFF
# Every fuzz target for a minute (clang's libFuzzer, its own build tree).
FUZZ_JOBS=$jobs JOBS=$jobs tests/fuzz/run.sh "${FUZZ_SECONDS:-60}"
echo "test.sh: all tests passed (normal and sanitizer builds, fuzz targets)"
