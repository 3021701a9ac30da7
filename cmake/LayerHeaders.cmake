# SPDX-License-Identifier: GPL-3.0-or-later
# clipstow_layer_headers(target [BASE folder]): the headers among the target's sources become
# includable by the target and by whatever links it, and by nothing else, under their path below
# BASE (the project root unless given): "graphics/TBitmap.h". Each library gets an include root
# of its own in the build tree holding links to just its headers, so a layer that includes a
# header of a layer it does not link fails to compile, rather than building on a dependency that
# nobody declared. Call it after the last target_sources of the target.
function(clipstow_layer_headers target)
    cmake_parse_arguments(H "" "BASE" "" ${ARGN})
    if(NOT H_BASE)
        set(H_BASE ${PROJECT_SOURCE_DIR})
    endif()
    set(root ${PROJECT_BINARY_DIR}/layer-headers/${target})
    # Made afresh on every configure, so a removed or renamed header does not linger.
    file(REMOVE_RECURSE ${root})
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.h$")
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
        file(RELATIVE_PATH name ${H_BASE} ${source})
        if(name MATCHES "^\\.\\./")
            message(FATAL_ERROR "${target}: header ${source} lies outside ${H_BASE}")
        endif()
        get_filename_component(folder ${root}/${name} DIRECTORY)
        file(MAKE_DIRECTORY ${folder})
        file(CREATE_LINK ${source} ${root}/${name} SYMBOLIC)
    endforeach()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${root})
    else()
        target_include_directories(${target} PUBLIC ${root})
    endif()
endfunction()
