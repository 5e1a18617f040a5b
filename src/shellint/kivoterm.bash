# KivoTerm's shell integration for bash, written by KivoTerm; read once, at the first prompt.
case $- in *i*) ;; *) return 0 ;; esac
[ -n "$__kt_loaded" ] && return 0
__kt_loaded=1
__kt_dir=$KIVOTERM_PROMPT_DIR
[ -n "$KIVOTERM_TOOLS" ] && PATH=$KIVOTERM_TOOLS:$PATH
__kt_ps1=$PS1
__kt_ready=
__kt_t0=
__kt_hist_seen=
__kt_enc=
__kt_branch=
__kt_marks=
__kt_info=
__kt_scratch=$__kt_dir/hist.$$
{ : >"$__kt_scratch"; } 2>/dev/null || __kt_scratch=
__kt_signals=(0 HUP INT QUIT ILL TRAP ABRT BUS FPE KILL USR1 SEGV USR2 PIPE ALRM TERM)

# Base64 of $1 into __kt_enc, byte by byte.
__kt_b64() {
    local LC_ALL=C s=$1 i=0 n a b c v out=
    local t=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/
    n=${#s}
    if [ "$n" -gt 600 ] && type -P base64 >/dev/null 2>&1; then
        out=$(printf %s "$s" | base64)
        out=${out//[$'\n\r=']/}
        while [ $((${#out} % 4)) -ne 0 ]; do out+='='; done
        __kt_enc=$out
        return
    fi
    while [ "$i" -lt "$n" ]; do
        printf -v a %d "'${s:i:1}"
        a=$((a & 255)) b=0 c=0
        [ $((i + 1)) -lt "$n" ] && printf -v b %d "'${s:i+1:1}" && b=$((b & 255))
        [ $((i + 2)) -lt "$n" ] && printf -v c %d "'${s:i+2:1}" && c=$((c & 255))
        v=$(((a << 16) | (b << 8) | c))
        out+=${t:v>>18&63:1}${t:v>>12&63:1}
        if [ $((i + 1)) -lt "$n" ]; then out+=${t:v>>6&63:1}; else out+='='; fi
        if [ $((i + 2)) -lt "$n" ]; then out+=${t:v&63:1}; else out+='='; fi
        i=$((i + 3))
    done
    __kt_enc=$out
}

# The command line as typed, from the history; empty when there is none to send.
__kt_line() {
    __kt_cmd=
    [ -n "$__kt_scratch" ] || return
    local h num
    HISTTIMEFORMAT= builtin history 1 >"$__kt_scratch" 2>/dev/null
    IFS= read -r -d '' h <"$__kt_scratch"
    h=${h#"${h%%[![:space:]]*}"}
    num=${h%%[!0-9]*}
    if [ -z "$num" ] || [ "$num" = "$__kt_hist_seen" ]; then
        case "$HISTCONTROL" in *ignorespace* | *ignoreboth*) __kt_cmd=' ' ;; esac
        [ -n "$HISTIGNORE" ] && __kt_cmd=' '
        return
    fi
    __kt_hist_seen=$num
    h=${h#"$num"}
    h=${h:2}
    __kt_cmd=${h%$'\n'}
}

# A command line starts: its start time ($1), the command-line mark, C.
__kt_start() {
    __kt_t0=$1
    if [ "$KIVOTERM_RECORDS_HISTORY" != 0 ]; then
        if [ ${#__kt_preexec_line} -gt 0 ]; then __kt_cmd=$__kt_preexec_line; else __kt_line; fi
        case "$__kt_cmd" in
        '') ;;
        [$' \t']*) printf '\033]6973;cmd;IA==\033\\' ;;
        *)
            if [ ${#__kt_cmd} -le 48128 ]; then
                __kt_b64 "$__kt_cmd"
                printf '\033]6973;cmd;%s\033\\' "$__kt_enc"
            fi
            ;;
        esac
    fi
    printf '\033]133;C\033\\'
}

# Before a command line runs. The prompt's own commands start nothing; while a line entered
# after PS0 is still unmarked then, its commands ran without this hook (bash runs none before a
# subshell or a function definition), and the prompt marks it.
__kt_preexec() {
    [ -n "$__kt_ready" ] || return 0
    case "$BASH_COMMAND" in __kt_prompt*) [ -n "$__kt_new" ] || __kt_ready=; return 0 ;; esac
    __kt_ready=
    __kt_start "${EPOCHREALTIME//[!0-9]/}"
}

# The repository of the folder: __kt_branch and __kt_marks, without starting a program.
__kt_repo() {
    __kt_branch= __kt_marks=
    local d=$PWD g head key
    while :; do
        [ -e "$d/.git" ] && break
        [ -z "$d" ] || [ "$d" = / ] && return
        d=${d%/*}
    done
    g=$d/.git
    if [ -f "$g" ]; then
        IFS= read -r head <"$g" || [ -n "$head" ] || return
        g=${head#gitdir: }
        case "$g" in /*) ;; *) g=$d/$g ;; esac
    fi
    head=
    IFS= read -r head <"$g/HEAD" 2>/dev/null || [ -n "$head" ] || return
    case "$head" in
    'ref: refs/heads/'*) __kt_branch=${head#ref: refs/heads/} ;;
    *) __kt_branch=${head:0:7} ;;
    esac
    key=${d:-/}
    case "$key" in [A-Za-z]:*) key=/${key:0:1}${key:2} ;; esac
    local u l
    for u in A B C D E F G H I J K L M N O P Q R S T U V W X Y Z; do
        case "$key" in *"$u"*) ;; *) continue ;; esac
        case $u in
        A) l=a ;; B) l=b ;; C) l=c ;; D) l=d ;; E) l=e ;; F) l=f ;; G) l=g ;; H) l=h ;;
        I) l=i ;; J) l=j ;; K) l=k ;; L) l=l ;; M) l=m ;; N) l=n ;; O) l=o ;; P) l=p ;;
        Q) l=q ;; R) l=r ;; S) l=s ;; T) l=t ;; U) l=u ;; V) l=v ;; W) l=w ;; X) l=x ;;
        Y) l=y ;; Z) l=z ;;
        esac
        key=${key//$u/$l}
    done
    key=${key//[!a-z0-9]/_}
    [ -r "$__kt_dir/git/$key" ] && IFS= read -r __kt_marks <"$__kt_dir/git/$key"
}

# At every prompt: the start of a line that no hook marked (from when it was entered), D with
# the last status, the folder, the prompt of the style, then A.
__kt_prompt() {
    local s=$? style=informative w now ms
    if [ -n "$__kt_ready" ] && [ -n "$__kt_new" ]; then
        w=$__kt_ready __kt_ready=
        __kt_start "${w#0}"
    fi
    printf '\033]133;D;%s\033\\' "$s"
    if [ -n "$MSYSTEM" ]; then
        case "$PWD" in
        /[A-Za-z] | /[A-Za-z]/*) w=${PWD:1:1}:${PWD:2} ;;
        [A-Za-z]:*) w=$PWD ;;
        *) w= ;;
        esac
        if [ -n "$w" ]; then
            w=${w^}
            w=${w//\//\\}
            [ "${#w}" -eq 2 ] && w+='\'
            printf '\033]9;9;"%s"\033\\' "$w"
        fi
    else
        printf '\033]7;file://%s%s\033\\' "$HOSTNAME" "$PWD"
    fi
    [ -r "$__kt_dir/style" ] && IFS= read -r style <"$__kt_dir/style"
    local took=
    if [ -n "$__kt_t0" ] && [ -n "$EPOCHREALTIME" ]; then
        now=${EPOCHREALTIME//[!0-9]/}
        ms=$(((now - __kt_t0) / 1000))
        [ "$ms" -ge 2000 ] && took="took $((ms / 1000)).$((ms % 1000 / 100)) s"
    fi
    __kt_t0=
    local b=$'\001\033]133;B\033\\\002'
    case "$style" in
    own) PS1=$__kt_ps1$b ;;
    classic) PS1='\u@\h:\w\$ '$b ;;
    minimal) PS1='\W \$ '$b ;;
    *)
        local o=$'\001\033[' c=$'m\002' info= j py
        __kt_repo
        [ -n "$__kt_branch$__kt_marks" ] && info+=" ${o}35${c}$__kt_branch$__kt_marks${o}0${c}"
        if [ "$s" -ne 0 ]; then
            if [ "$s" -gt 128 ] && [ "$s" -lt 144 ]; then
                info+=" ${o}31${c}$s ${__kt_signals[s - 128]}${o}0${c}"
            else
                info+=" ${o}31${c}$s${o}0${c}"
            fi
        fi
        [ -n "$took" ] && info+=" ${o}33${c}$took${o}0${c}"
        if [ -n "$__kt_new" ]; then
            j='\j'
            eval 'j=${j@P}'
        else
            j=0
            if [ -n "$__kt_scratch" ] && jobs -p >"$__kt_scratch" 2>/dev/null; then
                while IFS= read -r py; do j=$((j + 1)); done <"$__kt_scratch"
                py=
            fi
        fi
        [ "$j" -gt 0 ] 2>/dev/null && { [ "$j" -eq 1 ] && j+=' job' || j+=' jobs'; info+=" ${o}2${c}$j${o}0${c}"; }
        if [ -n "$CONDA_DEFAULT_ENV" ]; then py=$CONDA_DEFAULT_ENV; elif [ -n "$VIRTUAL_ENV" ]; then py=${VIRTUAL_ENV##*/}; fi
        [ -n "$py" ] && info+=" ${o}2${c}$py${o}0${c}"
        __kt_info=$info
        if [ "$EUID" -eq 0 ] || [ -n "$KIVOTERM_ELEVATED" ]; then __kt_char=${o}31${c}'#'${o}0${c}; else __kt_char='$'; fi
        # The info words go in by reference: what a repository names is never expanded again.
        PS1='\[\e[32m\]\u@\h\[\e[0m\] \[\e[1;34m\]\w\[\e[0m\]${__kt_info}\n${__kt_char} '$b
        ;;
    esac
    printf '\033]133;A\033\\'
    return "$s"
}

__kt_arm() { __kt_ready=1; }

__kt_new=
[ "${BASH_VERSINFO[0]}" -gt 4 ] || { [ "${BASH_VERSINFO[0]}" -eq 4 ] && [ "${BASH_VERSINFO[1]}" -ge 4 ]; } && __kt_new=1
if [ -n "$__kt_new" ]; then
    # Marks the line as entered (its subscript keeps the time, 0 without EPOCHREALTIME) and
    # tells the terminal where its output starts.
    __kt_entered=$'\033]6973;entered\033\\'
    PS0='${__kt_none[__kt_ready=${EPOCHREALTIME//[.,]/}+0]}${__kt_entered}'$PS0
    PROMPT_COMMAND="__kt_prompt${PROMPT_COMMAND:+;$PROMPT_COMMAND}"
else
    PROMPT_COMMAND="__kt_prompt${PROMPT_COMMAND:+;$PROMPT_COMMAND};__kt_arm"
fi
if declare -F __bp_preexec_invoke_exec >/dev/null; then
    __kt_bp() { __kt_preexec_line=$1; __kt_ready=1; __kt_preexec; __kt_preexec_line=; }
    preexec_functions+=(__kt_bp)
else
    trap '__kt_preexec' DEBUG
fi
[ -n "$__kt_scratch" ] && [ -z "$(trap -p EXIT)" ] && trap 'rm -f -- "$__kt_scratch"' EXIT
[ -z "$WSL_DISTRO_NAME" ] && [ -r "$__kt_dir/jump.sh" ] && . "$__kt_dir/jump.sh"
true # the first prompt has no command behind it
__kt_prompt
[ -n "$PS0" ] || __kt_ready=1
