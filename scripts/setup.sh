#!/usr/bin/env bash
# Installs the Debian packages the build, the tests (the end-to-end test included) and the
# metafile helper need, only when missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev qt6-image-formats-plugins libqt6svg6 libgl-dev libtiff-dev libpng-dev libisal-dev
  librsvg2-dev libemf2svg-dev libwmf-dev libfontconfig-dev libseccomp-dev
  liblcms2-dev libjpeg-dev zlib1g-dev libxcb1-dev libxcb-damage0-dev libxcb-xtest0-dev libgs-common
  fonts-dejavu-core fonts-urw-base35
  qt6-translations-l10n
  desktop-file-utils appstream libjpeg-turbo-progs
  xvfb openbox xdotool x11-utils imagemagick
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
