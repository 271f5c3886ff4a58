#!/usr/bin/env bash
# CI: builds the Debian package and checks it as a user meets it: its
# contents, each program's --version and --help from an unpacked copy (no
# display), the desktop entry and the metainfo, the shell completion, and
# lintian, whose errors fail the run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh lintian desktop-file-utils appstream groff-base ansible-core
make package

version=$(sed -n 's/^project(relaycard VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=relaycard_${version}_amd64.deb
[ -f "$deb" ] || { echo "make package did not write $deb" >&2; exit 1; }
echo "== $deb: $(stat -c %s "$deb") bytes"
dpkg-deb --info "$deb"
echo "== contents"
dpkg-deb --contents "$deb"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Dependencies worked out from the binaries (CPack skips that without `file`).
depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libstdc++6 libqt6widgets6; do
    grep -q "\<$library\>" <<<"$depends" || fail "Depends lacks $library: $depends"
done

root=$(mktemp -d)
scratch=$(mktemp -d)
trap 'rm -rf "$root" "$scratch"' EXIT
dpkg-deb -x "$deb" "$root"

# Everything under /usr, nothing under /usr/local.
outside=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "files outside /usr: $outside"
[ ! -e "$root/usr/local" ] || fail "files under /usr/local"

# What the package must carry.
expected=(usr/share/bash-completion/completions/relaycard-cli
          usr/share/doc/relaycard/copyright usr/share/doc/relaycard/changelog.gz)
for program in relaycard relaycard-cli relaycard-sim; do
    expected+=("usr/bin/$program" "usr/share/man/man1/$program.1.gz")
done
for icon in ui/images/icon_*.png; do
    size=${icon##*_}
    size=${size%.png}
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/relaycard.png")
done
collection=usr/share/ansible/collections/ansible_collections/relaycard/card
for file in galaxy.yml meta/runtime.yml plugins/modules/settings.py plugins/modules/info.py \
    plugins/module_utils/relaycard_cli.py plugins/doc_fragments/port.py; do
    expected+=("$collection/$file")
done
for file in "${expected[@]}"; do
    [ -e "$root/$file" ] || fail "missing /$file"
done

echo "== --version and --help from the unpacked package"
for program in relaycard relaycard-cli relaycard-sim; do
    bash tests/system/program_info_test.sh "$root/usr/bin/$program" "$program" "$version" ||
        fail "$program --version/--help"
done

echo "== man pages"
for page in "$root"/usr/share/man/man1/*.1.gz; do
    warnings=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1) || true
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

echo "== bash completion as installed"
bash tests/system/completion_test.sh "$root/usr/share/bash-completion/completions/relaycard-cli" ||
    fail "bash completion"

echo "== the Ansible collection as installed, driving the installed relaycard-cli"
galaxy_version=$(sed -n 's/^version: *//p' "$root/$collection/galaxy.yml")
[ "$galaxy_version" = "$version.0" ] || [ "$galaxy_version" = "$version" ] ||
    fail "galaxy.yml says version $galaxy_version, the package $version"
python3 tests/ansible/collection_test.py "$root/usr/bin/relaycard-sim" "$root/usr/bin/relaycard-cli" \
    "$root/usr/share/ansible/collections" "$scratch" >"$scratch/ansible.log" 2>&1 ||
    { cat "$scratch/ansible.log"; fail "the installed collection on simulated cards"; }
tail -1 "$scratch/ansible.log"

echo "== desktop entry"
desktop=("$root"/usr/share/applications/*.desktop)
desktop-file-validate "${desktop[@]}" || fail "desktop-file-validate"
grep -qx 'Exec=relaycard' "${desktop[@]}" || fail "desktop entry does not start relaycard"

echo "== AppStream metainfo"
appstreamcli validate --no-net --pedantic "$root"/usr/share/metainfo/*.metainfo.xml || fail "appstreamcli validate"
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"

echo "== lintian"
status=0
report=$(lintian --fail-on error --display-info "$deb" 2>&1) || status=$?
grep -v '^running with root privileges' <<<"$report" || true
[ "$status" -eq 0 ] || fail "lintian reports errors"

[ "$failures" -eq 0 ] && echo "package checks pass: $deb"
exit $((failures > 0))
