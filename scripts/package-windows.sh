#!/usr/bin/env bash
# The Windows artifacts from the programs scripts/build-windows.sh built in
# BUILD_DIR: both programs stripped, a zip of them and the installer, into
# OUT_DIR/dist, and a copy of the uninstaller into OUT_DIR for the checks;
# then what Windows reads of each file is checked. With RELAYCARD_SIGN_* set
# (scripts/sign-windows.sh says which) both programs, the uninstaller and the
# installer are signed; without, nothing is, and the same commit gives the
# same bytes.
#   scripts/package-windows.sh BUILD_DIR [OUT_DIR]      (OUT_DIR = BUILD_DIR)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:?the Windows build folder}")
out=$(realpath -m "${2:-$build}")
version=$(sed -n 's/^project(relaycard VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$repo" log -1 --format=%ct 2>/dev/null || echo 0)}
export TZ=UTC  # zip keeps local times

dist="$out/dist"
rm -rf "$dist"
mkdir -p "$dist"
x86_64-w64-mingw32-strip -o "$dist/relaycard.exe" "$build/app/relaycard.exe"
x86_64-w64-mingw32-strip -o "$dist/relaycard-cli.exe" "$build/cli/relaycard-cli.exe"
# Padded and checksummed as signing leaves them, so a signed program without
# its signature is the unsigned one.
python3 "$repo/scripts/pe-sign-ready.py" "$dist/relaycard.exe" "$dist/relaycard-cli.exe"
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

echo "package-windows: in $dist:"
(cd "$dist" && ls -l relaycard.exe relaycard-cli.exe "relaycard-setup-$version.exe" "relaycard-$version-windows.zip")
