# Shared compile settings and helpers for every component.

add_library(corvane_warnings INTERFACE)
target_compile_options(corvane_warnings INTERFACE -Wall -Wextra)

# lld links the test binaries, with their debug information, in a fraction of ld.bfd's time.
add_link_options(-fuse-ld=lld)

# The sanitizer and fuzz trees keep line tables only: their reports name files and lines, and
# full debug information roughly doubles the instrumented compile. The sanitizer tree is optimised
# as AddressSanitizer advises (-O1): -O2 more than doubles its compile for little run time.
if(CORVANE_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -O1 -g1)
    add_link_options(-fsanitize=address,undefined)
endif()

# Debian's hardening flags (dpkg-buildflags with hardening=+all). The format checks hold in every
# tree; the rest is for every binary of the plain tree, which the package is made from: the greeter
# holds passwords and PINs, and the engine loads into any process that uses OpenSSL. The sanitizer
# and fuzz trees check memory with their own instrumentation and ship nothing.
add_compile_options(-Wformat -Werror=format-security)
if(NOT CORVANE_SANITIZE AND NOT CORVANE_FUZZ)
    include(CheckPIESupported)
    check_pie_supported()
    add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection)
    # FORTIFY works only on optimised code (glibc warns without it).
    add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
    add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()

# Test code (the tests and the rigs they run on) is compiled for a quick build: its speed is that of
# the libraries it calls, which keep their own flags, and line tables name the failing lines. -O1
# keeps FORTIFY's checks working in the plain tree; under the sanitizers test code is not optimised,
# which halves its instrumented compile.
if(CORVANE_SANITIZE)
    set(CORVANE_TEST_CODE_OPTIONS -O0 -g1)
else()
    set(CORVANE_TEST_CODE_OPTIONS -O1 -g1)
endif()

# corvane_test_code(target...)
# Gives a test rig's target the compile options of test code.
function(corvane_test_code)
    foreach(target ${ARGN})
        target_compile_options(${target} PRIVATE ${CORVANE_TEST_CODE_OPTIONS})
    endforeach()
endfunction()

# corvane_add_test_headers()
# GoogleTest's headers, compiled once for every test binary (corvane_add_test reuses them). A
# precompiled header serves only compiles of its own flags: the header and every test are built
# with -fPIC (the tests that link Qt need it), -pthread (Qt and Boost's threads bring it, and it
# defines _REENTRANT) and the options of test code (the optimisation level defines macros).
set(CORVANE_TEST_OPTIONS -fPIC -pthread ${CORVANE_TEST_CODE_OPTIONS})
function(corvane_add_test_headers)
    set(source ${CMAKE_BINARY_DIR}/corvane_test_headers.cpp)
    file(WRITE ${source} "// Carries the tests' precompiled headers.\n")
    add_library(corvane_test_headers OBJECT ${source})
    target_link_libraries(corvane_test_headers PRIVATE GTest::gtest corvane_warnings)
    target_compile_options(corvane_test_headers PRIVATE ${CORVANE_TEST_OPTIONS})
    target_precompile_headers(corvane_test_headers PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# Every test is stopped near its real length, so that a hang costs seconds of CI, not its budget.
# Time-outs are given as the plain tree on a loaded two-core machine needs them (a few times the
# measured length); the sanitizer tree runs the same code several times slower.
set(CORVANE_TEST_TIMEOUT 20)
if(CORVANE_SANITIZE)
    set(CORVANE_TEST_TIMEOUT_SCALE 3)
else()
    set(CORVANE_TEST_TIMEOUT_SCALE 1)
endif()

# corvane_test_timeout(TESTS name... SECONDS seconds)
# Sets the time-out of tests added with add_test, scaled for the tree.
function(corvane_test_timeout)
    cmake_parse_arguments(ARG "" "SECONDS" "TESTS" ${ARGN})
    math(EXPR seconds "${ARG_SECONDS} * ${CORVANE_TEST_TIMEOUT_SCALE}")
    set_tests_properties(${ARG_TESTS} PROPERTIES TIMEOUT ${seconds})
endfunction()

# The environment of every unit test is its own, not that of the desktop it is started from (the
# suite also runs as root from a person's terminal): no display, no session or system bus, an
# empty home, the C locale, no SoftHSM2 or OpenSSL configuration, no desktop or Qt theme settings,
# and DejaVu as the only system fonts (a person's fonts change what the faces measure). A test
# that needs one of these makes its own. The end-to-end and package tests run the system's own
# programs and keep the environment they are given.
set(CORVANE_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
file(MAKE_DIRECTORY ${CORVANE_TEST_HOME})
configure_file(${CMAKE_SOURCE_DIR}/tests/support/test-fonts.conf.in ${CMAKE_BINARY_DIR}/test-fonts.conf @ONLY)
set(CORVANE_UNIT_TEST_ENVIRONMENT
    HOME=set:${CORVANE_TEST_HOME}
    FONTCONFIG_FILE=set:${CMAKE_BINARY_DIR}/test-fonts.conf
    DBUS_SYSTEM_BUS_ADDRESS=set:unix:path=${CMAKE_BINARY_DIR}/no-system-bus
    DBUS_SESSION_BUS_ADDRESS=set:unix:path=${CMAKE_BINARY_DIR}/no-session-bus
    LANG=set:C.UTF-8)
foreach(variable
        LANGUAGE LC_ALL LC_CTYPE LC_NUMERIC LC_TIME LC_COLLATE LC_MONETARY LC_MESSAGES LC_PAPER LC_NAME LC_ADDRESS
        LC_TELEPHONE LC_MEASUREMENT LC_IDENTIFICATION LOCPATH
        DISPLAY XAUTHORITY WAYLAND_DISPLAY XDG_RUNTIME_DIR XDG_SEAT XDG_SESSION_ID XDG_SESSION_TYPE XDG_SESSION_CLASS
        XDG_CURRENT_DESKTOP XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_DIRS XDG_DATA_DIRS
        DESKTOP_SESSION GNOME_DESKTOP_SESSION_ID KDE_FULL_SESSION
        QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR
        QT_FONT_DPI QT_IM_MODULE XMODIFIERS SOFTHSM2_CONF OPENSSL_CONF OPENSSL_ENGINES OPENSSL_MODULES)
    list(APPEND CORVANE_UNIT_TEST_ENVIRONMENT ${variable}=unset:)
endforeach()

# corvane_unit_test_environment(target)
# Gives the cases of a GoogleTest binary the unit tests' environment once CTest has listed them
# (gtest_discover_tests would split the list of changes into separate properties).
function(corvane_unit_test_environment target)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake)
    file(WRITE ${script} "set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT_MODIFICATION \"${CORVANE_UNIT_TEST_ENVIRONMENT}\")\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# corvane_add_test(NAME name SOURCES ... LIBS ... [TIMEOUT seconds] [PROPERTIES ...])
# Builds one GoogleTest binary and registers every case with CTest, one process per case. TIMEOUT
# is the longest a case of the binary may take (CORVANE_TEST_TIMEOUT unless given).
function(corvane_add_test)
    cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "SOURCES;LIBS;PROPERTIES" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT ${CORVANE_TEST_TIMEOUT})
    endif()
    math(EXPR timeout "${ARG_TIMEOUT} * ${CORVANE_TEST_TIMEOUT_SCALE}")
    if(CORVANE_FUZZ)
        return()
    endif()
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    if(CORVANE_SANITIZE)
        target_sources(${ARG_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/src/LeakSuppressions.cpp)
    endif()
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} corvane_test_support GTest::gtest GTest::gtest_main
                          corvane_warnings)
    target_compile_options(${ARG_NAME} PRIVATE ${CORVANE_TEST_OPTIONS})
    target_precompile_headers(${ARG_NAME} REUSE_FROM corvane_test_headers)
    gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout} ${ARG_PROPERTIES})
    if(NOT ARG_PROPERTIES MATCHES "end-to-end|package")
        corvane_unit_test_environment(${ARG_NAME})
    endif()
endfunction()

# Fuzz targets build only in the clang fuzzing configuration (CORVANE_FUZZ), where every
# library is instrumented for coverage; each target becomes a bounded CTest run labelled "fuzz".
option(CORVANE_FUZZ "Build the libFuzzer targets (clang only)" OFF)
set(CORVANE_FUZZ_SECONDS 20 CACHE STRING "Time each fuzz target runs under CTest")
if(CORVANE_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g1)
    add_link_options(-fsanitize=address,undefined)
    add_custom_target(corvane_fuzzers)
endif()

# corvane_add_fuzzer(NAME name SOURCES ... LIBS ... [CORPUS dir])
function(corvane_add_fuzzer)
    cmake_parse_arguments(ARG "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
    if(NOT CORVANE_FUZZ)
        return()
    endif()
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS})
    target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
    add_dependencies(corvane_fuzzers ${ARG_NAME})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}-corpus)
    set(seed_dirs "")
    if(ARG_CORPUS)
        set(seed_dirs ${ARG_CORPUS})
    endif()
    add_test(NAME ${ARG_NAME}
             COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                     ${CMAKE_SOURCE_DIR}/scripts/run-fuzzer $<TARGET_FILE:${ARG_NAME}> ${CORVANE_FUZZ_SECONDS} ${work} ${seed_dirs})
    # libFuzzer counts its time from the start, the seed replay included; a minute more covers a
    # slow replay and the exit.
    math(EXPR timeout "${CORVANE_FUZZ_SECONDS} + 60")
    set_tests_properties(${ARG_NAME} PROPERTIES LABELS fuzz TIMEOUT ${timeout})
endfunction()
