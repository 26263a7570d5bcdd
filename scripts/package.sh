#!/usr/bin/env bash
# Builds the Debian package qvbatch_VERSION_ARCH.deb and checks that it holds what an
# installation needs. By default from a Release build of only the installed files in
# build-release/; given a build folder (CI gives the tested build), from that one as it is.
# The package lands in the build folder; its path is the last line printed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=${1:-}
if [ -z "$build" ]; then
  build=build-release
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVBATCH_WERROR=ON \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target installed-files
rm -f "$build"/qvbatch_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
package=$(ls "$build"/qvbatch_*.deb)

# The package's file list: the programs, the class library and the window parts where they look
# for them, the book,
# the launchers, the agent's user unit, the installation set that qvinst installs from, the
# manual pages, the bash completions, and the copyright and changelog that Debian wants.
contents=$(dpkg-deb -c "$package" | awk '{print $6}')
missing=0
for file in ./usr/bin/timekeep ./usr/bin/qvbatch ./usr/bin/log ./usr/bin/qv_view \
    ./usr/bin/qv_help ./usr/bin/workplan ./usr/lib/qvbatch/batch.dll \
    ./usr/lib/qvbatch/notices-bus.so ./usr/lib/qvbatch/icalendar.so \
    ./usr/lib/qvbatch/timekeep-window \
    ./usr/lib/qvbatch/qv_view-window \
    ./usr/share/qvbatch/qvbatch.inf \
    ./usr/share/applications/qvbatch-timekeep.desktop \
    ./usr/share/applications/qvbatch-qv_view.desktop \
    ./usr/share/applications/qvbatch-qv_help.desktop \
    ./usr/share/applications/qvbatch-workplan.desktop \
    ./usr/share/icons/hicolor/48x48/apps/qvbatch-timekeep.png \
    ./usr/lib/systemd/user/timekeep.service ./usr/bin/qvinst \
    ./usr/lib/qvbatch/install/batch.dll ./usr/lib/qvbatch/install/notices-bus.so \
    ./usr/lib/qvbatch/install/icalendar.so \
    ./usr/lib/qvbatch/install/timekeep-window \
    ./usr/lib/qvbatch/install/qv_view-window \
    ./usr/lib/qvbatch/install/qvbatch.inf \
    ./usr/share/man/man1/timekeep.1.gz ./usr/share/man/man1/qvbatch.1.gz \
    ./usr/share/man/man1/log.1.gz ./usr/share/man/man1/qv_view.1.gz \
    ./usr/share/man/man1/workplan.1.gz ./usr/share/man/man1/qv_help.1.gz \
    ./usr/share/man/man1/qvinst.1.gz \
    ./usr/share/bash-completion/completions/qvbatch ./usr/share/bash-completion/completions/qv_view \
    ./usr/share/bash-completion/completions/timekeep \
    ./usr/share/bash-completion/completions/workplan \
    ./usr/share/doc/qvbatch/copyright ./usr/share/doc/qvbatch/changelog.gz; do
  if ! grep -qxF "$file" <<<"$contents"; then
    echo "package.sh: $package lacks $file" >&2
    missing=1
  fi
done
[ "$missing" = 0 ] || exit 1
# The unit in the package starts the packaged agent.
dpkg-deb --fsys-tarfile "$package" | tar -xO ./usr/lib/systemd/user/timekeep.service |
  grep -qx "ExecStart=/usr/bin/timekeep --headless" ||
  { echo "package.sh: the packaged unit does not start /usr/bin/timekeep" >&2; exit 1; }
dpkg-deb -f "$package" Depends | grep -q libqt6 ||
  { echo "package.sh: the package depends on no Qt library" >&2; exit 1; }
# Only the iCalendar module links libical: its dependency comes from the module alone.
dpkg-deb -f "$package" Depends | grep -q libical ||
  { echo "package.sh: the package depends on no libical" >&2; exit 1; }
# Debian's own check of the package: an error fails, the warnings are printed. Root is told
# that lintian prefers not to run as root; that note is no finding.
findings=$(lintian --no-tag-display-limit "$package" 2>&1 |
  grep -v "^running with root privileges is not recommended" || true)
grep "^W: " <<<"$findings" >&2 || true
if grep -q "^E: " <<<"$findings"; then
  grep "^E: " <<<"$findings" >&2
  echo "package.sh: lintian finds errors in $package" >&2
  exit 1
fi
echo "$(realpath "$package")"
