#!/usr/bin/env bash
# Cross-builds the window and the CLI for 64-bit Windows against the static Qt
# of scripts/build-windows-qt.sh (built once per machine, ~25 min), then the
# installer and a zip of the two programs, all into BUILD_DIR/dist
# (scripts/package-windows.sh, which signs them when RELAYCARD_SIGN_* is set).
#   scripts/build-windows.sh [BUILD_DIR]        (default build-windows)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-build-windows}")
jobs="${JOBS:-$(nproc)}"
version=$(sed -n 's/^project(relaycard VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
[ -n "$version" ] || { echo "build-windows: no project VERSION in CMakeLists.txt" >&2; exit 1; }

qt=$(bash "$repo/scripts/build-windows-qt.sh")

# CMake keeps the Qt it first found in its cache: a build made with another
# Qt (its options changed) starts its configuration afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qxF "Qt6_DIR:PATH=$qt/lib/cmake/Qt6" "$build/CMakeCache.txt"; then
  echo "build-windows: $build was configured with another Qt; configuring it again for $qt" >&2
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi

# The same commit gives the same bytes: every time stamp is the last
# commit's (Qt's resources, the programs' PE headers, the zip and installer
# entries) and no build path stays in the programs.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$repo" log -1 --format=%ct 2>/dev/null || echo 0)}
export QT_RCC_SOURCE_DATE_OVERRIDE=$SOURCE_DATE_EPOCH
export TZ=UTC  # zip keeps local times
cmake -S "$repo" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DRELAYCARD_TESTS=OFF -DRELAYCARD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$repo=. -ffile-prefix-map=$build=build" \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,--no-insert-timestamp"
cmake --build "$build" --target relaycard relaycard-cli --parallel "$jobs"

bash "$repo/scripts/package-windows.sh" "$build"
