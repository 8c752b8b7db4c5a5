#!/usr/bin/env bash
# Installs the Debian 12 packages the console needs to build, run and test.
# Only missing packages are installed; sudo is used when not running as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libqt6test6 qt6-translations-l10n qt6-l10n-tools
  fonts-ipafont-gothic fonts-dejavu-core
  # The fonts a desktop has (a desktop install, or what imagemagick and
  # ghostscript bring): the board panel's layout is tested against their metrics.
  fonts-dejavu fonts-noto-core fonts-noto-mono fonts-noto-cjk fonts-droid-fallback fonts-ipafont
  fonts-vlgothic fonts-urw-base35
  libgtest-dev libgmock-dev libbenchmark-dev
  libusb-1.0-0-dev umockdev libumockdev-dev
  xvfb xauth
  openbox x11-utils wmctrl xdotool
  dbus dbus-daemon at-spi2-core python3-pyatspi
  python3-dev pybind11-dev python3-pybind11 python3-pytest
  libcli11-dev nlohmann-json3-dev
  # A test program's limits file (TOML, with the line of each value) and the
  # SHA-256 of its script and limits.
  libtomlplusplus-dev nettle-dev
  libxml2-utils libsqlite3-dev libpqxx-dev postgresql
  lintian appstream desktop-file-utils
  # The shell completion's test sources it with bash-completion's helpers.
  bash-completion
  # quorvel-line: its HTTP library, and the browser its tests drive through
  # WebDriver.
  libcpp-httplib-dev chromium chromium-driver python3-selenium
)
# scripts/fuzz.sh: clang with its libFuzzer and sanitizer runtimes;
# scripts/test.sh --thread-safety: clang.
if [ "${1:-}" = "--fuzz" ] || [ "${1:-}" = "--clang" ]; then
  packages+=(clang libclang-rt-14-dev)
fi
# scripts/screenshot.sh: a window capture and a PNG writer, and a window
# manager so that the windows stand side by side with their frames.
if [ "${1:-}" = "--screenshot" ]; then
  packages+=(x11-apps netpbm xdotool openbox x11-utils)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  sudo_cmd=()
else
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
