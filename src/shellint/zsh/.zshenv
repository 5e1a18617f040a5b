# KivoTerm's .zshenv: runs your own .zshenv, then hands zsh on to KivoTerm's .zprofile and .zshrc.
__kt_shim=$ZDOTDIR
[[ -n $KIVOTERM_REAL_ZDOTDIR ]] && __kt_zset=1
ZDOTDIR=${KIVOTERM_REAL_ZDOTDIR:-$HOME}
[[ -r $ZDOTDIR/.zshenv ]] && builtin source $ZDOTDIR/.zshenv
KIVOTERM_REAL_ZDOTDIR=$ZDOTDIR
ZDOTDIR=$__kt_shim
