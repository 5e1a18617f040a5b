# Manual pages made from each program's --help by help2man, into <build>/man, where
# scripts/install takes them from (share/man/man1); zerk writes its own (zerk --man). help2man
# is given the program's name and the version (the last word of --version's first line) instead
# of reading --version, so that the rest of it (the web address again, the build's tag) stays
# out of the page. The release profile makes them for `make install`, the test profile for the
# install test.
find_program(KIVO_HELP2MAN help2man)
if(KIVO_HELP2MAN AND KIVO_PROFILE MATCHES "^(release|test)$")
    set(pages)
    foreach(entry
            "kivoterm|a terminal for people and the coding agents they run"
            "kivosh|an interactive POSIX shell with bash and ksh modes"
            "kivotool|a multi-call tool of KivoTerm's commands"
            "zerk|")
        string(REPLACE "|" ";" parts "${entry}")
        list(GET parts 0 program)
        list(GET parts 1 what)
        if(NOT TARGET ${program})
            continue()
        endif()
        set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
        if(program STREQUAL "zerk")
            add_custom_command(OUTPUT ${page}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                COMMAND sh -c "\"$1\" --man > \"$2\"" sh $<TARGET_FILE:${program}> ${page}
                DEPENDS ${program}
                COMMENT "Manual page of ${program}"
                VERBATIM)
        else()
            add_custom_command(OUTPUT ${page}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                COMMAND ${CMAKE_COMMAND} -E env DISPLAY= WAYLAND_DISPLAY=
                        sh -c "v=$(\"$1\" --version | head -n 1 | sed 's/  .*//') && \"$2\" --no-info \"--name=$3\" \"--version-string=\${1##*/} (KivoTerm) \${v##* }\" \"--output=$4\" \"--help-option=$1 --help\" \"$5\""
                        sh $<TARGET_FILE:${program}> ${KIVO_HELP2MAN} ${what} ${page}
                        ${CMAKE_SOURCE_DIR}/cmake/help2man-usage.sh
                DEPENDS ${program}
                COMMENT "Manual page of ${program}"
                VERBATIM)
        endif()
        list(APPEND pages ${page})
    endforeach()
    add_custom_target(man_pages ALL DEPENDS ${pages})
endif()
