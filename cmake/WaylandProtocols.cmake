# SPDX-License-Identifier: GPL-3.0-or-later
# wayland_protocol_sources(OUT xml): generates, at build time, the interface code and the client
# and server headers of one protocol description; OUT receives the generated files.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET GLOBAL wayland-client)
pkg_check_modules(WAYLAND_SERVER REQUIRED IMPORTED_TARGET GLOBAL wayland-server)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)

function(wayland_protocol_sources out xml)
    get_filename_component(base ${xml} NAME_WE)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/protocols)
    set(code ${dir}/${base}-protocol.c)
    set(client ${dir}/${base}-client-protocol.h)
    set(server ${dir}/${base}-server-protocol.h)
    add_custom_command(OUTPUT ${code} ${client} ${server}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code}
        COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${client}
        COMMAND ${WAYLAND_SCANNER} server-header ${xml} ${server}
        DEPENDS ${xml}
        VERBATIM)
    set(${out} ${code} ${client} ${server} PARENT_SCOPE)
endfunction()
