#!/usr/bin/env bash
# Builds the Debian package and checks it as a user would meet it: the validators, lintian, an
# install, "open with" on a picture under a virtual X server with the accessibility tree read
# over AT-SPI, and a clean removal. Installs and removes system packages: run as root on a
# machine (or container) meant for it. Screenshot: $OUT/package-window.png (OUT defaults to
# build/package-check).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="${OUT:-$here/build/package-check}"
mkdir -p "$out"

need=(lintian desktop-file-utils appstream xvfb xdotool openbox imagemagick python3-pyatspi
      at-spi2-core dbus dbus-x11 man-db)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

bash "$here/scripts/build.sh" >/dev/null
(cd "$here/build" && rm -f vismora_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$here"/build/vismora_*.deb)
echo "== package: $deb"

echo "== lintian"
lintian --pedantic --display-info "$deb" 2>&1 | grep -v 'root privileges' || true
if lintian "$deb" 2>&1 | grep -q '^[EW]:'; then echo "lintian found errors or warnings" >&2; exit 1; fi

echo "== install"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
dpkg -L vismora > "$out/files.txt"
desktop-file-validate /usr/share/applications/dk.vismora.Vismora.desktop
appstreamcli validate --no-net /usr/share/metainfo/dk.vismora.Vismora.metainfo.xml
vismora --help | head -3
vismora --version
if vismora --no-such-option 2>/dev/null; then echo "an unknown option must fail" >&2; exit 1; fi
man -w vismora >/dev/null

echo "== start from the launcher's command line on a picture"
pics=$(mktemp -d)
export HOME=$(mktemp -d) XDG_CONFIG_HOME= XDG_RUNTIME_DIR=$(mktemp -d)
mkdir -p "$pics/ferie"
convert -size 640x480 gradient:steelblue-orange "$pics/ferie/a.png"
convert -size 480x640 plasma:fractal "$pics/ferie/b.jpg"
# Both panels shown, so the tree holds every control.
mkdir -p "$HOME/.config/Vismora/Indstillinger"
printf 'Windows\r\n5\r\n1000\r\n700\r\n1\r\n1\r\n1\r\n\r\n0\r\n0\r\n0\r\n' \
  > "$HOME/.config/Vismora/Indstillinger/egenskaber.txt"
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/dk.vismora.Vismora.desktop)
command=${exec_line/\%f/$pics/ferie/b.jpg}

display=:97
Xvfb $display -screen 0 1280x800x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1
export DISPLAY=$display QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
status=0
dbus-run-session -- bash -c "
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  openbox >/dev/null 2>&1 &
  sleep 1
  $command >/dev/null 2>&1 &
  viewer=\$!
  xdotool search --sync --onlyvisible --name 'ferie' >/dev/null
  sleep 2
  import -window root '$out/package-window.png'
  xdotool search --onlyvisible --name 'ferie' getwindowname
  /usr/bin/python3 '$here/scripts/atspi-tree.py' vismora > '$out/atspi-tree.txt'
  tree=\$?
  kill \$viewer
  exit \$tree
" || status=$?
echo "accessibility tree: $out/atspi-tree.txt (status $status)"
tail -1 "$out/atspi-tree.txt"

echo "== remove"
apt-get purge -y -qq vismora >/dev/null
left=0
while read -r f; do
  [ -f "$f" ] && { echo "left behind: $f" >&2; left=1; }
done < "$out/files.txt"
[ $left = 0 ] && echo "removed cleanly"
exit $((status || left))
