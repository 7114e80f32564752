# bash completion for tallyquill                             -*- shell-script -*-
# Commands, their flags, file names after --store and today's date where a
# day goes. Needs nothing of the bash-completion package.

_tallyquill() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=""
    [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # The command is the first word after the program that is not a flag;
    # account's own command follows it.
    local i command="" sub=""
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        -*) ;;
        *)
            if [ -z "$command" ]; then
                command=${COMP_WORDS[i]}
            elif [ "$command" = account ] && [ -z "$sub" ]; then
                sub=${COMP_WORDS[i]}
            fi
            ;;
        esac
    done

    case $prev in
    --store)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    --day | --since | --until)
        mapfile -t COMPREPLY < <(compgen -W "$(date +%Y-%m-%d)" -- "$cur")
        return
        ;;
    --start-of-week)
        mapfile -t COMPREPLY < <(compgen -W "monday tuesday wednesday thursday friday saturday sunday" -- "$cur")
        return
        ;;
    --timezone)
        # IANA names, as the zone database's folder holds them.
        local zones=/usr/share/zoneinfo
        [ -d "$zones" ] && mapfile -t COMPREPLY < <(cd "$zones" && compgen -f -- "$cur")
        return
        ;;
    --budget | --project | --format)
        return
        ;;
    esac

    local words
    case $command in
    "") words="receipts day daily weekly monthly projects sessions prices statusline watch plans account --help -h --version" ;;
    receipts) words="--json --day --all --budget --project --timezone --store --help -h" ;;
    day) words="--project --timezone --json --csv --store --help -h" ;;
    daily | monthly | projects | sessions)
        words="--since --until --project --timezone --breakdown --json --csv --store --help -h"
        ;;
    weekly)
        words="--since --until --start-of-week --project --timezone --breakdown --json --csv --store --help -h"
        ;;
    prices) words="--json --template --store --help -h" ;;
    statusline) words="--format --no-emoji --color --store --help -h" ;;
    watch) words="--store --help -h" ;;
    plans) words="--help -h" ;;
    account)
        if [ -z "$sub" ]; then words="disconnect --help -h"; else words="--help -h"; fi
        ;;
    *) return ;;
    esac
    # The day of `tallyquill day` is its one argument.
    if [ "$command" = day ] && [[ $cur != -* ]]; then
        words="$words $(date +%Y-%m-%d)"
    fi
    mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
}
complete -F _tallyquill tallyquill
