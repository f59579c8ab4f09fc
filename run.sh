#!/usr/bin/env bash
# Builds everything and runs the main job: vekpipe filtering the sample text
# through each delivered module.
set -euo pipefail
cd "$(dirname "$0")"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}"
export WINDIR=${WINDIR:-$PWD/build/windows}
for m in veksort vekuniq veknkf; do
  if [ -e "build/bin/$m.dll" ]; then
    echo "== $m examples/sample.txt"
    build/bin/vekpipe "$m" examples/sample.txt
  fi
done
