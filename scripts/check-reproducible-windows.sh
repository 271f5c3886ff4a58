#!/usr/bin/env bash
# The Windows artifacts built twice, from two clones of the last commit in two
# folders of different names, must come out byte for byte the same: both
# programs, the zip and the installer. Qt comes from the same cache for both.
#   scripts/check-reproducible-windows.sh [SCRATCH_DIR]   (default: a fresh mktemp -d)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

scratch=${1:-}
if [ -z "$scratch" ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
fi
mkdir -p "$scratch"

for folder in first-clone another-folder-name; do
  clone="$scratch/$folder"
  rm -rf "$clone"
  git clone -q --no-hardlinks "$repo" "$clone"
  echo "== build-windows in $clone"
  bash "$clone/scripts/build-windows.sh" "$clone/build-windows" >"$scratch/$folder.log" 2>&1 ||
    { tail -30 "$scratch/$folder.log"; echo "build-windows failed in $clone" >&2; exit 1; }
done

status=0
for artifact in $(cd "$scratch/first-clone/build-windows/dist" && ls); do
  a="$scratch/first-clone/build-windows/dist/$artifact" b="$scratch/another-folder-name/build-windows/dist/$artifact"
  if cmp -s "$a" "$b"; then
    echo "reproducible: $artifact is the same in both clones ($(stat -c %s "$a") bytes, sha256 $(sha256sum <"$a" | cut -c1-16)...)"
  else
    echo "NOT reproducible: $artifact differs in $(cmp -l "$a" "$b" 2>/dev/null | wc -l) bytes" >&2
    status=1
  fi
done
exit $status
