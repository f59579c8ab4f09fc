#!/usr/bin/env bash
# Builds everything and runs every test twice: a normal build with warnings
# as errors, then an address + undefined-behaviour sanitizer build; then runs
# each fuzz target for a minute (FUZZ_SECONDS).
# Installs what the build and the tests need when it runs as root.
set -euo pipefail
cd "$(dirname "$0")"
# As many jobs as the cores this run may use: nproc follows the CPU
# affinity (taskset); a cgroup's CPU quota, where there is one, caps it.
cores() {
  local n q p
  n=$(nproc)
  if read -r q p 2>/dev/null </sys/fs/cgroup/cpu.max && [ "$q" != max ] && [ $(((q + p - 1) / p)) -lt "$n" ]; then
    n=$(((q + p - 1) / p))
  fi
  echo "$n"
}
jobs=${JOBS:-$(cores)}
# The tests wait on X servers and other programs more than they compute:
# one more at a time than the cores. The heavy ones share a lock
# (tests/CMakeLists.txt) and never run side by side.
test_jobs=${TEST_JOBS:-$((jobs + 1))}

# The package list is shared with run.sh.
. ./packages.sh
vek_install_packages "${vek_test_packages[@]}"

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$test_jobs" --timeout 600
}

# The sources keep clang-format's layout (.clang-format; host/ has its own).
find include platform host filters tools tests bench \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 |
  xargs -0 clang-format --dry-run --Werror

# The X11 backend includes no header of the layer beyond the seam
# (platform/seam); the proof shows the check catches one.
tools/seam_check.sh
tools/seam_check.sh --proof

run_suite build
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  run_suite build-asan -DVEK_SANITIZE=ON -DVEK_BENCH=OFF
# Every fuzz target for a minute (clang's libFuzzer, its own build tree).
FUZZ_JOBS=$jobs JOBS=$jobs tests/fuzz/run.sh "${FUZZ_SECONDS:-60}"
echo "test.sh: all tests passed (normal and sanitizer builds, fuzz targets)"
