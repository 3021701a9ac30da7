# SPDX-License-Identifier: GPL-3.0-or-later
# Every unit test program, so that a build can make just those (the sanitizer pass does).
if(NOT TARGET unit_tests)
    add_custom_target(unit_tests)
endif()

# The window reads copied and dropped files through its reader, which it looks for beside the
# program: a test or benchmark that runs the window gets a link to it.
function(clipstow_file_reader_beside name)
    add_dependencies(${name} clipstow-file-reader)
    add_custom_command(TARGET ${name} POST_BUILD COMMAND ${CMAKE_COMMAND} -E create_symlink
        $<TARGET_FILE:clipstow-file-reader> $<TARGET_FILE_DIR:${name}>/clipstow-file-reader)
endfunction()

# clipstow_test(name LABEL unit|widget|e2e [MAIN file] SOURCES ... LIBS ...)
# MAIN replaces the main that an end-to-end test starts its X server in.
function(clipstow_test name)
    cmake_parse_arguments(T "" "LABEL;MAIN" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest project_warnings)
    if(T_LABEL STREQUAL "unit")
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
        add_dependencies(unit_tests ${name})
    elseif(T_LABEL STREQUAL "e2e")
        if(NOT T_MAIN)
            set(T_MAIN ${CMAKE_SOURCE_DIR}/tests/support/xvfb_main.cpp)
        endif()
        target_sources(${name} PRIVATE ${T_MAIN} ${CMAKE_SOURCE_DIR}/tests/support/XServer.cpp)
        target_link_libraries(${name} PRIVATE Qt6::Widgets Qt6::Test xcb)
    else()
        target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/qt_main.cpp)
        target_link_libraries(${name} PRIVATE Qt6::Widgets Qt6::Test)
    endif()
    if("appcore" IN_LIST T_LIBS)
        clipstow_file_reader_beside(${name})
    endif()
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(${name} PRIVATE
        FIXTURE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures"
        TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
        BUILD_DIR="${CMAKE_BINARY_DIR}"
        SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    # One variable per property: gtest_discover_tests splits a list of them into separate
    # properties, so a second ENVIRONMENT entry would be lost.
    set(properties LABELS ${T_LABEL} ENVIRONMENT_MODIFICATION
        "LSAN_OPTIONS=set:suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp")
    if(T_LABEL STREQUAL "widget")
        list(APPEND properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
    gtest_discover_tests(${name}
        PROPERTIES ${properties}
        DISCOVERY_TIMEOUT 60)
endfunction()
