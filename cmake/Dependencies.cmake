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
    # cache's marker must name each of them with the hash of its text, as
    # tools/deps/sources.sh writes it, so a cache made before a patch changed
    # is not built against. Re-checked whenever a patch changes.
    set(_patch_dir "${PROJECT_SOURCE_DIR}/tools/deps/patches/juce")
    set(_marker_file "${MORVANIX_DEPS_DIR}/juce/.morvanix-ok")
    set(_patch_hashes "")
    file(STRINGS "${_patch_dir}/series" _series REGEX "^[^#]")
    foreach(_patch IN LISTS _series)
        file(SHA256 "${_patch_dir}/${_patch}" _hash)
        string(APPEND _patch_hashes "${_hash}  ${_patch}\n")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_patch_dir}/${_patch}")
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_patch_dir}/series" "${_marker_file}")
    set(_marker "")
    if(EXISTS "${_marker_file}")
        file(READ "${_marker_file}" _marker)
    endif()
    string(FIND "${_marker}" "${_patch_hashes}" _found)
    if(_patch_hashes STREQUAL "" OR _found EQUAL -1)
        message(FATAL_ERROR "JUCE in ${MORVANIX_DEPS_DIR}/juce lacks the project's current patches: run tools/setup")
    endif()
    add_subdirectory("${MORVANIX_DEPS_DIR}/juce" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
    find_package(benchmark REQUIRED)
endif()
