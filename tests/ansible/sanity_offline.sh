#!/usr/bin/env bash
# The collection's documentation as ansible-doc reads it, and the sanity tests
# of ansible-test that run without the network, on a copy of the collection
# (ansible-test writes its output beside it), and validate-modules run
# directly. ansible-test gives every other sanity test (ansible-doc, import,
# pep8, pylint, runtime-metadata, validate-modules, yamllint) a virtual
# environment of its own, bootstrapping pip and its pinned linters from the
# network: it cannot run them here.
# Usage: sanity_offline.sh SOURCE_ROOT SCRATCH. Exits 77 (skipped) without ansible-core.
set -u
root=$1
if ! command -v ansible-test >/dev/null || ! command -v ansible-doc >/dev/null; then
    echo "SKIP: ansible-core is not installed (no ansible-test, ansible-doc on PATH); \`make deps\` installs it"
    exit 77
fi
mkdir -p "$2"
scratch=$(mktemp -d "$(cd "$2" && pwd)/ansible-sanity-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/ansible_collections/relaycard"
cp -r "$root/ansible_collections/relaycard/card" "$scratch/ansible_collections/relaycard/"

failed=0
# Each module with an option of its own, or of the doc fragment (port).
for module in settings:port info:port site:inventory; do
    option=${module#*:} module=relaycard.card.${module%:*}
    if ! ANSIBLE_COLLECTIONS_PATH="$scratch" ANSIBLE_HOME="$scratch/home" ansible-doc "$module" >"$scratch/doc.txt" 2>&1 ||
        ! grep -q "^[=-] $option\$" "$scratch/doc.txt"; then
        echo "FAIL: ansible-doc $module"
        cat "$scratch/doc.txt"
        failed=1
    fi
done

# The python that ansible-test itself runs on.
python=$(head -1 "$(command -v ansible-test)" | sed 's/^#! *//; s/ .*//')
version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
cd "$scratch/ansible_collections/relaycard/card" || exit 1
# ansible-test takes its targets from git: inside the build folder it would
# see the tree's (ignored) copy and test nothing, so the copy is a repository.
git init -q . && git add -A || exit 1
skips=()
for test in ansible-doc import pep8 pylint runtime-metadata validate-modules yamllint; do
    skips+=(--skip-test "$test")
done
HOME="$scratch/home" ansible-test sanity --python "$version" "${skips[@]}" || failed=1

# validate-modules itself runs offline with Debian's python3-voluptuous: the
# script ansible-test would run in its own environment, run here directly.
# Its GPLv3 header check is for ansible-core's own modules, not a collection's.
checker=$("$python" -c 'import ansible_test, os; print(os.path.dirname(ansible_test.__file__))')/_util/controller/sanity/validate-modules
if ! "$python" -c 'import voluptuous' 2>/dev/null; then
    echo "FAIL: validate-modules needs python3-voluptuous (\`make deps\` installs it)"
    failed=1
else
    # --arg (argparse's short form of the checker's own option) imports each
    # module and compares the options it takes with its documentation.
    ANSIBLE_COLLECTIONS_PATH="$scratch" PYTHONPATH="$checker" "$python" "$checker/validate.py" --format plain \
        --arg --collection ansible_collections/relaycard/card --plugin-type module plugins/modules/*.py \
        >"$scratch/validate.txt" 2>&1
    if grep -v 'Emissing-gplv3-license' "$scratch/validate.txt" | grep -q .; then
        echo "FAIL: validate-modules"
        cat "$scratch/validate.txt"
        failed=1
    else
        echo "validate-modules: every module passes"
    fi
fi
exit $failed
