#!/usr/bin/env bash
# Cross-builds the window and the CLI for 64-bit Windows against the static Qt
# of scripts/build-windows-qt.sh (built once per machine, ~40 min), then the
# installer and a zip of the two programs, all into OUT_DIR/dist, and a copy
# of the uninstaller into OUT_DIR for the checks.
#   scripts/build-windows.sh [BUILD_DIR [OUT_DIR]]   (default build-windows, OUT_DIR = BUILD_DIR)
# With RELAYCARD_SIGN_* set (scripts/sign-windows.sh says which) both programs,
# the uninstaller and the installer are signed; without, nothing is.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-build-windows}")
out=$(realpath -m "${2:-$build}")
jobs="${JOBS:-$(nproc)}"
version=$(sed -n 's/^project(relaycard VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
[ -n "$version" ] || { echo "build-windows: no project VERSION in CMakeLists.txt" >&2; exit 1; }

qt=$(bash "$repo/scripts/build-windows-qt.sh")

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

dist="$out/dist"
rm -rf "$dist"
mkdir -p "$dist"
x86_64-w64-mingw32-strip -o "$dist/relaycard.exe" "$build/app/relaycard.exe"
x86_64-w64-mingw32-strip -o "$dist/relaycard-cli.exe" "$build/cli/relaycard-cli.exe"
touch -d "@$SOURCE_DATE_EPOCH" "$dist/relaycard.exe" "$dist/relaycard-cli.exe"
bash "$repo/scripts/check-windows-imports.sh" "$dist/relaycard.exe" "$dist/relaycard-cli.exe"
sign=()
if [ -n "${RELAYCARD_SIGN_PKCS12:-}${RELAYCARD_SIGN_CERT:-}${RELAYCARD_SIGN_KEY:-}" ]; then
  bash "$repo/scripts/sign-windows.sh" "$dist/relaycard.exe" "$dist/relaycard-cli.exe"
  sign=(-DSIGN="$repo/scripts/sign-windows.sh")
fi
(cd "$dist" && zip -q -9 -X "relaycard-$version-windows.zip" relaycard.exe relaycard-cli.exe)
rm -f "$out/uninstall.exe"
makensis -V2 -DVERSION="$version" -DDIST="$dist" -DICON="$build/relaycard.ico" -DPRODUCT_NSH="$build/product.nsh" \
  -DUNINSTALLER_COPY="$out/uninstall.exe" "${sign[@]}" \
  -DOUTFILE="$dist/relaycard-setup-$version.exe" "$repo/packaging/windows/relaycard.nsi"
bash "$repo/scripts/check-windows-resources.sh" "$build" "$dist/relaycard.exe" "$dist/relaycard-cli.exe" \
  --installer "$dist/relaycard-setup-$version.exe" "$out/uninstall.exe"

echo "build-windows: in $dist:"
(cd "$dist" && ls -l relaycard.exe relaycard-cli.exe "relaycard-setup-$version.exe" "relaycard-$version-windows.zip")
