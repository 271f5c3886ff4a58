# bash completion for relaycard-cli                        -*- shell-script -*-
# Commands, their options, COM names, the serial ports `relaycard-cli ports`
# lists and the device server prefixes. Works with or without the
# bash-completion package.

_relaycard_cli_port_words()
{
    local device name
    # COM1..12 have a device of their own; any COM<n> with RELAYCARD_COM<n> set.
    printf '%s\n' COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9 COM10 COM11 COM12
    for name in $(compgen -e RELAYCARD_COM); do
        [[ $name =~ ^RELAYCARD_COM([0-9]+)$ ]] && ((BASH_REMATCH[1] > 12)) && printf 'COM%s\n' "${BASH_REMATCH[1]}"
    done
    # The ports the program itself lists (the same as scan's); the usual
    # names when it is not on the PATH.
    {
        if command -v relaycard-cli >/dev/null 2>&1; then
            relaycard-cli ports 2>/dev/null | while IFS=$' \t' read -r device _; do printf '%s\n' "$device"; done
        else
            for device in /dev/ttyS[0-9]* /dev/ttyUSB[0-9]* /dev/ttyACM[0-9]*; do
                [ -e "$device" ] && printf '%s\n' "$device"
            done
        fi
        for device in /dev/serial/by-id/*; do
            [ -e "$device" ] && printf '%s\n' "$device"
        done
    } | while read -r device; do
        printf '%s\n' "$device"
        # short names reach the same device: ttyUSB0, or a by-id name alone
        printf '%s\n' "${device##*/}"
    done
    # device server ports: the host and port follow
    printf '%s\n' rfc2217:// tcp:// rfc2217+tls:// tcp+tls://
}

_relaycard_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev='' i word command=''
    COMPREPLY=()

    # "--port=COM1": bash splits at "=", so the option is two words back.
    if [ "$COMP_CWORD" -ge 1 ]; then
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        if [ "$prev" = "=" ] && [ "$COMP_CWORD" -ge 2 ]; then
            prev=${COMP_WORDS[COMP_CWORD - 2]}
        elif [ "$cur" = "=" ]; then
            prev=${COMP_WORDS[COMP_CWORD - 1]} cur=''
        fi
    fi

    # The command is the first word that is neither an option nor its value.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --port | --ports-from | --protocol | --signal | --delay | --tls-ca | --tls-cert | --tls-key | --inventory | --entry)
                [ "${COMP_WORDS[i + 1]-}" = "=" ] && ((i++))
                ((i++)) ;;
            -* | =) ;;
            *) command=$word; break ;;
        esac
    done

    case $prev in
        --port)
            local IFS=$'\n'
            if [[ $cur == */* && $cur != *:* ]]; then
                compopt -o filenames 2>/dev/null
                COMPREPLY=($(compgen -f -- "$cur"))
            else
                COMPREPLY=($(compgen -W "$(_relaycard_cli_port_words)" -- "$cur"))
            fi
            [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *:// ]] && compopt -o nospace 2>/dev/null
            return ;;
        --ports-from | --tls-ca | --tls-cert | --tls-key | --inventory)
            local IFS=$'\n'
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --protocol)
            COMPREPLY=($(compgen -W "auto text modbus" -- "$cur"))
            return ;;
        --signal)
            COMPREPLY=($(compgen -W "1 2 3 4 5 6 7 8 9" -- "$cur"))
            return ;;
        --delay | --entry)
            return ;;
    esac

    local global='--port --ports-from --trace --tls-ca --tls-cert --tls-key --paced --protocol --help --version'
    local options words=''
    case $command in
        '') words='poll update apply diff defaults set-times ports scan backup restore history undo' options=$global ;;
        poll | diff | ports) options="--json $global" ;;
        scan) options="--inventory --json $global" ;;
        update) options="--verify $global" ;;
        apply) options="--check --inventory --json --no-verify $global" ;;
        set-times) options="--signal --delay $global" ;;
        backup) options="--inventory $global" ;;
        undo) options="--entry $global" ;;
        *) options=$global ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [ -n "$words" ]; then
        COMPREPLY=($(compgen -W "$words" -- "$cur"))
    elif [ "$command" = update ] || [ "$command" = apply ] || [ "$command" = diff ]; then
        # FILE.json, or - for standard input
        local IFS=$'\n'
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
    elif [ "$command" = backup ] || [ "$command" = restore ]; then
        # DIR
        local IFS=$'\n'
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -d -- "$cur"))
    fi
} &&
    complete -F _relaycard_cli relaycard-cli
