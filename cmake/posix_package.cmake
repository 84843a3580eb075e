# What an installation on POSIX, and so the .deb and the RPM, holds beside
# the programs, as a distribution ships it: the manual pages compressed with
# gzip -9n; in share/doc/dolmer the copyright in the machine-readable
# format, the changelog, the README and docs/, the last three compressed the
# same way; and bash and zsh completion for the four programs.
# Included by packaging.cmake before CPack.

# The date of the commit being built, which is the date a package carries
# (its changelog, the times of its files), so that the same commit gives the
# same package; SOURCE_DATE_EPOCH, when set, has the last word.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(DOLMER_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE DOLMER_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
  endif()
endif()
if(DOLMER_SOURCE_DATE_EPOCH)
  # string(TIMESTAMP) takes the time from here, and cpack, which gives the
  # package's files this time, is handed it unless its caller sets another.
  set(ENV{SOURCE_DATE_EPOCH} ${DOLMER_SOURCE_DATE_EPOCH})
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake CONTENT [[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} @DOLMER_SOURCE_DATE_EPOCH@)
endif()
]] @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
endif()

# gzip -n leaves the file's name and time out, so the same text gives the
# same bytes; -k keeps the text for the tests and mandoc.
find_program(DOLMER_GZIP gzip REQUIRED)
set(DOLMER_DOC_DIR ${CMAKE_CURRENT_BINARY_DIR}/doc)
function(dolmer_gzip_file text)
  add_custom_command(OUTPUT ${text}.gz
    COMMAND ${DOLMER_GZIP} -9nkf ${text}
    DEPENDS ${text}
    VERBATIM)
endfunction()

set(DOLMER_MAN_PAGES "")
foreach(page dolmer dolmer-cut dolmer-pack dolmer-list)
  set(text ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1)
  dolmer_gzip_file(${text})
  list(APPEND DOLMER_MAN_PAGES ${text}.gz)
endforeach()
install(FILES ${DOLMER_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The copyright file is the LICENSE in the machine-readable format: the
# copyright line becomes the Copyright field, the text the License field's
# body, each line indented, each empty line a ".".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)")
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) YEAR HOLDERS\" for the copyright file")
endif()
set(DOLMER_COPYRIGHT_HOLDERS ${CMAKE_MATCH_1})
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]+\n+" "" license_text "${license}")
string(REGEX REPLACE "\n+$" "" license_text "${license_text}")
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " DOLMER_LICENSE_TEXT " ${license_text}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${DOLMER_DOC_DIR}/copyright @ONLY)

string(TIMESTAMP DOLMER_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${DOLMER_DOC_DIR}/changelog @ONLY)
dolmer_gzip_file(${DOLMER_DOC_DIR}/changelog)
install(FILES ${DOLMER_DOC_DIR}/copyright ${DOLMER_DOC_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The README and the pages of docs/, copied into the build folder so that
# gzip leaves the source tree alone, and installed with the folder layout
# the README's links name (docs/dolmer.md.gz beside README.md.gz).
set(DOLMER_USER_DOCS ${DOLMER_DOC_DIR}/README.md.gz)
configure_file(${PROJECT_SOURCE_DIR}/README.md ${DOLMER_DOC_DIR}/README.md COPYONLY)
dolmer_gzip_file(${DOLMER_DOC_DIR}/README.md)
file(GLOB user_pages RELATIVE ${PROJECT_SOURCE_DIR}/docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
list(SORT user_pages)
set(DOLMER_USER_PAGES "")
foreach(page ${user_pages})
  configure_file(${PROJECT_SOURCE_DIR}/docs/${page} ${DOLMER_DOC_DIR}/docs/${page} COPYONLY)
  dolmer_gzip_file(${DOLMER_DOC_DIR}/docs/${page})
  list(APPEND DOLMER_USER_PAGES ${DOLMER_DOC_DIR}/docs/${page}.gz)
endforeach()
install(FILES ${DOLMER_USER_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${DOLMER_USER_PAGES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

add_custom_target(dolmer-docs ALL DEPENDS ${DOLMER_MAN_PAGES} ${DOLMER_DOC_DIR}/changelog.gz
                  ${DOLMER_USER_DOCS} ${DOLMER_USER_PAGES})

# One script completes all four programs; bash loads it by the name of the
# command being completed, so it is installed under each name.
foreach(program dolmer dolmer-cut dolmer-pack dolmer-list)
  install(FILES ${PROJECT_SOURCE_DIR}/completion/dolmer.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
endforeach()
# zsh looks for completion functions in share/zsh/site-functions of its own
# prefix, Debian's zsh in /usr/share/zsh/vendor-completions for those that
# packages bring; an installation into /usr, as the packages are, is a
# package's. The choice is made as the files are installed, when the prefix
# is known.
install(CODE "set(DOLMER_ZSH_COMPLETION ${PROJECT_SOURCE_DIR}/completion/_dolmer)")
install(CODE [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(zsh_folder vendor-completions)
  else()
    set(zsh_folder site-functions)
  endif()
  file(INSTALL ${DOLMER_ZSH_COMPLETION} DESTINATION "${CMAKE_INSTALL_PREFIX}/share/zsh/${zsh_folder}")
]])
