# KivoTerm's shell integration for zsh, written by KivoTerm; read by the .zshrc shim after yours.
[[ -o interactive ]] || return 0
(( ${+__kt_loaded} )) && return 0
typeset -g __kt_loaded=1 __kt_dir=$KIVOTERM_PROMPT_DIR __kt_t0= __kt_s=0 __kt_took= __kt_enc=
typeset -g __kt_branch= __kt_marks= __kt_info= __kt_ps1=$PS1 __kt_ours=
zmodload zsh/datetime 2>/dev/null

# Base64 of $1 into __kt_enc, byte by byte.
__kt_b64() {
    emulate -L zsh
    setopt no_multibyte
    local s=$1 t=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/ out= x y z
    local -i i n=${#1} a b c v
    if (( n > 600 && $+commands[base64] )); then
        out=$(print -rn -- "$s" | base64)
        __kt_enc=${out//[$'\n\r']/}
        return
    fi
    for (( i = 1; i <= n; i += 3 )); do
        x=${s[i]} y=${s[i+1]} z=${s[i+2]}
        a=$(( #x )) b=0 c=0
        (( i + 1 <= n )) && b=$(( #y ))
        (( i + 2 <= n )) && c=$(( #z ))
        v=$(( (a << 16) | (b << 8) | c ))
        out+=${t[(v >> 18 & 63) + 1]}${t[(v >> 12 & 63) + 1]}
        if (( i + 1 <= n )); then out+=${t[(v >> 6 & 63) + 1]}; else out+='='; fi
        if (( i + 2 <= n )); then out+=${t[(v & 63) + 1]}; else out+='='; fi
    done
    __kt_enc=$out
}

# The repository of the folder: __kt_branch and __kt_marks, without starting a program.
__kt_repo() {
    emulate -L zsh
    __kt_branch= __kt_marks=
    local d=$PWD g head key
    while [[ ! -e $d/.git ]]; do
        [[ -z $d || $d == / ]] && return
        d=${d%/*}
    done
    g=$d/.git
    if [[ -f $g ]]; then
        IFS= read -r head <$g || [[ -n $head ]] || return
        g=${head#gitdir: }
        [[ $g == /* ]] || g=$d/$g
    fi
    head=
    IFS= read -r head <$g/HEAD 2>/dev/null || [[ -n $head ]] || return
    if [[ $head == 'ref: refs/heads/'* ]]; then __kt_branch=${head#ref: refs/heads/}
    else __kt_branch=${head[1,7]}; fi
    __kt_branch=${__kt_branch//[^A-Za-z0-9._\/+@#-]/?}
    key=${(L)${d:-/}}
    key=${key//[^a-z0-9]/_}
    [[ -r $__kt_dir/git/$key ]] && IFS= read -r __kt_marks <$__kt_dir/git/$key
    __kt_marks=${__kt_marks//[^*+0-9 ↑↓]/?}
}

# First at every prompt: D with the last status, the folder, the time of the last command.
__kt_status_hook() {
    local s=$?
    __kt_s=$s
    print -rn -- $'\e]133;D;'$s$'\e\\'$'\e]7;file://'$HOST$PWD$'\e\\'
    __kt_took=
    if [[ -n $__kt_t0 && -n $EPOCHREALTIME ]]; then
        local -i ms=$(( (EPOCHREALTIME - __kt_t0) * 1000 ))
        (( ms >= 2000 )) && __kt_took="took $(( ms / 1000 )).$(( ms % 1000 / 100 )) s"
    fi
    __kt_t0=
    return $s
}

# Last at every prompt: the prompt of the style, B at its end, and A.
__kt_prompt_hook() {
    local s=$__kt_s style=informative b=$'%{\e]133;B\e\\%}' o=$'%{\e[' c=$'m%}' info= py
    [[ -r $__kt_dir/style ]] && IFS= read -r style <$__kt_dir/style
    case $style in
    own) PS1=$__kt_ps1 ;;
    classic) PS1='%n@%m:%~%# ' ;;
    minimal) PS1='%1~ %# ' ;;
    *)
        __kt_repo
        [[ -n $__kt_branch$__kt_marks ]] && info+=" ${o}35${c}$__kt_branch$__kt_marks${o}0${c}"
        if (( s != 0 )); then
            if (( s > 128 && s < 144 )); then info+=" ${o}31${c}$s ${signals[s - 127]}${o}0${c}"
            else info+=" ${o}31${c}$s${o}0${c}"; fi
        fi
        [[ -n $__kt_took ]] && info+=" ${o}33${c}$__kt_took${o}0${c}"
        (( ${#jobstates} == 1 )) && info+=" ${o}2${c}1 job${o}0${c}"
        (( ${#jobstates} > 1 )) && info+=" ${o}2${c}${#jobstates} jobs${o}0${c}"
        if [[ -n $CONDA_DEFAULT_ENV ]]; then py=$CONDA_DEFAULT_ENV; elif [[ -n $VIRTUAL_ENV ]]; then py=${VIRTUAL_ENV:t}; fi
        py=${py//[^A-Za-z0-9._\/+@#-]/?}
        [[ -n $py ]] && info+=" ${o}2${c}$py${o}0${c}"
        local ch='$'
        (( EUID == 0 )) || [[ -n $KIVOTERM_ELEVATED ]] && ch="${o}31${c}#${o}0${c}"
        PS1="${o}32${c}%n@%m${o}0${c} ${o}1;34${c}%~${o}0${c}$info"$'\n'"$ch "
        ;;
    esac
    [[ $PS1 == *'133;B'* ]] || PS1+=$b
    print -rn -- $'\e]133;A\e\\'
}

# When a command line is entered: its start time, the command-line mark, C.
__kt_preexec_hook() {
    __kt_t0=$EPOCHREALTIME
    if [[ $KIVOTERM_RECORDS_HISTORY != 0 ]]; then
        local line=$1
        if [[ $line == [$' \t']* ]]; then
            print -rn -- $'\e]6973;cmd;IA==\e\\'
        else
            local -i len
            () { setopt localoptions no_multibyte; len=${#line} }
            if (( len <= 48128 )); then
                __kt_b64 "$line"
                print -rn -- $'\e]6973;cmd;'$__kt_enc$'\e\\'
            fi
        fi
    fi
    print -rn -- $'\e]133;C\e\\'
}

precmd_functions=(__kt_status_hook ${precmd_functions:#__kt_*} __kt_prompt_hook)
preexec_functions=(__kt_preexec_hook ${preexec_functions:#__kt_*})
[[ -r $__kt_dir/jump.zsh ]] && source $__kt_dir/jump.zsh
