#!/usr/bin/env bash
# Builds a static, minimal Qt (Core, Gui, Widgets, the windows platform plugin)
# for x86_64-w64-mingw32 from Debian's own qt6-base source, with the host's
# qt6-base-dev-tools as host tools, and caches it under ~/.cache/relaycard so
# a machine builds it once (~25 min on 2 cores). Prints the Qt prefix on stdout;
# everything else goes to stderr and the log.
#
#   scripts/build-windows-qt.sh            build if needed, print the prefix
#   scripts/build-windows-qt.sh --where    print the prefix, build nothing
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
toolchain="$repo/cmake/mingw-w64-x86_64.cmake"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/relaycard"
jobs="${JOBS:-$(nproc)}"

say() { echo "build-windows-qt: $*" >&2; }
die() { say "$*"; exit 1; }

# The host tools and the target Qt must be the same release.
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null || true)
[ -n "$qt_version" ] || die "qt6-base-dev-tools is not installed (scripts/install-deps.sh installs it)"
host_cmake_dir=/usr/lib/$(gcc -print-multiarch)/cmake

# Changing any of these changes the cache key, so a different Qt is built.
configure_options=(
  -static -static-runtime -release -xplatform win32-g++ -qt-host-path /usr
  -nomake examples -nomake tests -nomake benchmarks
  -no-opengl -no-dbus -no-icu -no-pkg-config -no-fontconfig -no-freetype -no-libjpeg
  -qt-zlib -qt-libpng -qt-pcre -qt-harfbuzz -qt-doubleconversion
  -no-feature-network -no-feature-sql -no-feature-printsupport -no-feature-concurrent
  -no-feature-xml -no-feature-testlib -no-feature-androiddeployqt -no-feature-qmake
  # Debian's +dfsg repack drops the wintab headers; tablets are all it costs.
  -no-feature-tabletevent
  # Half the size and a faster build: -Os, and only what the window uses.
  # Qt already splits sections and links with --gc-sections when static.
  -optimize-size
  # The direct2d platform plugin is a second copy of the windows one; the
  # windows plugin draws the window. (-no-feature-direct2d would also take
  # DirectWrite away from the fonts.)
  -no-feature-direct2d1_1
  -no-feature-gif -no-feature-ico -no-feature-imageformat_ppm -no-feature-imageformat_xbm -no-feature-movie
  -no-feature-pdf -no-feature-textodfwriter -no-feature-textmarkdownreader -no-feature-textmarkdownwriter
  -no-feature-undocommand -no-feature-systemtrayicon
  -no-feature-sharedmemory -no-feature-systemsemaphore
  -no-feature-jalalicalendar -no-feature-islamiccivilcalendar -no-feature-hijricalendar
  -no-feature-style-fusion -no-feature-style-stylesheet
  -no-feature-graphicsview -no-feature-mdiarea -no-feature-dockwidget -no-feature-toolbox
  -no-feature-calendarwidget -no-feature-datetimeedit -no-feature-dial -no-feature-lcdnumber
  -no-feature-wizard -no-feature-fontdialog -no-feature-colordialog
  -no-feature-errormessage -no-feature-splashscreen -no-feature-keysequenceedit -no-feature-fontcombobox
  -no-feature-tablewidget -no-feature-treewidget -no-feature-columnview
  -no-feature-textbrowser -no-feature-syntaxhighlighter -no-feature-commandlinkbutton
  -no-feature-datawidgetmapper
  # The tool bar, input dialog, table view and tab widget stay though the
  # window shows none: Widgets' compatibility code and the windowsvista style
  # use them without asking whether they were built.
  # What the window does use: configure fails if an option above took it away.
  -feature-mainwindow -feature-menubar -feature-filedialog -feature-messagebox -feature-progressdialog
  -feature-listwidget -feature-combobox -feature-textedit -feature-style-windowsvista -feature-accessibility
)
key=$( { printf '%s\n' "${configure_options[@]}"; cat "$toolchain"; } | sha256sum | cut -c1-10)
name="qt-${qt_version}-${key}"
prefix="$cache/$name"
archive="$cache/$name.tar.zst"
log="$cache/$name.log"

if [ "${1:-}" = "--where" ]; then echo "$prefix"; exit 0; fi

mkdir -p "$cache"
exec 9>"$cache/$name.lock"
flock -n 9 || { say "another run is building $name; waiting for it"; flock 9; }

if [ -f "$prefix/.complete" ]; then echo "$prefix"; exit 0; fi
if [ -f "$archive" ]; then
  say "unpacking the cached $archive"
  rm -rf "$prefix"
  tar -C "$cache" --zstd -xf "$archive"
  [ -f "$prefix/.complete" ] || die "$archive holds no complete Qt; delete it and run again"
  echo "$prefix"; exit 0
fi

say "building Qt $qt_version for Windows once (~25 min on 2 cores); log: $log"
started=$(date +%s)
: >"$log"
run() { echo "+ $*" >>"$log"; "$@" >>"$log" 2>&1 || die "failed: $* (see $log)"; }

# Debian's source packages come from the archive this machine already uses.
if ! apt-cache showsrc qt6-base 2>/dev/null | grep -q '^Package: qt6-base'; then
  [ "$(id -u)" -eq 0 ] || die "no deb-src entry for qt6-base; as root run this script once, or add a deb-src line for bookworm main"
  uri=$(awk '
    /^Types:/ { deb = ($0 ~ /[[:space:]]deb([[:space:]]|$)/) }
    /^URIs:/ { u = $2 }
    /^Suites:/ { s = $0 }
    /^Components:/ { if (deb && s ~ /[[:space:]]bookworm([[:space:]]|$)/ && $0 ~ /[[:space:]]main/) { print u; exit } }
  ' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && $0 ~ / bookworm / && $0 ~ / main/ { for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { print $i; exit } }' /etc/apt/sources.list)
  fi
  [ -n "$uri" ] || die "found no apt source for Debian bookworm main to take the deb-src entry from"
  say "adding a deb-src entry for $uri bookworm main"
  cat >/etc/apt/sources.list.d/relaycard-src.sources <<EOF
Types: deb-src
URIs: $uri
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  run apt-get update
fi

work="$cache/build-$name"
if [ -f "$work/build/.configured" ]; then
  # An earlier run was stopped after configuring: ninja picks up where it was.
  say "resuming the interrupted build in $work"
  cd "$work/build"
  fetched=$started configured=$started
else
  rm -rf "$work"
  mkdir -p "$work"
  cd "$work"
  say "fetching the qt6-base source"
  if ! (echo "+ apt-get source --download-only qt6-base=$qt_version" >>"$log"
        apt-get source --download-only "qt6-base=$qt_version" >>"$log" 2>&1); then
    say "qt6-base $qt_version has no source in the archive; taking the archive's own"
    run apt-get source --download-only qt6-base
  fi
  run dpkg-source -x qt6-base_*.dsc src
  fetched=$(date +%s)

  mkdir build
  cd build
  # Qt's CMake files remember the toolchain's path: keep a copy beside the
  # cache so the installed Qt never points into a checkout that may go away.
  cp "$toolchain" "$cache/$name.toolchain.cmake"
  say "configuring"
  run ../src/configure -prefix "$prefix" "${configure_options[@]}" -- -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$cache/$name.toolchain.cmake" -DQT_HOST_PATH_CMAKE_DIR="$host_cmake_dir"
  touch .configured
  configured=$(date +%s)
fi
say "compiling with $jobs jobs"
run cmake --build . --parallel "$jobs"
built=$(date +%s)
rm -rf "$prefix"
run cmake --install .
touch "$prefix/.complete"
run tar -C "$cache" -I "zstd -10 -T$jobs" -cf "$archive.part" "$name" "$name.toolchain.cmake"
mv "$archive.part" "$archive"
cd "$cache"
rm -rf "$work"

say "fetch+unpack $((fetched - started)) s, configure $((configured - fetched)) s, build $((built - configured)) s, total $(($(date +%s) - started)) s"
say "prefix $(du -sh "$prefix" | cut -f1), cache $(du -sh "$archive" | cut -f1)"
echo "$prefix"
