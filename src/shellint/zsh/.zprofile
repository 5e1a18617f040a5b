# KivoTerm's .zprofile: runs your own .zprofile from your zsh folder.
ZDOTDIR=${KIVOTERM_REAL_ZDOTDIR:-$HOME}
[[ -r $ZDOTDIR/.zprofile ]] && builtin source $ZDOTDIR/.zprofile
KIVOTERM_REAL_ZDOTDIR=$ZDOTDIR
ZDOTDIR=$__kt_shim
