#!/bin/sh
# Runs a program for help2man: its --help with the usage forms that follow the first one on
# lines of their own ("Usage: p A" then "       p B"), which help2man would join into one
# paragraph, given as the "  or:  p B" lines it reads as further forms; and in kivotool's list of
# commands, where names are padded to eight columns, a second blank after an eight-letter name,
# which help2man needs to see where the name ends. The program's own --help keeps its layout;
# every other argument goes straight through.
prog=$1
shift
if [ "$1" = "--help" ]; then
    name=${prog##*/}
    "$prog" --help | sed -e "s/^       \($name \)/  or:  \1/" \
        -e "/^KivoTerm's own commands:\$/,/^\$/s/^  \([^ ]\{8\}\) \([^ ]\)/  \1  \2/"
else
    exec "$prog" "$@"
fi
