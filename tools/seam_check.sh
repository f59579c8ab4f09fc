#!/usr/bin/env bash
# The X11 backend sees the layer through its seam only: of platform/, a file
# of platform/x11 may include its own folder's files, the Wayland source's
# (platform/wayland, the clipboard source beside the X11 one), the seam headers
# (platform/seam: user/backend.h, user/person.h) and the public headers
# (platform/include). Any other header of the layer fails the check.
#   tools/seam_check.sh [DIR]   checks DIR (default platform/x11)
#   tools/seam_check.sh --proof checks copies of platform/x11, each with one
#                               include beyond the seam, and fails unless
#                               every one is caught
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
layer=$root/platform

# Whether `path` lies in folder `dir`.
inside() { case "$(realpath -m "$1")/" in "$(realpath -m "$2")"/*) return 0 ;; esac; return 1; }

check() {
  local dir=$1 bad=0 f line inc
  for f in "$dir"/*.cpp "$dir"/*.h; do
    [ -e "$f" ] || continue
    while IFS= read -r line; do
      inc=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1/' <<<"$line")
      if [[ $line =~ \" ]]; then
        # A quoted header: the folder's own, or the seam's.
        if [ -e "$dir/$inc" ] && inside "$dir/$inc" "$dir"; then continue; fi
        # The Wayland source beside the X11 one: a backend too, with no
        # state of the layer's.
        if [ -e "$dir/$inc" ] && inside "$dir/$inc" "$layer/wayland"; then continue; fi
        if [ -e "$layer/seam/$inc" ] && inside "$layer/seam/$inc" "$layer/seam"; then continue; fi
      else
        # A system header: beyond the seam only when it names one of the
        # layer's own (platform/<folder>/...) outside the public ones.
        local hit=""
        for cand in "$layer/$inc" "$layer"/*/"$inc"; do
          [ -e "$cand" ] || continue
          inside "$cand" "$layer/include" || inside "$cand" "$layer/seam" || inside "$cand" "$dir" || hit=$cand
        done
        [ -z "$hit" ] && continue
      fi
      echo "seam_check: ${f#"$root"/} includes $inc, a header of the layer beyond the seam" >&2
      bad=1
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$f" || true)
  done
  return $bad
}

if [ "${1:-}" = "--proof" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  missed=0
  for bad in '#include "user/window_internal.h"' '#include "../user/window_internal.h"' \
             '#include "session_state.h"' '#include <user/user_state.h>' '#include "core/handles.h"'; do
    rm -rf "$tmp/x11" && mkdir "$tmp/x11" && cp "$layer"/x11/*.cpp "$layer"/x11/*.h "$tmp/x11/"
    echo "$bad" >>"$tmp/x11/ui.cpp"
    # The copy sits beside the real layer, as platform/x11 does.
    if (layer=$layer; check "$tmp/x11") 2>/dev/null; then
      echo "seam_check: the proof's $bad was not caught" >&2
      missed=1
    fi
  done
  [ $missed = 0 ] && echo "seam_check: every include beyond the seam in the proof was caught"
  exit $missed
fi

check "${1:-$layer/x11}"
