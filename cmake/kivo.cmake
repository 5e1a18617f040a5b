# Build settings and the helpers every component folder uses:
#   kivo_library(name SOURCES ... [DEPS ...])   one static library per folder
#   kivo_program(name SOURCES ... [DEPS ...])   a program in bin/
#   kivo_test(name SOURCES ... [DEPS ...] [ENV ...])  a GoogleTest binary registered with ctest
#   kivo_bench(name SOURCES ... [DEPS ...])     a benchmark, built in the bench profile only
#   kivo_fuzz(name SOURCES ... [DEPS ...] [CORPUS dir])
#       a libFuzzer target in the fuzz profile; in the test profile a replay of its seed corpus
#       (default <folder>/test/fuzz/<name>/) registered as a test

set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

find_program(KIVO_CCACHE ccache)
if(KIVO_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER ${KIVO_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${KIVO_CCACHE})
endif()

set(KIVO_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
    -Werror=return-type)
# The release and test profiles build without a warning, and keep so: there a warning stops the
# build, so each is looked at when it is made (a fault mended, or the code made clear; a known
# false positive of the compiler silenced where it is, with why) instead of joining a pile no one
# reads. The profiles of other compilers or sanitizers (fuzz, threads) and the benchmarks warn
# only. The linker's messages are not warnings of ours: the notes of the statically linked
# kivosh are expected and said once (tools/sh/static_link.sh).
if(KIVO_PROFILE MATCHES "^(release|test)$")
    list(APPEND KIVO_WARNINGS -Werror)
endif()
# The undefined-behaviour sanitizer's pointer checks are left out: AddressSanitizer already
# reports a null or wild pointer's use and what object-size finds, and the code has no class
# hierarchies for vptr to check. Together they cost a third of a sanitized compile; the
# arithmetic, shift, bounds, alignment and value checks stay.
set(KIVO_SANITIZERS -fsanitize=address,undefined
    -fno-sanitize=object-size,vptr,null,nonnull-attribute,returns-nonnull-attribute,pointer-overflow
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

# The optimised profiles put each function in a section of its own, so a program's linker script
# can place the functions its start runs in one block of the text (see src/app/program/CMakeLists.txt):
# a start then maps a few text windows instead of one per function it calls.
if(KIVO_PROFILE STREQUAL "release")
    set(KIVO_FLAGS -O2 -g -ffunction-sections)
elseif(KIVO_PROFILE STREQUAL "test")
    # -g1 (line tables, function and inlined-call names) is what sanitizer backtraces and a
    # debugger's stack need; full -g tracks variable locations, a third of an -O1 compile.
    # -Og rather than -O1: with the sanitizers a library source compiles in three quarters of
    # the time (the build of the whole profile in 85%) and the tests run as fast (measured:
    # within 2% over the compute-heavy tests: codecs, pictures, regex, compression).
    set(KIVO_FLAGS -Og -g1 ${KIVO_SANITIZERS})
    set(KIVO_LINK_FLAGS ${KIVO_SANITIZERS})
    add_compile_definitions(KIVO_TEST_BUILD=1)
elseif(KIVO_PROFILE STREQUAL "threads")
    # The tests again, under ThreadSanitizer, for the code that shares memory between threads.
    set(KIVO_FLAGS -O1 -g1 -fsanitize=thread -fno-omit-frame-pointer)
    set(KIVO_LINK_FLAGS -fsanitize=thread)
    add_compile_definitions(KIVO_TEST_BUILD=1)
elseif(KIVO_PROFILE STREQUAL "bench")
    set(KIVO_FLAGS -O2 -g -DNDEBUG -ffunction-sections)
elseif(KIVO_PROFILE STREQUAL "fuzz")
    set(KIVO_FLAGS -O1 -g ${KIVO_SANITIZERS} -fsanitize=fuzzer-no-link)
    set(KIVO_LINK_FLAGS ${KIVO_SANITIZERS})
    add_compile_definitions(KIVO_FUZZ_BUILD=1)
else()
    message(FATAL_ERROR "KIVO_PROFILE must be release, test, threads, bench or fuzz")
endif()
# The test profiles link some eighty sanitized programs; lld links them faster than ld.
if(KIVO_PROFILE MATCHES "^(test|threads)$")
    find_program(KIVO_LLD ld.lld)
    if(KIVO_LLD)
        list(APPEND KIVO_LINK_FLAGS -fuse-ld=lld)
    endif()
endif()
# -pipe: the assembler reads the compiler's output as it comes, not from a temporary file.
add_compile_options(-pipe ${KIVO_FLAGS} ${KIVO_WARNINGS})
add_link_options(${KIVO_LINK_FLAGS})
include_directories(${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(KIVO_TEST_DIR ${CMAKE_BINARY_DIR}/tests)
set(KIVO_BENCH_DIR ${CMAKE_BINARY_DIR}/benches)
set(KIVO_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzzers)

# Tests build in the test profile and again, unchanged, under ThreadSanitizer.
if(KIVO_PROFILE MATCHES "^(test|threads)$")
    set(KIVO_TESTS ON)
    enable_testing()
    find_package(GTest REQUIRED)
endif()
if(KIVO_PROFILE STREQUAL "bench")
    find_package(benchmark REQUIRED)
endif()

# A third of a sanitized library source's compile is parsing the standard headers. In the test
# profiles one header of the common ones is precompiled once and loaded by every library built
# with the plain flags. (Headers add no code: what a program links is unchanged.)
if(KIVO_TESTS)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/kivo_lib_pch.cpp CONTENT "")
    add_library(kivo_lib_pch OBJECT ${CMAKE_BINARY_DIR}/generated/kivo_lib_pch.cpp)
    target_precompile_headers(kivo_lib_pch PRIVATE
        <algorithm> <atomic> <cerrno> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <map>
        <memory> <mutex> <span> <string> <string_view> <thread> <unordered_map> <vector>
        <fcntl.h> <sys/stat.h> <unistd.h>)
    if(KIVO_CCACHE)
        set_target_properties(kivo_lib_pch PROPERTIES CXX_COMPILER_LAUNCHER
            "env;CCACHE_SLOPPINESS=pch_defines,time_macros;${KIVO_CCACHE}")
    endif()
endif()

# A library with flags of its own (NO_SHARED_PCH) parses its headers itself.
function(kivo_library name)
    cmake_parse_arguments(A "NO_SHARED_PCH" "" "SOURCES;DEPS" ${ARGN})
    add_library(${name} STATIC ${A_SOURCES})
    target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
    if(KIVO_TESTS AND NOT A_NO_SHARED_PCH)
        target_precompile_headers(${name} REUSE_FROM kivo_lib_pch)
        if(KIVO_CCACHE)
            set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER
                "env;CCACHE_SLOPPINESS=pch_defines,time_macros;${KIVO_CCACHE}")
        endif()
    endif()
endfunction()

function(kivo_program name)
    cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
    if(KIVO_PROFILE STREQUAL "fuzz")
        return()
    endif()
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_DEPS} Threads::Threads)
    # A release program ships without its debug information (nine tenths of its size): that
    # goes to NAME.debug beside it, found by gdb through the program's debug link or build id.
    # The symbol table stays, so stacks still name their functions.
    if(KIVO_PROFILE STREQUAL "release")
        add_custom_command(TARGET ${name} POST_BUILD
            COMMAND ${CMAKE_OBJCOPY} --only-keep-debug --compress-debug-sections=zlib
                    $<TARGET_FILE:${name}> $<TARGET_FILE:${name}>.debug
            COMMAND ${CMAKE_OBJCOPY} --strip-debug
                    --add-gnu-debuglink=$<TARGET_FILE:${name}>.debug $<TARGET_FILE:${name}>
            VERBATIM)
    endif()
endfunction()

# What every test source is compiled with; the shared precompiled header below must match it.
function(kivo_test_compile_settings target)
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock kivo_test_main
        Threads::Threads)
    target_compile_definitions(${target} PRIVATE
        KIVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KIVO_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    # Test sources are mostly assertion macros: -O0 compiles them in about half the time, and
    # the sanitizers still check them. A test source with heavy reference computations can ask
    # for -O1 with set_source_files_properties (and SKIP_PRECOMPILE_HEADERS, as the shared
    # header is built for -O0).
    target_compile_options(${target} PRIVATE -O0)
    # The alignment checks double the compile of a test source (every string temporary of a
    # table of cases is checked at -O0), and a test's own pointers are not what it tests: the
    # code under test keeps them.
    if(KIVO_PROFILE STREQUAL "test")
        target_compile_options(${target} PRIVATE -fno-sanitize=alignment)
    endif()
    # ccache reuses compiles that load a precompiled header only when told to.
    if(KIVO_CCACHE)
        set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
            "env;CCACHE_SLOPPINESS=pch_defines,time_macros;${KIVO_CCACHE}")
    endif()
endfunction()

# Half of a test source's compile is parsing GoogleTest and the standard headers it pulls in.
# One precompiled header, built once and loaded by every test target, saves most of that. (A
# header precompiled per target cost as much as it saved: each one is a full parse.)
if(KIVO_TESTS)
    # GoogleTest's main with a recap of the failed checks at the end (a static library: a test
    # with a main of its own keeps it).
    add_library(kivo_test_main STATIC ${CMAKE_SOURCE_DIR}/test/support/gtest_main.cpp)
    target_link_libraries(kivo_test_main PRIVATE GTest::gtest)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/kivo_test_pch.cpp CONTENT "")
    add_library(kivo_test_pch OBJECT ${CMAKE_BINARY_DIR}/generated/kivo_test_pch.cpp)
    kivo_test_compile_settings(kivo_test_pch)
    target_precompile_headers(kivo_test_pch PRIVATE <gtest/gtest.h>)
endif()

# The media tests' files, made by real encoders at test time (media/test/fixtures.py, from the
# recipes in media/*/test/fixtures.txt) into one folder of the build, before any test using them.
set(KIVO_MEDIA_FIXTURES ${CMAKE_BINARY_DIR}/media-fixtures)
if(KIVO_TESTS AND EXISTS ${CMAKE_SOURCE_DIR}/media/test/fixtures.py)
    add_test(NAME media_fixtures COMMAND /usr/bin/python3
        ${CMAKE_SOURCE_DIR}/media/test/fixtures.py ${KIVO_MEDIA_FIXTURES})
    set_tests_properties(media_fixtures PROPERTIES FIXTURES_SETUP media TIMEOUT 600)
    # Every build must test the same files: the fixtures made again into a folder of their own
    # come out byte for byte as the ones the tests read.
    add_test(NAME media_fixtures_repeatable COMMAND /usr/bin/python3
        ${CMAKE_SOURCE_DIR}/media/test/fixtures.py --same-as ${KIVO_MEDIA_FIXTURES}
        ${CMAKE_BINARY_DIR}/media-fixtures-again)
    set_tests_properties(media_fixtures_repeatable PROPERTIES FIXTURES_REQUIRED media TIMEOUT 900)
endif()

# Tests know where the sources (fixtures) and the built programs are.
# SHARDS n runs a large test binary as n tests, each taking every n-th case (GoogleTest's
# sharding), so ctest spreads one long binary over the cores.
# MEDIA_FIXTURES: the test reads the media fixtures (their folder is in KIVO_MEDIA_FIXTURES).
function(kivo_test name)
    cmake_parse_arguments(A "MEDIA_FIXTURES" "SHARDS" "SOURCES;DEPS;ENV" ${ARGN})
    if(NOT KIVO_TESTS)
        return()
    endif()
    add_executable(${name} ${A_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KIVO_TEST_DIR})
    target_link_libraries(${name} PRIVATE ${A_DEPS})
    kivo_test_compile_settings(${name})
    target_precompile_headers(${name} REUSE_FROM kivo_test_pch)
    set(tests ${name})
    if(A_SHARDS)
        set(tests)
        math(EXPR last "${A_SHARDS} - 1")
        foreach(i RANGE ${last})
            list(APPEND tests ${name}_${i})
        endforeach()
    endif()
    set(env "KIVO_TEST=1;KIVO_MEDIA_FIXTURES=${KIVO_MEDIA_FIXTURES};${A_ENV}")
    set(i 0)
    foreach(test IN LISTS tests)
        add_test(NAME ${test} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
        if(A_SHARDS)
            set_tests_properties(${test} PROPERTIES TIMEOUT 900 ENVIRONMENT
                "GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${i};${env}")
            math(EXPR i "${i} + 1")
        else()
            set_tests_properties(${test} PROPERTIES TIMEOUT 900 ENVIRONMENT "${env}")
        endif()
        if(A_MEDIA_FIXTURES)
            set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED media)
        endif()
    endforeach()
endfunction()

function(kivo_bench name)
    cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
    if(NOT KIVO_PROFILE STREQUAL "bench")
        return()
    endif()
    add_executable(${name} ${A_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KIVO_BENCH_DIR})
    target_link_libraries(${name} PRIVATE ${A_DEPS} Threads::Threads)
    target_compile_definitions(${name} PRIVATE
        KIVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KIVO_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
endfunction()

function(kivo_fuzz name)
    cmake_parse_arguments(A "" "CORPUS" "SOURCES;DEPS" ${ARGN})
    if(KIVO_PROFILE STREQUAL "fuzz")
        add_executable(${name} ${A_SOURCES})
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KIVO_FUZZ_DIR})
        target_link_libraries(${name} PRIVATE ${A_DEPS} Threads::Threads)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    elseif(KIVO_TESTS)
        # The same entry point, fed every file of the seed corpus once.
        add_executable(${name}_replay ${A_SOURCES} ${CMAKE_SOURCE_DIR}/test/support/fuzz_replay.cpp)
        set_target_properties(${name}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KIVO_TEST_DIR})
        target_link_libraries(${name}_replay PRIVATE ${A_DEPS} Threads::Threads)
        if(NOT A_CORPUS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/test/fuzz/${name})
            set(A_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/test/fuzz/${name})
        endif()
        add_test(NAME ${name}_replay COMMAND ${name}_replay ${A_CORPUS})
        set_tests_properties(${name}_replay PROPERTIES TIMEOUT 300)
    endif()
endfunction()
