# SPDX-License-Identifier: GPL-3.0-or-later
# `cpack -G DEB` in the build folder makes clipstow_<version>_<arch>.deb from the install rules.
# Configure with -DCMAKE_INSTALL_PREFIX=/usr for it; tools/run-package-checks.sh shows the rest.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME clipstow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${CLIPSTOW_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${CLIPSTOW_HOMEPAGE}")
# The synopsis line comes from the summary above; this is the long description under it.
set(CPACK_PACKAGE_DESCRIPTION "While Clipstow runs it watches the clipboard: every image copied anywhere on
the desktop is kept in a list in memory and shown in a small window, from
bitmaps and pictures to image files copied in a file manager, in about forty
formats. Step through them, turn or shrink them, copy them back, see them as
thumbnails, and save one or all as BMP, JPEG or PNG files.

On GNOME it sees copies made while its window is in the background through
its GNOME Shell extension, installed here in the form for GNOME
${GNOME_EXTENSION_FORM_SHELLS}; to use it, run
gnome-extensions enable ${CLIPSTOW_EXTENSION_UUID}
and log in again.")
# The libraries the program links, as dpkg-shlibdeps finds them, not a list kept by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's Wayland platform plugin is loaded, not linked: without it a Wayland session that has no
# XWayland could show no window.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland")
set(CPACK_STRIP_FILES ON)
# Modes as the files have them, not as the umask of whoever builds.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
