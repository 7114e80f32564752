# Run by `cmake --install` (and CPack): installs the desktop entry
# TQ_DESKTOP_ENTRY as <prefix>/share/applications/tallyquill.desktop with
# Exec naming <prefix>/bin/tallyquill, the prefix being the one of this
# install, and records it in the install manifest.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(binary "${prefix}/bin/tallyquill")

# The Exec value's quoting: an argument with a reserved character goes in
# double quotes with ", `, $ and \ escaped, then the string escaping of
# values doubles every backslash, and field codes make "%" "%%". A plain
# path is written as it is: Debian 12's xdg-open does not remove quotes.
string(REPLACE "%" "%%" argument "${binary}")
if(NOT argument MATCHES "^[A-Za-z0-9_./+,:@=%-]+$")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" argument "${argument}")
  set(argument "\"${argument}\"")
  string(REPLACE "\\" "\\\\" argument "${argument}")
endif()

file(READ "${TQ_DESKTOP_ENTRY}" entry)
string(REGEX REPLACE "\nExec=tallyquill( |\n)" "\nExec=${argument}\\1" entry "${entry}")
if(NOT entry MATCHES "\nExec=")
  message(FATAL_ERROR "${TQ_DESKTOP_ENTRY} has no Exec line")
endif()

set(destination "$ENV{DESTDIR}${prefix}/share/applications/tallyquill.desktop")
message(STATUS "Installing: ${destination}")
file(WRITE "${destination}" "${entry}")
file(CHMOD "${destination}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${destination}")
