# install-pages.cmake: run by `cmake --install` (and so by `make install`) for the
# pages that name installed files. Their sources name the places of an install
# under /usr/local; the installed copies name those of this install, whose
# prefix is known only now (cmake --install --prefix). The README and the
# tutorial link into the source tree (doc/, ../examples); installed, the pages
# and examples/ sit in one directory, and their links are made to point there.
#
# Set by the caller: KLYVE_SOURCE_DIR, KLYVE_TOOLS (the built library),
# KLYVE_STAGE (a directory of the build tree for the copies), and the install
# directories KLYVE_DATADIR, KLYVE_DOCDIR and KLYVE_MANDIR as GNUInstallDirs
# gives them (relative to the prefix, or absolute).

function(klyve_full_dir variable dir)
  if(IS_ABSOLUTE "${dir}")
    set(${variable} "${dir}" PARENT_SCOPE)
  else()
    set(${variable} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

klyve_full_dir(klyve_datadir "${KLYVE_DATADIR}")
klyve_full_dir(klyve_docdir "${KLYVE_DOCDIR}")
klyve_full_dir(klyve_mandir "${KLYVE_MANDIR}")

# source: the page; destination: the directory it goes to; then, when given, a
# text and its replacement besides the places of the install. (Not as a list: a
# list's items are split at no ';' inside brackets, and links hold "](".)
function(klyve_install_page source destination)
  file(READ "${source}" text)
  string(REPLACE "/usr/local/share/klyve" "${klyve_datadir}/klyve" text "${text}")
  string(REPLACE "/usr/local/share/doc/klyve" "${klyve_docdir}" text "${text}")
  string(REPLACE "/usr/local/share/man" "${klyve_mandir}" text "${text}")
  if(ARGC EQUAL 4)
    string(REPLACE "${ARGV2}" "${ARGV3}" text "${text}")
  endif()
  get_filename_component(name "${source}" NAME)
  file(MAKE_DIRECTORY "${KLYVE_STAGE}")
  file(WRITE "${KLYVE_STAGE}/${name}" "${text}")
  file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${KLYVE_STAGE}/${name}")
endfunction()

klyve_install_page("${KLYVE_SOURCE_DIR}/README.md" "${klyve_docdir}" "](doc/" "](")
klyve_install_page("${KLYVE_SOURCE_DIR}/doc/tutorial.md" "${klyve_docdir}"
                   "](../examples)" "](examples)")
klyve_install_page("${KLYVE_SOURCE_DIR}/doc/library.md" "${klyve_docdir}")
klyve_install_page("${KLYVE_SOURCE_DIR}/doc/klyve.1" "${klyve_mandir}/man1")
klyve_install_page("${KLYVE_TOOLS}" "${klyve_datadir}/klyve")
