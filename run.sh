#!/usr/bin/env bash
# Builds everything and runs the main job: vekpipe filtering the sample texts
# through each delivered module, then vekfilt on the desktop -- started on
# $DISPLAY when there is one, else shown converting one copy through the real
# clipboard on a private X server.
set -euo pipefail
cd "$(dirname "$0")"
# What the build and the demonstration need (the list is shared with test.sh).
. ./packages.sh
vek_install_packages "${vek_run_packages[@]}"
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
# so it gets a folder holding just the three, as an install does. The first
# module the directory search finds is the current filter.
desk=build/desktop
rm -rf "$desk" && mkdir -p "$desk"
for f in vekfilt veksort.dll vekuniq.dll veknkf.dll; do ln -s "../bin/$f" "$desk/$f"; done
if ! ldd build/bin/vekfilt | grep -q libX11; then
  echo "== vekfilt was built without X11 (install libx11-dev libxfixes-dev libfltk1.3-dev): headless only"
  exit 0
fi

# The icon's caption names the current filter.
current_filter() {
  local w
  for _ in $(seq 50); do
    w=$(xdotool search --class vekicon 2>/dev/null | head -1) && [ -n "$w" ] && break
    sleep 0.1
  done
  [ -n "$w" ] && xdotool getwindowname "$w"
}
how_to_choose() {
  echo "   To choose another: click the icon, 'About and settings...', pick the filter in the"
  echo "   'Filter type' list, OK. Its Clipboard and Drag&Drop boxes turn its two paths on and off;"
  echo "   the kanji filter (nkf) starts with both off, so it converts nothing until you turn one on."
}

if [ -n "${DISPLAY:-}" ]; then
  (cd "$desk" && nohup ./vekfilt >/dev/null 2>&1 &)
  echo "== vekfilt runs on display $DISPLAY: its icon is at the bottom left."
  echo "   The current filter, the first module found: $(current_filter || echo '?')"
  how_to_choose
  echo "   Copy text anywhere and it comes back converted by the current filter."
  exit 0
fi
if ! command -v Xvfb >/dev/null || ! command -v xclip >/dev/null || ! command -v xdotool >/dev/null; then
  echo "== no DISPLAY, and no Xvfb/xclip/xdotool for a demonstration (apt-get install xvfb xclip xdotool)"
  exit 0
fi
# No display: a private X server, vekfilt with the three modules, copies
# through the real clipboard, and the filter chosen in its dialog.
demo=$(mktemp -d)
trap 'kill $vek $xvfb 2>/dev/null || true; rm -rf "$demo"' EXIT
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$demo/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -s "$demo/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$demo/display")"
(cd "$desk" && exec ./vekfilt) >/dev/null 2>&1 &
vek=$!
copy_and_paste() {
  local out="" want=$2
  printf '%s' "$1" | xclip -selection clipboard -i
  for _ in $(seq 30); do
    out=$(xclip -selection clipboard -o 2>/dev/null || true)
    [ "$out" = "$want" ] && break
    sleep 0.1
  done
  printf '%s\n' "$out" | sed 's/^/     /'
}
fruit=$'pear 3\napple 12\nbanana 7\n'
now=$(current_filter || echo '?')
echo "== vekfilt on a private X server ($DISPLAY) with veksort, vekuniq and veknkf."
echo "   The current filter, the first module found: $now"
how_to_choose
echo "== copied with xclip: pear, apple, banana; pasted back:"
if [ "$now" = veksort ]; then want=$'apple 12\nbanana 7\npear 3'; else want=${fruit%$'\n'}; fi
copy_and_paste "$fruit" "$want"
[ "$now" = veksort ] || echo "   (left as it was: $now does not sort, and the kanji filter starts with its clipboard path off)"
# Choosing veksort as a person would: the icon's menu, About and settings,
# the list (sorted by title: the kanji filter, sort, uniq), OK.
w=$(xdotool search --class vekicon | head -1)
eval "$(xdotool getwindowgeometry --shell "$w")"
xdotool mousemove $((X + 30)) $((Y + 20)) click 1 sleep 0.5 key a sleep 1
dlg=$(xdotool search --name '^about$' | head -1)
if [ -n "$dlg" ]; then
  eval "$(xdotool getwindowgeometry --shell "$dlg")"
  xdotool mousemove $((X + 118)) $((Y + 120)) click 1 sleep 0.5 key Up Up Up Down sleep 0.3 key Return sleep 0.5 key Return
  sleep 0.5
fi
echo "== chosen in 'About and settings...': $(current_filter || echo '?'); the same copy pasted back:"
copy_and_paste "$fruit" $'apple 12\nbanana 7\npear 3'
echo "== to use it for real: start build/desktop/vekfilt from a desktop session (cd build/desktop && ./vekfilt)"
