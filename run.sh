#!/usr/bin/env bash
# Builds everything and runs the main job: vekpipe filtering the sample texts
# through each delivered module, as vekfilt would on the clipboard.
set -euo pipefail
cd "$(dirname "$0")"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}"
# A Windows directory of the build's, so the user's own settings stay as they are.
export WINDIR=${WINDIR:-$PWD/build/windows}
echo "== examples/sample.txt"
cat examples/sample.txt
for m in veksort vekuniq; do
  echo "== vekpipe $m examples/sample.txt"
  build/bin/vekpipe "$m" examples/sample.txt
done
echo "== vekpipe veknkf examples/sample-euc.txt (EUC-JP in, Shift-JIS out, shown as UTF-8)"
build/bin/vekpipe veknkf examples/sample-euc.txt | iconv -f CP932 -t UTF-8
