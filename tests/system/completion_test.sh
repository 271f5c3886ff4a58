#!/usr/bin/env bash
# The bash completion of relaycard-cli: what each command line is offered.
# Usage: completion_test.sh packaging/relaycard-cli.bash
set -u
. "$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/card.json" "$scratch/ports.txt"

failures=0
# expect "WORDS OF THE LINE" "EXPECTED REPLY": the last word is the one being
# completed ('' for a new word); the reply is sorted and space-joined.
expect()
{
    read -ra COMP_WORDS <<<"$1"
    [[ $1 == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _relaycard_cli
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    got=${got% }
    if [ "$got" != "$2" ]; then
        echo "FAIL: '$1'"
        echo "  expected: $2"
        echo "  got:      $got"
        failures=$((failures + 1))
    fi
}

expect 'relaycard-cli ' 'apply backup defaults diff history poll ports restore scan set-times undo update'
expect 'relaycard-cli p' 'poll ports'
expect 'relaycard-cli --' '--help --paced --port --ports-from --protocol --tls-ca --tls-cert --tls-key --trace --version'
expect 'relaycard-cli --protocol ' 'auto modbus text'
expect 'relaycard-cli --protocol modbus p' 'poll ports'
expect 'relaycard-cli --port COM1 s' 'scan set-times'
expect 'relaycard-cli --port COM1' 'COM1 COM10 COM11 COM12'
expect 'relaycard-cli --port = COM1' 'COM1 COM10 COM11 COM12'
expect 'relaycard-cli --port = C' 'COM1 COM10 COM11 COM12 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9'
expect 'relaycard-cli --port COM1 diff --j' '--json'
expect 'relaycard-cli --port rfc' 'rfc2217+tls:// rfc2217://'
expect "relaycard-cli --tls-ca $scratch/c" "$scratch/card.json"
expect 'relaycard-cli --port tcp://ups-room-2:' ''
expect 'relaycard-cli scan --' '--help --inventory --json --paced --port --ports-from --protocol --tls-ca --tls-cert --tls-key --trace --version'
expect "relaycard-cli --port $scratch/c" "$scratch/card.json"
expect "relaycard-cli --ports-from $scratch/p" "$scratch/ports.txt"
expect 'relaycard-cli --port COM5 poll --' '--help --json --paced --port --ports-from --protocol --tls-ca --tls-cert --tls-key --trace --version'
expect 'relaycard-cli update --v' '--verify --version'
expect 'relaycard-cli undo --' '--entry --help --paced --port --ports-from --protocol --tls-ca --tls-cert --tls-key --trace --version'
expect 'relaycard-cli apply --' '--check --help --inventory --json --no-verify --paced --port --ports-from --protocol --tls-ca --tls-cert --tls-key --trace --version'
expect "relaycard-cli apply --check $scratch/c" "$scratch/card.json"
expect "relaycard-cli apply --inventory $scratch/c" "$scratch/card.json"
expect "relaycard-cli apply --inventory $scratch/card.json --c" '--check'
mkdir "$scratch/site"
expect "relaycard-cli backup --i" '--inventory'
expect "relaycard-cli backup $scratch/s" "$scratch/site"
expect "relaycard-cli restore $scratch/s" "$scratch/site"
expect "relaycard-cli update $scratch/c" "$scratch/card.json"
expect "relaycard-cli --port COM2 diff $scratch/c" "$scratch/card.json"
expect 'relaycard-cli set-times --s' '--signal'
expect 'relaycard-cli set-times --signal ' '1 2 3 4 5 6 7 8 9'
expect 'relaycard-cli set-times --signal 3 --delay ' ''
expect 'relaycard-cli --port COM1 poll --json ' ''

# Beyond COM12 only the COM<n> an environment variable gives a device; the
# devices are those the program lists (a stand-in program here).
RELAYCARD_COM20=/dev/null RELAYCARD_COMX=/dev/null expect 'relaycard-cli --port COM2' 'COM2 COM20'
mkdir "$scratch/bin"
printf '#!/bin/sh\necho "/dev/ttyAMA0 COM13 driver uart-pl011"\necho "/dev/rfcomm0 COM14 bluetooth"\n' \
  >"$scratch/bin/relaycard-cli"
chmod +x "$scratch/bin/relaycard-cli"
PATH="$scratch/bin:$PATH" expect 'relaycard-cli --port tty' 'ttyAMA0'
PATH="$scratch/bin:$PATH" expect 'relaycard-cli --port rf' 'rfc2217+tls:// rfc2217:// rfcomm0'

[ "$failures" -eq 0 ] && echo "all completion cases pass"
exit $((failures > 0))
