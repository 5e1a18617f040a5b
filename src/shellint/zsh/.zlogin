# KivoTerm's .zlogin: runs your own .zlogin, then gives zsh your own zsh folder back.
ZDOTDIR=${KIVOTERM_REAL_ZDOTDIR:-$HOME}
[[ -r $ZDOTDIR/.zlogin ]] && builtin source $ZDOTDIR/.zlogin
if [[ -n $__kt_zset || $KIVOTERM_REAL_ZDOTDIR != $HOME ]]; then ZDOTDIR=$KIVOTERM_REAL_ZDOTDIR
else unset ZDOTDIR; fi
unset KIVOTERM_REAL_ZDOTDIR __kt_shim __kt_zset
