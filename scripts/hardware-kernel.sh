#!/usr/bin/env bash
# Fetches Debian's 6.1 kernel for the QEMU hardware test without installing it
# (apt-get download, dpkg -x) and keeps what the guest needs under
# ~/.cache/relaycard/kernel-<version>: the uncompressed ELF vmlinux (boots
# sooner under TCG than the bzImage), the USB serial modules and their load
# order. Older kernels leave the archive, so the cache is also what keeps a
# machine working offline. Prints the kernel folder on stdout; everything else
# goes to stderr.
set -euo pipefail

cache="${XDG_CACHE_HOME:-$HOME/.cache}/relaycard"
# The modules the guest loads, with whatever they depend on.
wanted_modules=(xhci-pci ftdi_sio)

say() { echo "hardware-kernel: $*" >&2; }
die() { say "$*"; exit 1; }

current_version() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: linux-image-\(6\.1\.[0-9]*-[0-9]*-amd64\)$/\1/p' | head -n 1
}

newest_cached() {
  ls -d "$cache"/kernel-6.1.*-amd64 2>/dev/null | while read -r dir; do
    [ -f "$dir/.complete" ] && echo "$dir"
  done | sort -V | tail -n 1
}

mkdir -p "$cache"
exec 9>"$cache/kernel.lock"
flock -n 9 || { say "another run is fetching the kernel; waiting for it"; flock 9; }

version=$(current_version)
if [ -z "$version" ]; then
  say "apt knows no linux-image-amd64; running apt-get update"
  apt-get update -o DPkg::Lock::Timeout=600 >&2 || true
  version=$(current_version)
fi
if [ -z "$version" ]; then
  cached=$(newest_cached)
  [ -n "$cached" ] || die "cannot tell which kernel linux-image-amd64 names, and none is cached"
  say "using the cached $(basename "$cached")"
  echo "$cached"; exit 0
fi

dir="$cache/kernel-$version"
if [ -f "$dir/.complete" ]; then echo "$dir"; exit 0; fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# apt-get download fetches as the _apt user where it can; let it write there.
chmod 755 "$scratch"
mkdir "$scratch/download"
[ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1 && chown _apt "$scratch/download"
deb=$(ls "$cache"/linux-image-"$version"_*.deb 2>/dev/null | head -n 1 || true)
if [ -z "$deb" ]; then
  say "downloading linux-image-$version"
  if ! (cd "$scratch/download" && apt-get download "linux-image-$version" >&2); then
    say "download failed; running apt-get update and trying again"
    apt-get update -o DPkg::Lock::Timeout=600 >&2 || true
    if ! (cd "$scratch/download" && apt-get download "linux-image-$version" >&2); then
      cached=$(newest_cached)
      [ -n "$cached" ] || die "cannot download linux-image-$version and no kernel is cached"
      say "using the cached $(basename "$cached")"
      echo "$cached"; exit 0
    fi
  fi
  mv "$scratch"/download/linux-image-"$version"_*.deb "$cache/"
  deb=$(ls "$cache"/linux-image-"$version"_*.deb | head -n 1)
fi

say "unpacking $(basename "$deb")"
dpkg -x "$deb" "$scratch/root"
rm -rf "$dir.partial"
mkdir -p "$dir.partial/modules"
python3 - "$scratch/root" "$version" "$dir.partial" "${wanted_modules[@]}" <<'EOF'
import lzma, os, re, shutil, sys

root, version, out, wanted = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]

# vmlinuz carries the kernel as an xz stream; inside is the ELF vmlinux.
image = open(os.path.join(root, "boot", "vmlinuz-" + version), "rb").read()
start = image.find(b"\xfd7zXZ\x00")
if start < 0:
    sys.exit("no xz stream in vmlinuz")
vmlinux = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(image[start:])
if vmlinux[:4] != b"\x7fELF":
    sys.exit("the xz stream in vmlinuz is not an ELF image")
open(os.path.join(out, "vmlinux"), "wb").write(vmlinux)

# Every module by name (dashes and underscores are the same to the kernel).
modules = {}
for folder, _, names in os.walk(os.path.join(root, "lib", "modules", version)):
    for name in names:
        match = re.match(r"(.*)\.ko(\.xz)?$", name)
        if match:
            modules[match.group(1).replace("-", "_")] = os.path.join(folder, name)

def read_module(name):
    path = modules[name.replace("-", "_")]
    data = open(path, "rb").read()
    return lzma.decompress(data) if path.endswith(".xz") else data

# Depth first along each module's depends=, so every module follows what it needs.
order = []
def visit(name):
    name = name.replace("-", "_")
    if name in order:
        return
    if name not in modules:
        sys.exit("module %s is not in the package" % name)
    match = re.search(rb"depends=([^\0]*)\0", read_module(name))
    for dependency in filter(None, (match.group(1).decode() if match else "").split(",")):
        visit(dependency)
    order.append(name)

for name in wanted:
    visit(name)
for name in order:
    open(os.path.join(out, "modules", name + ".ko"), "wb").write(read_module(name))
open(os.path.join(out, "modules", "order"), "w").write("\n".join(order) + "\n")
EOF
touch "$dir.partial/.complete"
rm -rf "$dir"
mv "$dir.partial" "$dir"
say "kernel $version cached in $dir ($(tr '\n' ' ' <"$dir/modules/order"))"
echo "$dir"
