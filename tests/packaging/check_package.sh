#!/usr/bin/env bash
# Checks the Debian package of a build folder: check_package.sh BUILD_FOLDER
# The file name carries the program's own version; lintian, pedantic too, finds nothing; and
# unpacked into a scratch root, every file is where the desktop entry (valid for menus), the icon
# theme and the documentation say, the manual page reads as it should, and nothing is installed
# that would act on its own (the udev rule is only an example).
set -euo pipefail
build=$1
version=$("$build/kelmora" --version)
version=${version#kelmora }
deb="$build/kelmora_${version}_amd64.deb"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

[ -f "$deb" ] || { echo "FAIL: no $deb (cmake --build $build --target package makes it)"; exit 1; }
echo "== lintian --pedantic $deb"
lintian --pedantic --fail-on error,warning,info,pedantic "$deb" || fail "lintian --pedantic reports tags"

[ "$(dpkg-deb -f "$deb" Package)" = kelmora ] || fail "the package is not named kelmora"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
# libsystemd0: the logind inhibitor held while a write runs.
for library in libc6 libglfw3 libsystemd0; do
  [[ $depends == *"$library"* ]] || fail "Depends ($depends) names no $library"
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"

# A key's value in the desktop entry's main group.
entry() { sed -n "s/^$1=//p" "$root/usr/share/applications/kelmora.desktop"; }
[ -f "$root/usr/share/applications/kelmora.desktop" ] || fail "no /usr/share/applications/kelmora.desktop"
[ "$(entry Name)" = Kelmora ] || fail "the desktop entry's Name is '$(entry Name)'"
[ "$(entry Categories)" = "System;" ] || fail "the desktop entry's Categories are '$(entry Categories)'"
desktop-file-validate "$root/usr/share/applications/kelmora.desktop" || fail "desktop-file-validate finds faults"
[ -n "$(entry Comment)" ] || fail "the desktop entry has no Comment"
program=$(entry Exec)
[ -x "$root/usr/bin/$program" ] || fail "Exec=$program is not an executable in /usr/bin"
icon=$(entry Icon)
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon.svg"
for size in 48 128 256; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png"
  if [ ! -f "$png" ]; then fail "no ${size}x${size} icon $icon.png"; continue; fi
  # The PNG header's width and height, 4 bytes each from byte 16.
  dimensions=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216 + $2*65536 + $3*256 + $4 "x" $5*16777216 + $6*65536 + $7*256 + $8 }')
  [ "$dimensions" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $dimensions"
done

for file in usr/share/man/man1/kelmora.1.gz usr/share/doc/kelmora/README.md usr/share/doc/kelmora/copyright \
            usr/share/doc/kelmora/changelog.gz usr/share/doc/kelmora/70-kelmora.rules; do
  [ -f "$root/$file" ] || fail "no /$file"
done
[ ! -e "$root/etc" ] && [ ! -e "$root/lib/udev" ] && [ ! -e "$root/usr/lib/udev" ] ||
  fail "the package installs configuration or an active udev rule"
# The manual page says what --help says: every mode line of the one is an entry of the other.
manual=$(zcat "$root/usr/share/man/man1/kelmora.1.gz" | sed -e 's/\\-/-/g' -e 's/\\f[BR]//g')
modes=$("$build/kelmora" --help | sed -n 's/^  \(kelmora\( [^ ]\{1,\}\)*\)  .*/\1/p')
[ -n "$modes" ] || fail "kelmora --help lists no modes"
while read -r mode; do
  grep -qxF -- "$mode" <<<"$manual" || fail "the manual page has no entry for $mode"
done <<<"$modes"

# The options as man shows them: whole lines, no stray indentation (the stored text).
# The section runs up to the next heading.
options=$(LC_ALL=C MANWIDTH=80 man -l "$root/usr/share/man/man1/kelmora.1.gz" 2>/dev/null | col -bx |
          awk '/^OPTIONS$/ { shown = 1; print; next } /^[A-Z]/ { shown = 0 } shown')
[ "$options" = "$(cat "$(dirname "$0")/man_options.txt")" ] ||
  fail "man kelmora shows OPTIONS otherwise than tests/packaging/man_options.txt: $options"

[ "$failures" -eq 0 ] && echo "Package checks passed: $deb"
exit "$failures"
