# SPDX-License-Identifier: GPL-3.0-or-later
# The plain C++ layers and their unit tests, without Qt or the image format libraries: what a
# cross build for another processor checks. GoogleTest is built from the sources libgtest-dev
# installs, since the packaged libraries are for the build machine only.
add_subdirectory(graphics)
add_subdirectory(imaging)
if(BUILD_TESTING)
    enable_testing()
    set(GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(${GOOGLETEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL)
    include(GoogleTest)
    include(cmake/ClipstowTest.cmake)
    add_subdirectory(tests/graphics)
    add_subdirectory(tests/imaging)
endif()
