#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the programs need, and any more named as
# arguments (scripts/fuzz.sh names clang's). Does nothing when every package is already there.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev libsqlite3-dev sqlite3
  libxcb1-dev  # the task list name for older X11 window managers
  libical-dev  # the iCalendar files qvbatch calendar import reads
  nlohmann-json3-dev  # the JSON documents qvbatch --json prints
  libgtest-dev libgmock-dev libbenchmark-dev
  tzdata
  xvfb xauth imagemagick
  twm xfonts-base  # a window frame (title bar) for the screenshots in docs/
  xdotool  # follows a link in the help viewer for its screenshot
  x11-utils  # xwininfo: a window's place, checked by the screenshot scripts
  clang-format
  python3  # the layering check among the tests
  cups cups-filters  # a private print spooler for the printing tests (scripts/private-cups.sh)
  libsystemd-dev  # sd-bus: the headless agent's desktop notices on the session bus
  dbus python3-dbus python3-gi  # a private session bus and a notification server for the notice tests
  poppler-utils  # pdfinfo and pdftoppm read what the printing tests printed
  icoutils  # icotool: the launchers' icon images from the programs' .ico files
  desktop-file-utils libglib2.0-bin  # the launchers are validated (desktop-file-validate) and started (gio launch)
  dpkg-dev  # dpkg-shlibdeps: the Debian package's dependencies (scripts/package.sh)
  lintian  # the Debian package's check (scripts/package.sh)
  groff-base man-db  # the manual pages rendered and checked for warnings in their test
  bash-completion  # the completion scripts' directory and loader, for installed commands
  slurmctld slurmd slurm-client munge  # a private one-node cluster for the cluster tests (scripts/private-slurm.sh)
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
