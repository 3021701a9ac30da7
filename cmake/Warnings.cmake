# SPDX-License-Identifier: GPL-3.0-or-later
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
add_library(strict_warnings INTERFACE)
target_link_libraries(strict_warnings INTERFACE project_warnings)
target_compile_options(strict_warnings INTERFACE -Wconversion -Wsign-conversion -Wold-style-cast)
if(WITH_WERROR)
    target_compile_options(project_warnings INTERFACE -Werror)
endif()
