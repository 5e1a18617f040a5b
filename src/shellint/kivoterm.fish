# KivoTerm's shell integration for fish, written by KivoTerm; read through fish's -C start argument.
if status is-interactive; and not set -q __kt_loaded
    set -g __kt_loaded 1
    set -g __kt_dir $KIVOTERM_PROMPT_DIR
    set -g __kt_pending 0
    functions -q fish_prompt; and functions -c fish_prompt __kt_own_prompt

    # Base64 of the command line on one line; nothing when no program makes it.
    function __kt_b64
        if command -sq base64
            printf %s $argv[1] | base64 | string join ''
        else if command -sq openssl
            printf %s $argv[1] | openssl base64 -A
        end
    end

    # The repository of the folder, without starting a program: branch and marks.
    function __kt_repo
        set -l d $PWD
        while not test -e "$d/.git"
            if test -z "$d"; or test "$d" = /
                return
            end
            set d (string replace -r '/[^/]*$' '' -- $d)
        end
        set -l g "$d/.git"
        if test -f "$g"
            read -l head <"$g"
            set g (string replace 'gitdir: ' '' -- $head)
            string match -q '/*' -- $g; or set g "$d/$g"
        end
        test -r "$g/HEAD"; or return
        read -l head <"$g/HEAD"
        set -l branch
        if string match -q 'ref: refs/heads/*' -- $head
            set branch (string replace 'ref: refs/heads/' '' -- $head)
        else
            set branch (string sub -l 7 -- $head)
        end
        set -l key (string lower -- (test -n "$d"; and echo $d; or echo /))
        set key (string replace -ra '[^a-z0-9]' _ -- $key)
        set -l marks
        test -r "$__kt_dir/git/$key"; and read marks <"$__kt_dir/git/$key"
        set branch (string replace -ra '[\x00-\x1f\x7f]' '?' -- $branch)
        set marks (string replace -ra '[^*+0-9 ↑↓]' '?' -- $marks)
        echo "$branch$marks"
    end

    function __kt_preexec --on-event fish_preexec
        set -g __kt_pending 1
        if test "$KIVOTERM_RECORDS_HISTORY" != 0
            if string match -qr '^[ \t]' -- $argv[1]
                printf '\e]6973;cmd;IA==\e\\'
            else
                set -l enc (__kt_b64 $argv[1])
                if test -n "$enc"; and test (string length -- $enc) -le 64172
                    printf '\e]6973;cmd;%s\e\\' $enc
                end
            end
        end
        printf '\e]133;C\e\\'
    end

    function fish_prompt
        set -l s $status
        set -l after $__kt_pending
        if test $after = 1
            printf '\e]133;D;%s\e\\' $s
        end
        printf '\e]7;file://%s%s\e\\' (string split -m1 . $hostname)[1] $PWD
        set -l style informative
        test -r "$__kt_dir/style"; and read style <"$__kt_dir/style"
        printf '\e]133;A\e\\'
        switch $style
            case own
                functions -q __kt_own_prompt; and __kt_own_prompt
            case classic
                printf '%s@%s:%s$ ' $USER (string split -m1 . $hostname)[1] (prompt_pwd -d 0)
            case minimal
                set -l here (prompt_pwd -d 0)
                test "$here" = '~' -o "$here" = /; or set here (string replace -r '.*/' '' -- $here)
                printf '%s $ ' $here
            case '*'
                set -l info
                set -l repo (__kt_repo)
                test -n "$repo"; and set -a info (printf '\e[35m%s\e[0m' $repo)
                if test $after = 1; and test $s -ne 0
                    set -l names 0 HUP INT QUIT ILL TRAP ABRT BUS FPE KILL USR1 SEGV USR2 PIPE ALRM TERM
                    if test $s -gt 128; and test $s -lt 144
                        set -a info (printf '\e[31m%s %s\e[0m' $s $names[(math $s - 127)])
                    else
                        set -a info (printf '\e[31m%s\e[0m' $s)
                    end
                end
                if test $after = 1; and test -n "$CMD_DURATION"; and test $CMD_DURATION -ge 2000
                    set -a info (printf '\e[33mtook %d.%d s\e[0m' (math -s0 $CMD_DURATION / 1000) (math -s0 $CMD_DURATION % 1000 / 100))
                end
                set -l jobs (count (jobs -p))
                test $jobs -eq 1; and set -a info (printf '\e[2m1 job\e[0m')
                test $jobs -gt 1; and set -a info (printf '\e[2m%d jobs\e[0m' $jobs)
                set -l py
                if set -q CONDA_DEFAULT_ENV; and test -n "$CONDA_DEFAULT_ENV"
                    set py $CONDA_DEFAULT_ENV
                else if set -q VIRTUAL_ENV; and test -n "$VIRTUAL_ENV"
                    set py (string replace -r '.*/' '' -- $VIRTUAL_ENV)
                end
                set py (string replace -ra '[\x00-\x1f\x7f]' '?' -- $py)
                test -n "$py"; and set -a info (printf '\e[2m%s\e[0m' $py)
                set -l ch '$'
                if test (id -u) -eq 0; or set -q KIVOTERM_ELEVATED
                    set ch (printf '\e[31m#\e[0m')
                end
                printf '\e[32m%s@%s\e[0m \e[1;34m%s\e[0m' $USER (string split -m1 . $hostname)[1] (prompt_pwd -d 0)
                for word in $info
                    printf ' %s' $word
                end
                printf '\n%s ' $ch
        end
        printf '\e]133;B\e\\'
        set -g __kt_pending 0
    end

    test -r "$__kt_dir/jump.fish"; and source "$__kt_dir/jump.fish"
end
