#!/usr/bin/env bash
# Checks the built package with Debian's and freedesktop's own tools.
# usage: check_deb.sh <deb> <version> desktop|appstream|lintian|contents
set -euo pipefail
deb=$1 version=$2 what=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

fail() { echo "FAIL: $*" >&2; exit 1; }

case $what in
desktop)
  desktop-file-validate "$root/usr/share/applications/app.nookvale.desk.desktop"
  grep -qx 'Terminal=false' "$root/usr/share/applications/app.nookvale.desk.desktop" || fail "Terminal=false missing"
  ;;
appstream)
  appstreamcli validate --no-net --pedantic --explain "$root/usr/share/metainfo/app.nookvale.desk.metainfo.xml"
  # the metadata, the desktop entry and the icons together, as a software centre reads them
  appstreamcli validate-tree --no-net --explain "$root"
  grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/app.nookvale.desk.metainfo.xml" ||
    fail "AppStream release is not $version"
  ;;
lintian)
  # Warnings and errors fail; informational tags are shown.
  lintian --fail-on error,warning --display-info --info --tag-display-limit 0 "$deb"
  ;;
contents)
  dpkg-deb -c "$deb"
  [ "$(dpkg-deb -f "$deb" Package)" = nookvale ] || fail "package name"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is not $version"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
  depends=$(dpkg-deb -f "$deb" Depends)
  recommends=$(dpkg-deb -f "$deb" Recommends)
  echo "Depends: $depends"
  echo "Recommends: $recommends"
  # computed from the binaries by dpkg-shlibdeps
  for lib in libqt6webenginecore6 libqpdf libpoppler-cpp libtesseract5 libheif1 libc6; do
    grep -q "\b$lib" <<<"$depends" || fail "Depends lacks $lib"
  done
  for pkg in libqt6webenginecore6-bin qt6-qpa-plugins tesseract-ocr-eng tesseract-ocr-osd; do
    grep -q "\b$pkg\b" <<<"$depends" || fail "Depends lacks $pkg"
  done
  for pkg in libreoffice-writer tesseract-ocr-chi-sim; do
    grep -q "\b$pkg\b" <<<"$recommends" || fail "Recommends lacks $pkg"
  done
  for f in usr/bin/nookvale usr/libexec/nookvale/nookvale-imaging; do
    [ -x "$root/$f" ] || fail "$f missing or not executable"
    file -L "$root/$f" | grep -q ', stripped' || fail "$f is not stripped"
  done
  [ ! -e "$root/usr/bin/nookvale-imaging" ] || fail "the helper belongs in /usr/libexec/nookvale"
  for f in usr/share/applications/app.nookvale.desk.desktop usr/share/metainfo/app.nookvale.desk.metainfo.xml \
           usr/share/icons/hicolor/scalable/apps/app.nookvale.desk.svg usr/share/man/man1/nookvale.1.gz \
           usr/share/doc/nookvale/copyright usr/share/doc/nookvale/changelog.gz; do
    [ -f "$root/$f" ] || fail "$f missing"
  done
  for s in 32 48 64 128 256; do
    png="$root/usr/share/icons/hicolor/${s}x${s}/apps/app.nookvale.desk.png"
    file "$png" | grep -q "PNG image data, $s x $s," || fail "icon ${s}x${s}: $(file "$png")"
  done
  # the man page names the version it documents and renders without warnings
  zcat "$root/usr/share/man/man1/nookvale.1.gz" | head -1 | grep -q "Nookvale $version" || fail "man page version"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/nookvale.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man page warnings: $warnings"
  # nothing outside /usr
  outside=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '^\./$' | grep -v '^\./usr/' || true)
  [ -z "$outside" ] || fail "files outside /usr: $outside"
  ;;
*)
  fail "unknown check $what"
  ;;
esac
echo "ok: $what"
