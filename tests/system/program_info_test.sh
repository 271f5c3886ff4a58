#!/usr/bin/env bash
# A program's --version and --help as a user runs them: no display, no card.
# Usage: program_info_test.sh PROGRAM NAME VERSION
# --version prints "NAME VERSION" and --help a usage line, on stdout, exit 0.
set -u
program=$1 name=$2 version=$3
# The window must answer before it needs a display.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

failures=0
check()
{
    local option=$1 pattern=$2 out status
    out=$("$program" "$option" 2>/dev/null)
    status=$?
    if [ "$status" -ne 0 ] || ! grep -qx -- "$pattern" <<<"$out"; then
        echo "FAIL: $name $option: exit $status, stdout:"
        printf '%s\n' "$out" | sed 's/^/  /'
        failures=$((failures + 1))
    fi
}
check --version "$name $version"
check --help "Usage: $name .*"
[ "$failures" -eq 0 ] && echo "$name: --version and --help answer"
exit $((failures > 0))
