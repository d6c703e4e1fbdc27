# Runs Steinberg's validator on the bundle, with no display, and passes only
# when it exits 0 and reports "Result: N tests passed, 0 tests failed" with
# N > 0, and when every class reports vendor "CW", subcategories
# "Fx|Analyzer" (processor and controller), version 2.0.0 and the SDK version
# the module was compiled with.
# Usage: cmake -DVALIDATOR=<exe> -DBUNDLE=<dir.vst3> -DSDK_VERSION=<text>
#              [-DPRELOAD=<sanitizer runtime>] -P RunValidator.cmake
cmake_minimum_required(VERSION 3.22)

if(NOT EXISTS "${VALIDATOR}")
    message(FATAL_ERROR "validator not found at '${VALIDATOR}' (run tools/setup, or set MORVANIX_VALIDATOR)")
endif()

file(REAL_PATH "${BUNDLE}" bundle)

if(NOT IS_DIRECTORY "${bundle}")
    message(FATAL_ERROR "bundle '${BUNDLE}' is not built")
endif()

set(preload_env "")
if(PRELOAD)
    set(preload_env "LD_PRELOAD=${PRELOAD}" "ASAN_OPTIONS=detect_leaks=0")
endif()

execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY ${preload_env} "${VALIDATOR}" -e "${bundle}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)

string(REGEX MATCH "Result: ([0-9]+) tests passed, ([0-9]+) tests failed" summary "${output}")
set(passed "${CMAKE_MATCH_1}")
set(failed "${CMAKE_MATCH_2}")

if(NOT status EQUAL 0 OR summary STREQUAL "" OR NOT failed EQUAL 0 OR passed EQUAL 0)
    # The full log runs to thousands of lines: show the failures and the end.
    string(REGEX MATCHALL "[^\n]*(FAILED|Failed|ERROR|Error)[^\n]*" failures "${output}")
    list(JOIN failures "\n" failures)
    string(LENGTH "${output}" length)
    math(EXPR tail_start "${length} - 3000")
    if(tail_start LESS 0)
        set(tail_start 0)
    endif()
    string(SUBSTRING "${output}" ${tail_start} -1 tail)
    message(FATAL_ERROR "validator failed (exit ${status}; '${summary}')\n"
                        "--- failures ---\n${failures}\n--- end of log ---\n${tail}")
endif()

foreach(expected "vendor = CW" "subCategories = Fx|Analyzer" "version = 2.0.0" "sdkVersion = ${SDK_VERSION}")
    string(FIND "${output}" "${expected}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the validator's class info lacks '${expected}'")
    endif()
endforeach()

string(REGEX MATCHALL "sdkVersion = [^\n]*" versions "${output}")
foreach(v IN LISTS versions)
    if(NOT v STREQUAL "sdkVersion = ${SDK_VERSION}")
        message(FATAL_ERROR "a class reports '${v}', not the compiled-in '${SDK_VERSION}'")
    endif()
endforeach()

message(STATUS "${summary}; ${SDK_VERSION}")
