#!/usr/bin/env bash
# Installs the built program into a temporary prefix as `cmake --install` does, and packs
# it as `cpack -G DEB` does, then checks what a desktop gets: the program, its icon, and
# a desktop entry that desktop-file-validate accepts and that opens workbooks with it.
# Exit 77 (skipped) when desktop-file-validate is absent (Debian: desktop-file-utils).
set -euo pipefail
build=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v desktop-file-validate >/dev/null ||
  { echo "desktop-file-validate is not installed (Debian: desktop-file-utils); skipped"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

check_tree() {  # the installed files under a root whose prefix is /usr
  local root=$1 entry="$1/usr/share/applications/korvane.desktop"
  [ -x "$root/usr/bin/korvane" ] || fail "no program at $root/usr/bin/korvane"
  [ -f "$entry" ] || fail "no desktop entry at $entry"
  local report
  report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate refuses the entry: $report"
  [ -z "$report" ] || fail "desktop-file-validate has remarks: $report"

  # What the entry names must be there: the program of Exec, its icon in the hicolor theme.
  local exec icon
  exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [ -x "$root/usr/bin/$exec" ] || fail "Exec names $exec, which is not installed in bin"
  grep -q '^Exec=korvane %F$' "$entry" || fail "Exec does not hand the chosen files over (%F)"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  local png="$root/usr/share/icons/hicolor/48x48/apps/$icon.png"
  [ -f "$png" ] || fail "no icon $icon at $png"
  /usr/bin/python3 - "$png" <<'PY' || fail "the icon is not a 48x48 PNG"
import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
assert struct.unpack(">II", data[16:24]) == (48, 48)
PY
  for type in application/vnd.ms-excel application/vnd.openxmlformats-officedocument.spreadsheetml.sheet \
              application/vnd.ms-excel.sheet.macroEnabled.12; do
    grep -q "^MimeType=.*$type;" "$entry" || fail "the entry does not open $type"
  done
  grep -q '^Categories=.*Office;' "$entry" || fail "the entry is not in the Office category"
  grep -Pq '^Name\[zh_CN\]=.*[\x{4e00}-\x{9fff}]' "$entry" || fail "the entry has no Chinese name"

  # The installed program runs from where it was put.
  local version
  version=$("$root/usr/bin/korvane" --version) || fail "the installed program does not run"
  [ "$version" = "Korvane 2.03" ] || fail "the installed program says: $version"
}

cmake --install "$build" --prefix "$work/install/usr" >/dev/null
check_tree "$work/install"

if command -v dpkg-deb >/dev/null; then
  (cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null) || fail "cpack -G DEB failed"
  deb=$(ls "$work"/deb/korvane_*.deb 2>/dev/null | head -1)
  [ -n "$deb" ] || fail "cpack wrote no .deb"
  [ "$(dpkg-deb -f "$deb" Package)" = korvane ] || fail "the package is not named korvane"
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libqt6widgets6 qt6-qpa-plugins; do
    [[ "$depends" == *"$lib"* ]] || fail "the package does not depend on $lib: $depends"
  done
  dpkg-deb -x "$deb" "$work/unpacked"
  check_tree "$work/unpacked"
else
  echo "dpkg-deb is not installed: the Debian package was not checked"
fi
echo "installed tree and Debian package checked"
