# Locates what tools/setup fetched into the dependency cache (JUCE and the
# VST3 validator) and the Debian packages the build links.

if(DEFINED ENV{MORVANIX_DEPS_DIR} AND NOT "$ENV{MORVANIX_DEPS_DIR}" STREQUAL "")
    set(_deps_default "$ENV{MORVANIX_DEPS_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND IS_ABSOLUTE "$ENV{XDG_CACHE_HOME}")
    set(_deps_default "$ENV{XDG_CACHE_HOME}/morvanix")
else()
    set(_deps_default "$ENV{HOME}/.cache/morvanix")
endif()
set(MORVANIX_DEPS_DIR "${_deps_default}" CACHE PATH "Dependency cache filled by tools/setup")

set(MORVANIX_VALIDATOR "${MORVANIX_DEPS_DIR}/validator/bin/validator" CACHE FILEPATH
    "Steinberg's VST3 command-line validator")

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)

if(NOT MORVANIX_ENGINE_ONLY AND NOT MORVANIX_TSAN_ONLY)
    if(NOT EXISTS "${MORVANIX_DEPS_DIR}/juce/CMakeLists.txt")
        message(FATAL_ERROR "JUCE 8 sources are missing from ${MORVANIX_DEPS_DIR}/juce: run tools/setup first")
    endif()

    # The module ships our patches to the framework (tools/deps/patches): the
    # cache's marker must name each of them with the hash of its text, so a
    # cache made before a patch changed is not built against. The rule is
    # tools/deps/sources.sh's, which setup writes the marker with; it is
    # checked again whenever a patch or the marker changes.
    set(_sources_sh "${PROJECT_SOURCE_DIR}/tools/deps/sources.sh")
    file(GLOB _patches "${PROJECT_SOURCE_DIR}/tools/deps/patches/juce/*")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        "${_sources_sh}" ${_patches} "${MORVANIX_DEPS_DIR}/juce/.morvanix-ok")
    execute_process(
        COMMAND bash -c ". \"$0\" && morvanix_cache_current \"$1\" juce \"$juce_version\""
                "${_sources_sh}" "${MORVANIX_DEPS_DIR}/juce"
        RESULT_VARIABLE _juce_current)
    if(NOT _juce_current EQUAL 0)
        message(FATAL_ERROR "JUCE in ${MORVANIX_DEPS_DIR}/juce lacks the project's current patches: run tools/setup")
    endif()
    add_subdirectory("${MORVANIX_DEPS_DIR}/juce" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
    find_package(benchmark REQUIRED)
endif()
