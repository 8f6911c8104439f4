# bash completion for sornavi-batch                      -*- shell-script -*-
#
# Installed as share/bash-completion/completions/sornavi-batch, where
# bash-completion loads it the first time the command is completed. It needs
# nothing of bash-completion itself, so it can also be sourced on its own.
# The options are the program's own, read once from its --help.

_sornavi_batch_options=

# The files (with -d: the folders) whose names begin with $1, one offer each
# whatever they hold: compgen prints one name a line, which would split a
# name with a line break in two. A leading ~ or ~name is matched as the
# shell expands it and offered as typed, as compgen does; hidden names are
# offered too.
_sornavi_batch_paths() {
    local word=$1 folders=${2-} base=$1 path home=
    COMPREPLY=()
    if [[ $word =~ ^~[A-Za-z0-9._-]*(/|$) ]]; then
        local user=${BASH_REMATCH[0]%/}
        eval "home=$user" # a ~ or ~name as checked above: nothing else is expanded
        [[ $home == "~"* ]] || base=$home${word#"$user"}
    fi
    local shell_options
    shell_options=$(shopt -p nullglob dotglob failglob nocaseglob)
    shopt -s nullglob dotglob
    shopt -u failglob nocaseglob
    local GLOBIGNORE=
    for path in "$base"*; do
        [[ -n $folders && ! -d $path ]] && continue
        COMPREPLY+=("$word${path#"$base"}")
    done
    eval "$shell_options"
}

_sornavi_batch() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # --option=value: complete the value of that option. (bash splits the
    # word at "=" when COMP_WORDBREAKS holds it, as it does by default.)
    if [[ $cur == --*=* ]]; then
        prev=${cur%%=*}
        cur=${cur#*=}
    elif [[ $cur == = && $prev == --* ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    # After "--" every word is a file or folder.
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then
            compopt -o filenames 2>/dev/null
            _sornavi_batch_paths "$cur"
            return
        fi
    done

    case $prev in
        -m | --mode)
            mapfile -t COMPREPLY < <(compgen -W 'stereo joint dual mono' -- "$cur")
            return
            ;;
        --names)
            mapfile -t COMPREPLY < <(compgen -W 'replace append' -- "$cur")
            return
            ;;
        -b | --bitrate)
            mapfile -t COMPREPLY < <(compgen -W '64 80 96 112 128 160 192 224 256' -- "$cur")
            return
            ;;
        -V | --vbr-quality | -q | --compression-level)
            mapfile -t COMPREPLY < <(compgen -W '0 1 2 3 4 5 6 7 8 9' -- "$cur")
            return
            ;;
        -e | --extension)
            mapfile -t COMPREPLY < <(compgen -W '.mp3' -- "$cur")
            return
            ;;
        -o | --output-dir)
            compopt -o filenames 2>/dev/null
            _sornavi_batch_paths "$cur" -d
            return
            ;;
        -j | --jobs | --abr | --shard)
            # A number of the user's own.
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        if [[ -z $_sornavi_batch_options ]]; then
            local program=${COMP_WORDS[0]}
            [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
            _sornavi_batch_options=$("$program" --help 2>/dev/null |
                grep -oE -- '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' | grep -oE -- '--?[A-Za-z0-9-]+' |
                sort -u)
        fi
        mapfile -t COMPREPLY < <(compgen -W "$_sornavi_batch_options" -- "$cur")
        return
    fi

    compopt -o filenames 2>/dev/null
    _sornavi_batch_paths "$cur"
} &&
    complete -F _sornavi_batch sornavi-batch
