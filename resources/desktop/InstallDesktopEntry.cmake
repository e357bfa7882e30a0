# Run by `cmake --install`: writes the desktop entry for the prefix being
# installed to and installs it. Its Exec names the installed link by its full
# path, so that the menus start the program also where <prefix>/bin is not on
# the PATH (as ~/.local/bin is not until the next login); the path is known
# only now, since --prefix may differ from the configured one.
# In: QUORVEL_DESKTOP_ENTRY_IN, the template.

get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(program "${prefix}/bin/quorvel")

# A desktop entry's value is one line.
if(program MATCHES "[\r\n]")
  message(FATAL_ERROR "A desktop entry cannot name a path that holds a line break: ${prefix}")
endif()

# The rules of the desktop entry's Exec key: an argument with a reserved
# character is quoted whole; inside the quotes " ` $ and \ take a backslash,
# then the value's own escaping doubles every backslash; and % is doubled,
# since it starts a field code.
if(program MATCHES "^[A-Za-z0-9_./+,:=@-]+$")
  set(QUORVEL_EXEC "${program}")
else()
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${program}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  set(QUORVEL_EXEC "\"${quoted}\"")
endif()
string(REPLACE "%" "%%" QUORVEL_EXEC "${QUORVEL_EXEC}")

# Written straight into place: the build tree need not be writable now.
set(entry "$ENV{DESTDIR}${prefix}/share/applications/quorvel.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${QUORVEL_DESKTOP_ENTRY_IN}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
