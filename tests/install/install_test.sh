#!/bin/sh
# usage: install_test.sh BUILD_DIR SAMPLE
# Installs the build into a temporary DESTDIR and checks what landed there:
# only the programs, the layer and the three modules in the private
# directory, both commands working from /usr/bin's place, a desktop entry
# that starts vekfilt where it finds its modules, valid desktop files.
set -eu
build=$1 sample=$2
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

DESTDIR=$dest cmake --install "$build" >/dev/null
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
root=$dest$prefix
entry=$root/share/applications/vekfilt.desktop
[ -f "$entry" ] || fail "no desktop entry"
private=$(sed -n 's/^Path=//p' "$entry")
[ -n "$private" ] && [ -d "$dest$private" ] || fail "the entry's Path= ($private) is not installed"

# The private directory: nothing but these (vekfilt only with the X11 backend).
want="libwin16.so veknkf.dll vekpipe veksort.dll vekuniq.dll"
[ -e "$build/bin/vekfilt" ] && want="$want vekfilt"
got=$(cd "$dest$private" && ls | sort | tr '\n' ' ')
want=$(printf '%s\n' $want | sort | tr '\n' ' ')
[ "$got" = "$want" ] || fail "private directory holds: $got; expected: $want"

# vekpipe through /usr/bin finds the modules beside its real path and the
# layer through its RPATH, whatever the current directory.
out=$(cd / && "$root/bin/vekpipe" veksort "$sample") || fail "installed vekpipe failed"
[ "$out" = "$("$build/bin/vekpipe" veksort "$sample")" ] || fail "installed vekpipe sorts differently"
list=$("$root/bin/vekpipe" -l) || fail "vekpipe -l failed"
for m in veksort vekuniq veknkf; do
  echo "$list" | grep -q "$m" || fail "vekpipe -l does not list $m: $list"
done
if command -v ldd >/dev/null; then
  ldd "$dest$private/vekpipe" | grep -q "libwin16.so => $dest$private/" || fail "vekpipe does not find the installed layer"
fi

# /usr/bin/vekfilt starts vekfilt in the private directory.
grep -q '^exec ./vekfilt' "$root/bin/vekfilt" || fail "the vekfilt wrapper does not start ./vekfilt"
wrapped=$(sed -n 's/^cd "\$here\/\(.*\)" || exit 1$/\1/p' "$root/bin/vekfilt")
[ "$(cd "$root/bin/$wrapped" && pwd -P)" = "$(cd "$dest$private" && pwd -P)" ] || fail "the wrapper goes to $wrapped"

grep -q '^StartupWMClass=Vekicon$' "$entry" || fail "the entry's StartupWMClass is not the icon window's class"
[ -f "$root/share/vekfilt/vekfilt-autostart.desktop" ] || fail "no autostart entry"
[ ! -e "$dest/etc/xdg/autostart" ] || fail "the autostart entry is turned on for every user"
head -c 8 "$root/share/icons/hicolor/64x64/apps/vekfilt.png" | od -An -c | grep -q 'P   N   G' || fail "no PNG icon"
[ -f "$root/share/man/man1/vekfilt.1.gz" ] && [ -f "$root/share/man/man1/vekpipe.1.gz" ] || fail "no man pages"

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" "$root/share/vekfilt/vekfilt-autostart.desktop" || fail "desktop entries do not validate"
else
  echo "install_test: desktop-file-validate is not installed: the desktop entries are not validated"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$root"/share/metainfo/*.metainfo.xml >/dev/null || fail "the metainfo does not validate"
else
  echo "install_test: appstreamcli is not installed: the metainfo is not validated"
fi
echo "install_test: installed into $dest and checked"
