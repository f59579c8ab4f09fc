#!/bin/sh
# usage: package_test.sh BUILD_DIR
# Builds the Debian package into a temporary directory and checks it with
# lintian: no error, no warning, compressed man pages, a copyright file
# naming the MIT licence, a changelog and a long description.
set -eu
build=$1
for tool in cpack dpkg-deb lintian; do
  command -v $tool >/dev/null || { echo "package_test: $tool is not installed: the package is not checked"; exit 0; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$out"/*.deb)
files=$(dpkg-deb -c "$deb")
for f in usr/share/man/man1/vekfilt.1.gz usr/share/man/man1/vekpipe.1.gz usr/share/doc/vekfilt/copyright \
         usr/share/doc/vekfilt/changelog.gz; do
  echo "$files" | grep -q "\./$f\$" || fail "the package lacks $f"
done
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/vekfilt/copyright | grep -q '^License: MIT$' || fail "the copyright file names no MIT licence"
dpkg-deb -f "$deb" Maintainer | grep -qv 'localhost' || fail "the maintainer's address is a local one"
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 3 ] || fail "no long description"
report=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
echo "$report" | grep -q '^[EW]: ' && fail "lintian: $report"
echo "package_test: $(basename "$deb") is lintian clean"
