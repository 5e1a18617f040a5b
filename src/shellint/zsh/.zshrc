# KivoTerm's .zshrc: runs your own .zshrc, then KivoTerm's shell integration.
ZDOTDIR=${KIVOTERM_REAL_ZDOTDIR:-$HOME}
[[ $HISTFILE == $__kt_shim/.zsh_history ]] && HISTFILE=$ZDOTDIR/.zsh_history
[[ -r $ZDOTDIR/.zshrc ]] && builtin source $ZDOTDIR/.zshrc
KIVOTERM_REAL_ZDOTDIR=$ZDOTDIR
ZDOTDIR=$__kt_shim
[[ -r $KIVOTERM_PROMPT_DIR/kivoterm.zsh ]] && builtin source $KIVOTERM_PROMPT_DIR/kivoterm.zsh
if [[ ! -o login ]]; then
    if [[ -n $__kt_zset || $KIVOTERM_REAL_ZDOTDIR != $HOME ]]; then ZDOTDIR=$KIVOTERM_REAL_ZDOTDIR
    else unset ZDOTDIR; fi
    unset KIVOTERM_REAL_ZDOTDIR __kt_shim __kt_zset
fi
