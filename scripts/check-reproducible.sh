#!/usr/bin/env bash
# CI: the Debian package built twice, from two clones of the last commit in
# two folders of different names, must come out byte for byte the same.
# On a difference it names the members and files that differ.
#   scripts/check-reproducible.sh [SCRATCH_DIR]   (default: a fresh mktemp -d)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

bash "$repo/scripts/install-deps.sh" dpkg-dev file

scratch=${1:-}
if [ -z "$scratch" ]; then
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
fi
mkdir -p "$scratch"

debs=()
for folder in first-clone another-folder-name; do
    clone="$scratch/$folder"
    rm -rf "$clone"
    git clone -q --no-hardlinks "$repo" "$clone"
    echo "== make package in $clone"
    make -C "$clone" package JOBS="${JOBS:-$(nproc)}" >"$scratch/$folder.log" 2>&1 ||
        { tail -30 "$scratch/$folder.log"; echo "make package failed in $clone" >&2; exit 1; }
    debs+=("$(ls "$clone"/relaycard_*.deb)")
done

if cmp -s "${debs[0]}" "${debs[1]}"; then
    echo "reproducible: $(basename "${debs[0]}") is the same in both clones ($(stat -c %s "${debs[0]}") bytes," \
         "sha256 $(sha256sum <"${debs[0]}" | cut -c1-16)...)"
    exit 0
fi

echo "NOT reproducible: the two packages differ" >&2
for i in 0 1; do
    mkdir -p "$scratch/unpacked$i"
    (cd "$scratch/unpacked$i" && ar x "${debs[$i]}" && mkdir data control &&
        tar -xf data.tar.* -C data && tar -xf control.tar.* -C control)
done
for member in debian-binary control.tar.zst control.tar.xz control.tar.gz data.tar.zst data.tar.xz data.tar.gz; do
    a="$scratch/unpacked0/$member" b="$scratch/unpacked1/$member"
    [ -e "$a" ] && ! cmp -s "$a" "$b" && echo "  member $member differs" >&2
done
(cd "$scratch/unpacked0" && find data control -type f) | while read -r file; do
    cmp -s "$scratch/unpacked0/$file" "$scratch/unpacked1/$file" ||
        echo "  $file differs in $(cmp -l "$scratch/unpacked0/$file" "$scratch/unpacked1/$file" 2>/dev/null | wc -l) bytes" >&2
done
for i in 0 1; do
    echo "  listing $i:" >&2
    dpkg-deb --contents "${debs[$i]}" | head -5 >&2
done
exit 1
