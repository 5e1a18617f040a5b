#!/bin/sh
# Runs the link command it is given with each shared library the build names by its path
# (/usr/lib/.../libX.so) replaced by the static one beside it (libX.a), for the kivosh that
# carries every library inside it (see tools/sh/program/CMakeLists.txt).
n=$#
while [ "$n" -gt 0 ]; do
    a=$1
    shift
    case $a in
    /*.so)
        if [ -f "${a%.so}.a" ]; then a=${a%.so}.a; fi
        ;;
    esac
    set -- "$@" "$a"
    n=$((n - 1))
done
exec "$@"
