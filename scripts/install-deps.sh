#!/usr/bin/env bash
# Installs everything the build, the programs and the tests need on Debian 12. Safe to run again.
set -euo pipefail
PKGS="build-essential cmake ninja-build pkg-config git ca-certificates \
  qt6-base-dev qt6-multimedia-dev libqt6svg6 qt6-image-formats-plugins qt6-translations-l10n \
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools gstreamer1.0-libav \
  libcurl4-openssl-dev libssl-dev libsodium-dev minisign \
  libgtest-dev libgmock-dev libbenchmark-dev \
  xvfb xauth xdotool xclip curl python3 imagemagick ffmpeg \
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly \
  gstreamer1.0-rtsp gir1.2-gst-rtsp-server-1.0 python3-gi python3-gst-1.0 \
  libjpeg62-turbo-dev libmosquitto-dev mosquitto mosquitto-clients lighttpd motion desktop-file-utils libxcb1-dev systemd \
  chromium"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -z "$missing" ]; then
  echo "install-deps: everything is installed"
  exit 0
fi
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends $PKGS
