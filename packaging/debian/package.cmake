# The Debian package, made by CPack from the install rules (`make package`,
# which configures a build folder of its own with TALLYQUILL_PACKAGE and the
# prefix /usr). dpkg-shlibdeps finds the libraries the binaries link; what
# they load at run time (the QML modules) is named here. Desktop, MIME and
# icon caches are refreshed by the triggers of desktop-file-utils and
# hicolor-icon-theme, so the package has no maintainer scripts.
set(TALLYQUILL_PACKAGE_MAINTAINER "The Tallyquill developers <maintainers@tallyquill.app>"
    CACHE STRING "Maintainer field of the Debian package")

# Debian's documents: the copyright file and the changelog, compressed
# without a time stamp.
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
set(TALLYQUILL_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${TALLYQUILL_CHANGELOG}
                   COMMAND gzip -9nc ${CMAKE_CURRENT_BINARY_DIR}/changelog > ${TALLYQUILL_CHANGELOG}
                   DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog VERBATIM)
add_custom_target(tallyquill_changelog ALL DEPENDS ${TALLYQUILL_CHANGELOG})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${TALLYQUILL_CHANGELOG} DESTINATION share/doc/tallyquill)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tallyquill)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TALLYQUILL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TALLYQUILL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "prompt cost meter for Codex and Claude Code
Tallyquill reads the local logs of two AI coding assistants, Codex and
Claude Code, and shows for every prompt the tokens it used and what it
would have cost at the public API rates: in the system tray, one day at a
time, and in the terminal (the tallyquill command). Transcripts never leave
the machine.")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# The install rules run with DESTDIR, so that the prefix they see (and write
# into the desktop entry) is /usr and not CPack's staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Stripped, without a -dbgsym package: CPack 3.25 writes that one's md5sums
# with the staging folder's absolute paths.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded by the QML engine, so no linker dependency names them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtqml-workerscript")
# zstd reads compressed Codex logs; xdg-open (or gio) opens links and the sign-in.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zstd, xdg-utils | libglib2.0-bin")

include(CPack)
