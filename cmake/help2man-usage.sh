#!/bin/sh
# Runs a program for help2man: its --help with the usage forms that follow the first one on
# lines of their own ("Usage: p A" then "       p B"), which help2man would join into one
# paragraph, given as the "  or:  p B" lines it reads as further forms. The program's own --help
# keeps its layout; every other argument goes straight through.
prog=$1
shift
if [ "$1" = "--help" ]; then
    name=${prog##*/}
    "$prog" --help | sed "s/^       \($name \)/  or:  \1/"
else
    exec "$prog" "$@"
fi
