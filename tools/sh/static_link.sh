#!/bin/sh
# Runs the link command it is given with each shared library the build names by its path
# (/usr/lib/.../libX.so) replaced by the static one beside it (libX.a), for the kivosh that
# carries every library inside it (see tools/sh/program/CMakeLists.txt).
#
# The linker notes that the C library's account and host lookups (getpwnam_r, getaddrinfo, ...)
# need its shared libraries at run time when linked statically. For kivosh that is expected:
# tools/sh/static_libc.cpp wraps every one of them so none loads a library. Those notes (and
# the "in function" line naming where each is called) are replaced by one line saying so;
# every other message of the linker passes as it is, and its exit status is the link's.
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
status=$(mktemp) || exit 1
{
    "$@" 2>&1 1>&3 3>&-
    echo $? > "$status"
} 3>&1 | awk '
    /warning: Using .(getpwnam_r|getpwuid_r|getpwuid|getgrnam_r|getgrgid_r|getaddrinfo|gethostbyname). in statically linked applications requires at runtime the shared libraries/ {
        held = ""; noted = 1; next
    }
    /: in function / { if (held != "") print held; held = $0; next }
    { if (held != "") print held; held = ""; print }
    END {
        if (held != "") print held
        if (noted) print "kivosh: the C library'"'"'s account and host lookups are wrapped (tools/sh/static_libc.cpp): the linker'"'"'s notes that they need its shared libraries are expected"
    }' >&2
code=$(cat "$status")
rm -f "$status"
exit "${code:-1}"
