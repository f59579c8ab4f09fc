#!/usr/bin/env bash
# Builds everything and runs the main job: vekpipe filtering the sample texts
# through each delivered module, then vekfilt on the desktop -- started on
# $DISPLAY when there is one, else shown converting one copy through the real
# clipboard on a private X server.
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

# The desktop: vekfilt finds its modules as *.dll in its current directory,
# so it gets a folder holding just the three.
desk=build/desktop
rm -rf "$desk" && mkdir -p "$desk"
for f in vekfilt veksort.dll vekuniq.dll veknkf.dll; do ln -s "../bin/$f" "$desk/$f"; done
if ! ldd build/bin/vekfilt | grep -q libX11; then
  echo "== vekfilt was built without X11 (install libx11-dev libxfixes-dev libfltk1.3-dev): headless only"
  exit 0
fi
if [ -n "${DISPLAY:-}" ]; then
  (cd "$desk" && nohup ./vekfilt >/dev/null 2>&1 &)
  echo "== vekfilt runs on display $DISPLAY: its icon is at the bottom left; click it for Enable and"
  echo "   'About and settings...'. Copy text anywhere and it comes back converted by the current filter."
  exit 0
fi
if ! command -v Xvfb >/dev/null || ! command -v xclip >/dev/null; then
  echo "== no DISPLAY, and no Xvfb/xclip for a demonstration (apt-get install xvfb xclip)"
  exit 0
fi
# No display: a private X server, vekfilt with the sort module, one copy
# through the real clipboard.
demo=$(mktemp -d)
trap 'kill $vek $xvfb 2>/dev/null || true; rm -rf "$demo"' EXIT
ln -s "$PWD/build/bin/vekfilt" "$PWD/build/bin/veksort.dll" "$demo/"
Xvfb -displayfd 3 -nolisten tcp 3>"$demo/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -s "$demo/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$demo/display")"
(cd "$demo" && exec ./vekfilt) >/dev/null 2>&1 &
vek=$!
sleep 1
printf 'pear 3\napple 12\nbanana 7\n' | xclip -selection clipboard -i
echo "== copied with xclip on a private X server ($DISPLAY): pear, apple, banana"
out=""
for _ in $(seq 50); do
  out=$(xclip -selection clipboard -o 2>/dev/null || true)
  [ "${out%%$'\n'*}" = "apple 12" ] && break
  sleep 0.1
done
echo "== pasted back, sorted by vekfilt:"
printf '%s\n' "$out"
echo "== to use it for real: start build/desktop/vekfilt from a desktop session (cd build/desktop && ./vekfilt)"
