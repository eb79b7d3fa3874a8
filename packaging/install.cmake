# Installation and the Debian package.
#
#   cmake --install build [--prefix DIR]     programs, man pages, sysop guide
#   (cd build && cpack -G DEB)               build/veskoran_VERSION_ARCH.deb
#
# veskoran, a program for the system's administrator (section 8), goes to
# sbin, morva to bin; veskoran(8) and morva(1) to the manual; the README,
# the guide to binkd and crashmail, the changelog, the copyright and the
# examples (docs/examples) to share/doc/veskoran.
include(GNUInstallDirs)

install(TARGETS veskoran RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
if(TARGET morva)
  install(TARGETS morva RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# A stripped install (cpack, cmake --install --strip) also drops the
# compiler's notes, as Debian strips its programs.
set(installed_programs "${CMAKE_INSTALL_SBINDIR}/veskoran")
if(TARGET morva)
  list(APPEND installed_programs "${CMAKE_INSTALL_BINDIR}/morva")
endif()
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program ${installed_programs})
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                              --strip-unneeded \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program}\"
                      RESULT_VARIABLE stripped)
      if(NOT stripped EQUAL 0)
        message(FATAL_ERROR \"strip \${program} failed\")
      endif()
    endforeach()
  endif()")

# Man pages go in compressed, as Debian keeps them.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(VESKORAN_MAN_PAGES veskoran.8 morva.1)
set(compressed_pages)
foreach(page ${VESKORAN_MAN_PAGES})
  set(source ${CMAKE_SOURCE_DIR}/man/${page})
  set(compressed ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${CMAKE_BINARY_DIR}/man/${page}
    COMMAND ${GZIP_PROGRAM} -9 -n -f ${CMAKE_BINARY_DIR}/man/${page}
    DEPENDS ${source}
    COMMENT "Compressing man page ${page}"
    VERBATIM)
  string(REGEX REPLACE ".*\\." "" section ${page})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  list(APPEND compressed_pages ${compressed})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${compressed_pages})

# The licence, also as the Debian copyright file (machine-readable format:
# every line of the licence text indented by one space, a blank line as " .").
file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence_text)
string(REGEX REPLACE "\n$" "" licence_text "${licence_text}")
string(REGEX REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REGEX REPLACE "\n" "\n " licence_text "${licence_text}")
file(WRITE ${CMAKE_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: veskoran

Files: *
Copyright: 2026 the veskoran authors
License: MIT
 ${licence_text}
")
install(FILES docs/ftn_setup.md ${CMAKE_BINARY_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The changelog, compressed as Debian keeps it. A build of another version
# than the changelog's latest (VESKORAN_VERSION set, as the package test's
# upgrade does) gets an entry of its own on top.
file(READ ${CMAKE_SOURCE_DIR}/packaging/changelog changelog_text)
string(REGEX MATCH "^veskoran \\(([^)]*)\\)" changelog_head "${changelog_text}")
if(NOT CMAKE_MATCH_1 STREQUAL VESKORAN_VERSION)
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(changelog_text "veskoran (${VESKORAN_VERSION}) unstable; urgency=medium

  * A build of ${VESKORAN_VERSION} from the sources of ${CMAKE_MATCH_1}.

 -- veskoran maintainers <maintainers@veskoran.example.org>  ${changelog_date}

${changelog_text}")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/changelog "${changelog_text}")
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_BINARY_DIR}/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/changelog
  COMMENT "Compressing the changelog")
add_custom_target(changelog_gz ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package. dpkg-shlibdeps (from dpkg-dev) works out the libraries
# the programs need.
set(CPACK_PACKAGE_NAME veskoran)
set(CPACK_PACKAGE_VERSION ${VESKORAN_VERSION})
set(CPACK_PACKAGE_VENDOR "the veskoran authors")
set(CPACK_PACKAGE_CONTACT "veskoran maintainers <maintainers@veskoran.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "clearing bank of a zone 6 FidoNet-technology network")
set(CPACK_PACKAGE_DESCRIPTION
"veskoran clears the bank drafts that the member BBS systems of a zone 6
FidoNet-technology network send each other in netmail: it reads the *.MSG
netmail directory once per mail event, settles, forwards or returns each
draft addressed to Morva Bank, and files notices in the BBS's Hudson or
JAM message base. morva is the sysop's companion tool: account file, drafts,
messages, notices and the central log.
Licence: MIT.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "binkd, crashmail")
include(CPack)
