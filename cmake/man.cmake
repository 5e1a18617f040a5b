# Manual pages made from each program's --help and --version by help2man, into <build>/man,
# where scripts/install takes them from (share/man/man1). The release profile makes them for
# `make install`, the test profile for the install test.
find_program(KIVO_HELP2MAN help2man)
if(KIVO_HELP2MAN AND KIVO_PROFILE MATCHES "^(release|test)$")
    set(pages)
    foreach(entry
            "kivoterm|a terminal for people and the coding agents they run"
            "kivosh|an interactive POSIX shell with bash and ksh modes"
            "kivotool|a multi-call tool of KivoTerm's commands"
            "zerk|a scripting runtime with an event bus, an HTTP server and SVG")
        string(REPLACE "|" ";" parts "${entry}")
        list(GET parts 0 program)
        list(GET parts 1 what)
        if(NOT TARGET ${program})
            continue()
        endif()
        set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
        add_custom_command(OUTPUT ${page}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
            COMMAND ${CMAKE_COMMAND} -E env DISPLAY= WAYLAND_DISPLAY=
                    ${KIVO_HELP2MAN} --no-info --name=${what} --output=${page}
                    $<TARGET_FILE:${program}>
            DEPENDS ${program}
            COMMENT "Manual page of ${program}"
            VERBATIM)
        list(APPEND pages ${page})
    endforeach()
    add_custom_target(man_pages ALL DEPENDS ${pages})
endif()
