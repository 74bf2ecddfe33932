#!/usr/bin/env bash
# Installs everything the project builds and tests with, from Debian 12's packages.
# Safe to run again: apt-get leaves installed packages alone.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ccache ninja-build mold
  # CI's compiler of the tests' own code, and the fuzz harnesses' (libFuzzer).
  clang
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libspdlog-dev libfmt-dev zlib1g-dev libssl-dev libicu-dev
  libsqlcipher-dev sqlcipher libsecp256k1-dev
  libcurl4-openssl-dev nlohmann-json3-dev libplist-dev libzip-dev
  libmosquitto-dev mosquitto mosquitto-dev libcpp-httplib-dev
  libsecret-1-dev gnome-keyring dbus dbus-x11 libsdbus-c++-dev
  attr e2fsprogs curl iproute2 python3 libsystemd-dev
  libxml2-dev libglib2.0-dev gvfs libx11-dev libxss-dev xvfb xauth
  qt6-base-dev qt6-svg-dev trayer desktop-file-utils
  qt6-webengine-dev fonts-dejavu-core fonts-wqy-microhei
  libglib2.0-bin shared-mime-info
  qt6-webchannel-dev qt6-declarative-dev
  libnautilus-extension-dev
  dpkg-dev lintian librsvg2-bin appstream
  xdotool unison x11-utils libatspi2.0-dev openbox
  # A clock ahead of the service's for the clock-skew tests of the headless program.
  faketime
)

# The ordinary account that ./test.sh runs the tests as when it is started as root (scripts/as-test-user):
# no home shared with anyone, no login shell, no password.
if [ "$(id -u)" -eq 0 ] && ! getent passwd yorvi-test >/dev/null; then
  useradd --create-home --shell /usr/sbin/nologin --comment "Yorvi Sync tests" yorvi-test
  chmod 0700 "$(getent passwd yorvi-test | cut -d: -f6)"
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
