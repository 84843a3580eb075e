# Packages made by CPack: a .deb on Linux (cpack -G DEB) and an RPM from the
# same settings (cpack -G RPM), a .zip holding dolmer.exe, dolmer-cut.exe,
# dolmer-pack.exe, dolmer-list.exe, their manuals as HTML, the README, docs/
# and the LICENSE for Windows (cpack -G ZIP).
set(CPACK_PACKAGE_NAME dolmer)
set(CPACK_PACKAGE_VENDOR "dolmer developers")
set(CPACK_PACKAGE_CONTACT "dolmer developers <dolmer@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Broken into lines that fit a package manager's 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "dolmer reads container files whose offset table of twelve 32-bit\n"
  "big-endian offsets divides them into twelve pieces, reports each piece on\n"
  "one line and writes each piece into a file of its own. A container that\n"
  "fails costs one line, and the program goes on with the next.\n"
  "dolmer-cut makes the same cut for scripts and people: a container whole\n"
  "or not at all, never through a link, into a folder of the user's choice,\n"
  "with an exit status that tells whether every container was cut.\n"
  "dolmer-pack packs the twelve piece files back into their container;\n"
  "dolmer-list shows what dolmer would do with a container and compares its\n"
  "piece files, writing nothing.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP Applications/File)
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# The links from build IDs serve separate debug information, which the
# package does not come with.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none")
# The folders that other packages own; the package owns only its own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/share/man /usr/share/man/man1 /usr/share/bash-completion
  /usr/share/bash-completion/completions /usr/share/zsh /usr/share/zsh/vendor-completions)

if(NOT WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/posix_package.cmake)
endif()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  # The README's links lead into docs/, Windows' own page among them.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION .)
  # The four manual pages as HTML beside the programs, for a system
  # without man: rendered at build time by mandoc.
  find_program(DOLMER_MANDOC mandoc REQUIRED)
  set(manuals)
  foreach(page dolmer dolmer-cut dolmer-pack dolmer-list)
    configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1.in ${PROJECT_BINARY_DIR}/man/${page}.1 @ONLY)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.html
      COMMAND ${CMAKE_COMMAND} -DMANDOC=${DOLMER_MANDOC} -DPAGE=${PROJECT_BINARY_DIR}/man/${page}.1
              -DHTML=${PROJECT_BINARY_DIR}/man/${page}.html
              -P ${PROJECT_SOURCE_DIR}/cmake/html-manual.cmake
      DEPENDS ${PROJECT_BINARY_DIR}/man/${page}.1 ${PROJECT_SOURCE_DIR}/cmake/html-manual.cmake
      VERBATIM)
    list(APPEND manuals ${PROJECT_BINARY_DIR}/man/${page}.html)
  endforeach()
  add_custom_target(html-manuals ALL DEPENDS ${manuals})
  install(FILES ${manuals} DESTINATION .)
else()
  set(CPACK_GENERATOR DEB)
endif()

include(CPack)
