#!/usr/bin/env bash
# Reads back what Windows shows of a program file and fails when any of it is
# missing or wrong: the icon (every picture of the build's relaycard.ico), the
# version resource (product, publisher, copyright, description, the version
# of CMakeLists.txt in both its forms) and, for the programs, the manifest
# (asInvoker, PerMonitorV2, Windows 10/11, long paths). The installer and its
# uninstaller (after --installer) carry NSIS's own manifest.
#   scripts/check-windows-resources.sh BUILD_DIR PROGRAM.exe... [--installer SETUP.exe...]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?the build folder, with relaycard.ico and product.nsh}
shift
version=$(sed -n 's/^project(relaycard VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
for f in "$build/relaycard.ico" "$build/product.nsh"; do
  [ -f "$f" ] || { echo "check-windows-resources: $f is missing" >&2; exit 1; }
done
for tool in wrestool icotool x86_64-w64-mingw32-windres; do
  command -v "$tool" >/dev/null || { echo "check-windows-resources: $tool is missing (icoutils, binutils-mingw-w64)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/want"
icotool -x -o "$work/want" "$build/relaycard.ico"

status=0
kind=program
for exe in "$@"; do
  if [ "$exe" = --installer ]; then kind=installer; continue; fi
  name=$(basename "$exe")
  [ -f "$exe" ] || { echo "check-windows-resources: $exe is missing" >&2; status=1; continue; }
  problems=()

  rm -rf "$work/got" && mkdir "$work/got"
  if wrestool -x -t14 "$exe" >"$work/got.ico" 2>/dev/null && [ -s "$work/got.ico" ] &&
     icotool -x -o "$work/got" "$work/got.ico" 2>/dev/null; then
    for want in "$work"/want/*.png; do
      size=$(basename "$want" | sed 's/.*_\([0-9]*x[0-9]*x[0-9]*\)\.png$/\1/')
      got=$(ls "$work"/got/*_"$size".png 2>/dev/null | head -n 1 || true)
      { [ -n "$got" ] && cmp -s "$want" "$got"; } || problems+=("no icon picture $size as in relaycard.ico")
    done
  else
    problems+=("no icon")
  fi

  : >"$work/resources.rc"
  x86_64-w64-mingw32-windres -i "$exe" -O rc -o "$work/resources.rc" 2>/dev/null || true
  wrestool -x --raw -t24 -n1 "$exe" >"$work/manifest.xml" 2>/dev/null || true
  while IFS= read -r problem; do problems+=("$problem"); done < <(
    python3 - "$work/resources.rc" "$work/manifest.xml" "$build/product.nsh" "$version" "$name" "$kind" <<'EOF'
import re, sys, xml.dom.minidom
rc_path, manifest_path, nsh_path, version, name, kind = sys.argv[1:]
product = dict(re.findall(r'^!define (\w+) "(.*)"$', open(nsh_path).read(), re.M))
rc = open(rc_path, errors="replace").read()
info = re.search(r"^\d+ VERSIONINFO\n(.*?)^END", rc, re.M | re.S)
if not info:
    print("no version resource")
else:
    block = info.group(1)
    quad = (version.split(".") + ["0"] * 4)[:4]
    for field in ("FILEVERSION", "PRODUCTVERSION"):
        m = re.search(field + r" ([\d, ]+)\n", block)
        if not m or [p.strip() for p in m.group(1).split(",")] != quad:
            print(f"{field} is {m.group(1) if m else 'missing'}, not {', '.join(quad)}")
    values = dict(re.findall(r'VALUE "(\w+)", "(.*)"', block))
    want = {"ProductName": product["PRODUCT"], "CompanyName": product["PUBLISHER"],
            "LegalCopyright": product["COPYRIGHT"], "FileVersion": version, "ProductVersion": version}
    if kind == "program":
        want["OriginalFilename"] = name
    for key, value in want.items():
        if values.get(key) != value:
            print(f'version resource {key} is "{values.get(key, "")}", not "{value}"')
    if not values.get("FileDescription"):
        print("version resource has no FileDescription")
try:
    doc = xml.dom.minidom.parse(manifest_path)
except Exception:
    print("no manifest, or one that is not XML")
    sys.exit()
if kind != "program":
    sys.exit()
def texts(tag):
    return [n.firstChild.data.strip() for n in doc.getElementsByTagName(tag) if n.firstChild]
levels = [n.getAttribute("level") for n in doc.getElementsByTagName("requestedExecutionLevel")]
if levels != ["asInvoker"]:
    print(f"manifest execution level {levels}, not asInvoker")
if texts("dpiAwareness") != ["PerMonitorV2"]:
    print(f"manifest DPI awareness {texts('dpiAwareness')}, not PerMonitorV2")
if texts("longPathAware") != ["true"]:
    print("manifest not long-path aware")
windows10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
if windows10 not in [n.getAttribute("Id") for n in doc.getElementsByTagName("supportedOS")]:
    print("manifest names no Windows 10/11 as supported")
EOF
  )
  if [ "${#problems[@]}" -gt 0 ]; then
    for problem in "${problems[@]}"; do echo "check-windows-resources: $name: $problem" >&2; done
    status=1
  else
    description=$(sed -n 's/.*VALUE "FileDescription", "\(.*\)"/\1/p' "$work/resources.rc")
    manifest=
    [ "$kind" = installer ] || manifest=", manifest asInvoker, PerMonitorV2, Windows 10/11, long paths"
    echo "check-windows-resources: $name: icon ($(ls "$work/want" | wc -l) pictures), version $version (\"$description\")$manifest: ok"
  fi
  rm -f "$work/resources.rc" "$work/manifest.xml"
done
exit $status
