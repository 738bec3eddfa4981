#!/usr/bin/env bash
# Installs the Debian 12 packages of one profile and what it builds on; idempotent and quiet
# when everything is already there:
#   setup.sh run      building and running the program: compiler, CMake, Ninja, the libraries,
#                     the window's toolkit and fonts, and rsvg-convert for the icon
#   setup.sh preview  the run profile and a virtual display with software OpenGL, for a preview
#                     on a machine without a screen
#   setup.sh test     everything the tests need besides: GoogleTest and Google Benchmark, the
#                     Windows target (mingw-w64, Wine, icotool, and Debian's Dear ImGui source
#                     package, unpacked for its build), clang 19 with its libFuzzer, and the
#                     Debian package tools (shlibdeps, lintian, desktop-file-validate, man), and tmux
#                     for a terminal session
set -euo pipefail

run_packages=(
  build-essential cmake ninja-build pkg-config
  libfmt-dev nlohmann-json3-dev libssl-dev libusb-1.0-0-dev libsystemd-dev
  libimgui-dev libstb-dev libglfw3-dev libgl-dev libx11-dev fonts-noto-core fonts-dejavu-core
  librsvg2-bin
)
preview_packages=(xvfb xauth libgl1-mesa-dri)
test_packages=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 tmux
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 icoutils
  clang-19 libclang-rt-19-dev
  dpkg-dev lintian desktop-file-utils man-db
)

profile=${1:-}
case $profile in
  run) packages=("${run_packages[@]}") ;;
  preview) packages=("${run_packages[@]}" "${preview_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${preview_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: setup.sh run|preview|test" >&2; exit 2 ;;
esac

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

[ "$profile" = test ] || exit 0

# The Windows build compiles Dear ImGui from the very source package libimgui-dev was built
# from. It lives in the user's cache folder (cmake/windows.cmake looks in the same place),
# never in the repository.
imgui_version=$(dpkg-query -W -f='${source:Version}' libimgui-dev)
imgui_cache=${XDG_CACHE_HOME:-$HOME/.cache}/kelmora
imgui_dir=$imgui_cache/imgui
imgui_stamp=$imgui_dir/kelmora-source-version
[ -f "$imgui_stamp" ] && [ "$(cat "$imgui_stamp")" = "$imgui_version" ] && exit 0

# Source entries for the main archive, written beside the machine's own apt sources from the
# archive address those already use for the binary packages.
source_list=/etc/apt/sources.list.d/kelmora-deb-src.sources
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")

# Prints "URI SIGNED-BY" (the key file may be missing) of the first binary source of the suite's
# main archive, from either format apt reads.
archive_source() {
  { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
    awk -v suite="$suite" '{ sub(/#.*/, "") } $1 == "deb" {
        options = ""; if (match($0, /\[[^]]*\]/)) { options = substr($0, RSTART, RLENGTH); sub(/\[[^]]*\]/, "") }
        split($0, f); if (f[3] != suite) next
        for (i = 4; i in f; i++) if (f[i] == "main") {
          signed = ""; if (match(options, /signed-by=[^] ]*/)) signed = substr(options, RSTART + 10, RLENGTH - 10)
          print f[2], signed; exit } }'
  { cat /etc/apt/sources.list.d/*.sources 2>/dev/null || true; } |
    awk -v suite="$suite" '
      function flush() {
        if ((" " types " ") ~ / deb / && (" " suites " ") ~ (" " suite " ") && (" " comps " ") ~ / main /) {
          split(uris, u, " "); print u[1], signed; found = 1; exit }
        types = suites = comps = uris = signed = "" }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      { key = $1; $1 = ""; sub(/^ /, "") }
      key == "Types:" { types = $0 } key == "Suites:" { suites = $0 } key == "Components:" { comps = $0 }
      key == "URIs:" { uris = $0 } key == "Signed-By:" { signed = $0 }
      END { if (!found) flush() }'
}

has_imgui_source() { apt-cache showsrc imgui 2>/dev/null | grep -q '^Package: imgui$'; }

if ! has_imgui_source; then
  if [ ! -f "$source_list" ]; then
    read -r uri signed < <(archive_source; echo) || true
    if [ -z "$uri" ]; then
      echo "No apt source for the $suite main archive found to add its source packages from." >&2
      exit 1
    fi
    {
      printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\n' "$uri" "$suite"
      if [ -n "$signed" ]; then printf 'Signed-By: %s\n' "$signed"; fi
    } | $sudo tee "$source_list" >/dev/null
  fi
  $sudo apt-get update -qq
fi

# Unpacked into a scratch folder first and moved into place whole, so an interrupted fetch
# never looks like a complete source tree.
mkdir -p "$imgui_cache"
scratch=$(mktemp -d "$imgui_cache/fetch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
if ! (cd "$scratch" && apt-get source -qq "imgui=$imgui_version" >fetch.log 2>&1); then
  cat "$scratch/fetch.log" >&2
  exit 1
fi
unpacked=$(find "$scratch" -mindepth 1 -maxdepth 1 -type d -name 'imgui-*')
echo "$imgui_version" >"$unpacked/kelmora-source-version"
rm -rf "$imgui_dir"
mv "$unpacked" "$imgui_dir"
