#!/usr/bin/env bash
# Installs the Debian packages that building (and, with "test", testing) needs,
# only those that are missing. Runs as root, or through sudo when present.
set -euo pipefail

build_pkgs=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
            zlib1g-dev libjpeg62-turbo-dev libxml2-dev libxcb1-dev fonts-dejavu-core fonts-liberation)
# The browsers' stores: RapidJSON's streaming (SAX) reader, so that a JSON
# file of any size is read in blocks within the memory bound, not held as a
# tree; SQLite for Firefox's places database; LZ4 for Firefox's backups.
build_pkgs+=(rapidjson-dev libsqlite3-dev liblz4-dev)
test_pkgs=(googletest libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev
           xvfb xauth openbox xdotool wmctrl x11-utils libx11-dev libxfixes-dev chromium desktop-file-utils
           appstream util-linux libsm-dev libice-dev weston qt6-wayland)
# The import's real peer for Firefox's places database (Chromium is above).
test_pkgs+=(firefox-esr)
# The screen-reader test: a D-Bus session, the AT-SPI bus and registry, libatspi.
test_pkgs+=(dbus-daemon at-spi2-core libatspi2.0-dev)

pkgs=("${build_pkgs[@]}")
[ "${1:-}" = test ] && pkgs+=("${test_pkgs[@]}")

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
