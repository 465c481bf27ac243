# Installing and packaging. The game goes where Debian puts games
# (/usr/games when the prefix is /usr), its manual page into section 6, and
# the copyright and changelog into its documentation folder, each made here
# from the one file it comes from (LICENSE, NEWS.md); `cpack -G DEB` builds
# the .deb. Settings that would give a package Debian refuses stop here.
include(GNUInstallDirs)
set(MAZE_DEFAULT_GAMESDIR games)
set(MAZE_INSTALL_GAMESDIR ${MAZE_DEFAULT_GAMESDIR} CACHE STRING
    "Where maze is installed: relative to the prefix (games, or ${CMAKE_INSTALL_BINDIR}), or an \
absolute folder, used as it stands whatever the prefix")
set(MAZE_MAINTAINER "the maze authors <maze@example.org>" CACHE STRING
    "Maintainer of the .deb and of its changelog entries: Name <address>")
set(MAZE_VERSION_SUFFIX "" CACHE STRING
    "Appended to the project's version in the package, e.g. ~rc1 or +git20261222")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/NEWS.md)

# The games folder as the install rules use it: an absolute one as it
# stands, as GNUInstallDirs takes an absolute folder, and a relative one
# inside the prefix, without "." steps or a trailing "/" (the package's
# lintian overrides name the path the game has in it).
if(IS_ABSOLUTE "${MAZE_INSTALL_GAMESDIR}")
  cmake_path(SET MAZE_GAMES_DIR NORMALIZE "${MAZE_INSTALL_GAMESDIR}")
else()
  cmake_path(SET MAZE_GAMES_DIR NORMALIZE "./${MAZE_INSTALL_GAMESDIR}")
endif()
string(REGEX REPLACE "(.)/$" "\\1" MAZE_GAMES_DIR "${MAZE_GAMES_DIR}")
if(MAZE_GAMES_DIR STREQUAL ".")
  message(FATAL_ERROR "MAZE_INSTALL_GAMESDIR is \"${MAZE_INSTALL_GAMESDIR}\": the game needs a "
                      "folder of its own under the prefix, such as -DMAZE_INSTALL_GAMESDIR=games "
                      "(the default) or -DMAZE_INSTALL_GAMESDIR=bin")
endif()
if(MAZE_GAMES_DIR STREQUAL ".." OR MAZE_GAMES_DIR MATCHES "^\\.\\./")
  message(FATAL_ERROR "MAZE_INSTALL_GAMESDIR is \"${MAZE_INSTALL_GAMESDIR}\", which leads out of "
                      "the prefix: give a folder inside it, such as games or bin, or an absolute "
                      "folder, such as /usr/games")
endif()
# Where the game is in the .deb, whose prefix is /usr, and the section that
# follows from it: lintian wants a game in bin/ or usr/bin/ outside the
# section games, and one anywhere else in it.
if(IS_ABSOLUTE "${MAZE_GAMES_DIR}")
  string(REGEX REPLACE "^/+" "" MAZE_PACKAGE_GAME "${MAZE_GAMES_DIR}/maze")
else()
  set(MAZE_PACKAGE_GAME usr/${MAZE_GAMES_DIR}/maze)
endif()
if(MAZE_PACKAGE_GAME MATCHES "^(usr/)?bin/")
  set(MAZE_PACKAGE_SECTION misc)
else()
  set(MAZE_PACKAGE_SECTION games)
endif()

# dpkg reads a name, then an address whose host has a domain; lintian
# refuses hosts such as localhost.
if(NOT MAZE_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+>$")
  message(FATAL_ERROR "MAZE_MAINTAINER is \"${MAZE_MAINTAINER}\": the package needs a name and a "
                      "mail address whose host has a domain (dpkg wants both; lintian refuses "
                      "hosts such as localhost), as in -DMAZE_MAINTAINER=\"Jo Doe <jo@example.net>\"")
endif()
# A native Debian version: a digit first, then letters, digits and . + ~
# only; a hyphen would start a Debian revision and a colon ends an epoch.
set(MAZE_VERSION ${PROJECT_VERSION}${MAZE_VERSION_SUFFIX})
if(NOT MAZE_VERSION MATCHES "^[0-9][A-Za-z0-9.+~]*$")
  message(FATAL_ERROR "MAZE_VERSION_SUFFIX is \"${MAZE_VERSION_SUFFIX}\": it makes the version "
                      "\"${MAZE_VERSION}\", which Debian refuses for a native package (after the "
                      "digits only letters, digits, '.', '+' and '~'; no '-', ':' or blanks)")
endif()

# NEWS.md, newest first: "## VERSION (YYYY-MM-DD)", then "- " items whose
# continuation lines are indented. Its first entry must be this version.
file(READ ${PROJECT_SOURCE_DIR}/NEWS.md MAZE_NEWS)
set(MAZE_CHANGELOG "")
set(MAZE_RELEASE_DATE "")
set(MAZE_NEWS_ENTRIES 0)
# Line by line without CMake's lists, which would split at ';' and join at '['.
while(NOT MAZE_NEWS STREQUAL "")
  string(FIND "${MAZE_NEWS}" "\n" end)
  if(end EQUAL -1)
    set(line "${MAZE_NEWS}")
    set(MAZE_NEWS "")
  else()
    string(SUBSTRING "${MAZE_NEWS}" 0 ${end} line)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${MAZE_NEWS}" ${end} -1 MAZE_NEWS)
  endif()
  if(line MATCHES "^## ([^ ]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
    set(version ${CMAKE_MATCH_1})
    set(date ${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4})
    if(MAZE_NEWS_ENTRIES EQUAL 0)
      if(NOT version STREQUAL PROJECT_VERSION)
        message(FATAL_ERROR "NEWS.md: the newest entry is ${version}, but the project's version "
                            "is ${PROJECT_VERSION}; add an entry \"## ${PROJECT_VERSION} (YYYY-MM-DD)\"")
      endif()
      set(MAZE_RELEASE_DATE ${date})
      set(version ${MAZE_VERSION})
    else()
      string(APPEND MAZE_CHANGELOG "\n -- ${MAZE_MAINTAINER}  ${trailer_date}\n\n")
    endif()
    math(EXPR MAZE_NEWS_ENTRIES "${MAZE_NEWS_ENTRIES} + 1")
    # Midnight UTC of the release in Debian's date format, weekday included.
    execute_process(COMMAND env LC_ALL=C date -u -R -d ${date}
                    OUTPUT_VARIABLE trailer_date OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "NEWS.md: \"${line}\" has no valid date")
    endif()
    string(APPEND MAZE_CHANGELOG "maze (${version}) unstable; urgency=medium\n\n")
  elseif(line MATCHES "^## ")
    message(FATAL_ERROR "NEWS.md: \"${line}\" is not an entry's heading \"## VERSION (YYYY-MM-DD)\"")
  elseif(MAZE_NEWS_ENTRIES GREATER 0 AND line MATCHES "^- (.*)$")
    string(APPEND MAZE_CHANGELOG "  * ${CMAKE_MATCH_1}\n")
  elseif(MAZE_NEWS_ENTRIES GREATER 0 AND line MATCHES "^  +(.*)$")
    string(APPEND MAZE_CHANGELOG "    ${CMAKE_MATCH_1}\n")
  endif()
endwhile()
if(MAZE_NEWS_ENTRIES EQUAL 0)
  message(FATAL_ERROR "NEWS.md has no entry \"## ${PROJECT_VERSION} (YYYY-MM-DD)\"")
endif()
string(APPEND MAZE_CHANGELOG "\n -- ${MAZE_MAINTAINER}  ${trailer_date}\n")
set(MAZE_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/changelog)
file(WRITE ${MAZE_CHANGELOG_FILE} "${MAZE_CHANGELOG}")

# The time stamped on everything packed, so that one commit packs the same
# bytes wherever and whenever it is built: a SOURCE_DATE_EPOCH of the
# environment (at configuring or packing) wins, as Debian's reproducible
# builds expect; otherwise midnight UTC of the newest release in NEWS.md,
# which the source tarball carries too, where there is no git history.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(MAZE_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND date -u -d ${MAZE_RELEASE_DATE} +%s
                  OUTPUT_VARIABLE MAZE_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
if(NOT MAZE_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"${MAZE_SOURCE_DATE_EPOCH}\": it must be seconds "
                      "since 1970-01-01 00:00 UTC, as `date +%s` prints")
endif()

# LICENSE as Debian's machine-readable copyright file: the holder from its
# copyright line, and the permission notice below it as the licence text.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE MAZE_LICENSE)
if(NOT MAZE_LICENSE MATCHES "Copyright \\(c\\) ([^\n]+)\n+(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no line \"Copyright (c) YEAR HOLDER\" followed by the licence")
endif()
set(MAZE_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n\n" "\n.\n" MAZE_LICENSE_TEXT "${CMAKE_MATCH_2}")
string(REGEX REPLACE "\n" "\n " MAZE_LICENSE_TEXT " ${MAZE_LICENSE_TEXT}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)

# The manual page with this version and release date in its footer.
configure_file(${PROJECT_SOURCE_DIR}/maze.6.in ${PROJECT_BINARY_DIR}/maze.6 @ONLY)

# Debian ships manual pages and changelogs compressed; -n leaves out the
# name and time, so the same text gives the same bytes.
set(MAZE_MAN_PAGE ${PROJECT_BINARY_DIR}/maze.6.gz)
set(MAZE_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${MAZE_MAN_PAGE}
  COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/maze.6 > ${MAZE_MAN_PAGE}
  DEPENDS ${PROJECT_BINARY_DIR}/maze.6)
add_custom_command(
  OUTPUT ${MAZE_CHANGELOG_GZ}
  COMMAND gzip -9 -n -c ${MAZE_CHANGELOG_FILE} > ${MAZE_CHANGELOG_GZ}
  DEPENDS ${MAZE_CHANGELOG_FILE})
add_custom_target(maze_docs ALL DEPENDS ${MAZE_MAN_PAGE} ${MAZE_CHANGELOG_GZ})

# Where each file goes, relative to the prefix; MAZE_INSTALLED_FILES is the
# one list of what an install puts in, which the tests check the install
# and the package against, and the documents with the default games folder.
set(MAZE_MAN_DIR ${CMAKE_INSTALL_MANDIR}/man6)
set(MAZE_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
function(maze_installed_files games_dir out)
  set(${out} ${games_dir}/maze ${MAZE_MAN_DIR}/maze.6.gz ${MAZE_DOC_DIR}/copyright
             ${MAZE_DOC_DIR}/changelog.gz PARENT_SCOPE)
endfunction()
maze_installed_files(${MAZE_GAMES_DIR} MAZE_INSTALLED_FILES)
maze_installed_files(${MAZE_DEFAULT_GAMESDIR} MAZE_DOCUMENTED_FILES)

# The uninstall keeps a list of its own: install_manifest.txt is rewritten
# by every install, CPack's and a DESTDIR one included, with their paths.
# An install onto this system (no DESTDIR; CPack and a packager's staging
# set one) adds to uninstall_manifest.txt the files it put in and the
# folders it made, and `cmake -P build/uninstall.cmake` removes them.
set(MAZE_UNINSTALL_MANIFEST ${PROJECT_BINARY_DIR}/uninstall_manifest.txt)
configure_file(${PROJECT_SOURCE_DIR}/packaging/uninstall.cmake.in
               ${PROJECT_BINARY_DIR}/uninstall.cmake @ONLY)
# First of the install rules: the folders that do not exist yet.
string(CONFIGURE [[
set(maze_new_folders "")
if("$ENV{DESTDIR}" STREQUAL "")
  foreach(file IN ITEMS @MAZE_INSTALLED_FILES@)
    if(NOT IS_ABSOLUTE "${file}")
      set(file "${CMAKE_INSTALL_PREFIX}/${file}")
    endif()
    get_filename_component(folder "${file}" DIRECTORY)
    # The install script runs without the project's policies: no IN_LIST.
    list(FIND maze_new_folders "${folder}" known)
    while(NOT folder STREQUAL "" AND NOT IS_DIRECTORY "${folder}" AND known EQUAL -1)
      list(APPEND maze_new_folders "${folder}")
      get_filename_component(folder "${folder}" DIRECTORY)
      list(FIND maze_new_folders "${folder}" known)
    endwhile()
  endforeach()
endif()
]] MAZE_NOTE_NEW_FOLDERS @ONLY)
install(CODE "${MAZE_NOTE_NEW_FOLDERS}")

install(TARGETS maze RUNTIME DESTINATION ${MAZE_GAMES_DIR})
# A stripped install (CPack's) also drops the compilers' version strings,
# as Debian's own packaging does.
if(IS_ABSOLUTE "${MAZE_GAMES_DIR}")
  set(MAZE_INSTALLED_GAME "${MAZE_GAMES_DIR}/maze")
else()
  set(MAZE_INSTALLED_GAME "\${CMAKE_INSTALL_PREFIX}/${MAZE_GAMES_DIR}/maze")
endif()
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                  \"\$ENV{DESTDIR}${MAZE_INSTALLED_GAME}\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()")
install(FILES ${MAZE_MAN_PAGE} DESTINATION ${MAZE_MAN_DIR})
install(FILES ${PROJECT_BINARY_DIR}/copyright ${MAZE_CHANGELOG_GZ} DESTINATION ${MAZE_DOC_DIR})
if(MAZE_STATIC)
  # What lintian says of a static PIE by design, each with the reason, for
  # the path the game has in the package. Only the .deb carries it (CPack
  # installs this component too); a plain install leaves it out, as it
  # means something only to lintian.
  if(MAZE_STATIC_PIE)
    set(MAZE_LINTIAN_OVERRIDES_SOURCE ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides)
  else()
    set(MAZE_LINTIAN_OVERRIDES_SOURCE ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides-static)
  endif()
  set(MAZE_LINTIAN_OVERRIDES ${PROJECT_BINARY_DIR}/lintian-overrides)
  configure_file(${MAZE_LINTIAN_OVERRIDES_SOURCE} ${MAZE_LINTIAN_OVERRIDES} @ONLY)
  install(FILES ${MAZE_LINTIAN_OVERRIDES}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME maze
          COMPONENT deb EXCLUDE_FROM_ALL)
endif()
# Last of the install rules: what this install put in joins the uninstall's
# list, beside what earlier installs put in. Both lists are written anew,
# not in place: one left by an install as root would otherwise stop a
# user's next install or pack in the same build folder (CMake writes
# install_manifest.txt right after this rule).
string(CONFIGURE [[
if("$ENV{DESTDIR}" STREQUAL "")
  set(recorded "")
  if(EXISTS "@MAZE_UNINSTALL_MANIFEST@")
    file(STRINGS "@MAZE_UNINSTALL_MANIFEST@" recorded)
  endif()
  list(APPEND recorded ${CMAKE_INSTALL_MANIFEST_FILES} ${maze_new_folders})
  list(REMOVE_DUPLICATES recorded)
  list(JOIN recorded "\n" recorded)
  file(REMOVE "@MAZE_UNINSTALL_MANIFEST@")
  file(WRITE "@MAZE_UNINSTALL_MANIFEST@" "${recorded}\n")
endif()
if("${CMAKE_INSTALL_COMPONENT}" STREQUAL "")
  file(REMOVE "@PROJECT_BINARY_DIR@/install_manifest.txt")
endif()
]] MAZE_RECORD_INSTALL @ONLY)
install(CODE "${MAZE_RECORD_INSTALL}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME maze)
set(CPACK_PACKAGE_VERSION ${MAZE_VERSION})
set(CPACK_PACKAGE_VENDOR "the maze authors")
set(CPACK_PACKAGE_CONTACT "${MAZE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MAZE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build packs for its target, in the Architecture field and the
# file name: Debian's name for what the compiler builds for. A native build
# leaves it to cpack, which asks dpkg for this machine's.
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                  OUTPUT_VARIABLE MAZE_TARGET_TRIPLET OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-architecture -f -t ${MAZE_TARGET_TRIPLET} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed OR CPACK_DEBIAN_PACKAGE_ARCHITECTURE STREQUAL "")
    message(FATAL_ERROR "A cross build for ${MAZE_TARGET_TRIPLET} packs for Debian's name of "
                        "that architecture, which dpkg-architecture (Debian: dpkg-dev) could "
                        "not give")
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION ${MAZE_PACKAGE_SECTION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Debian wants a synopsis without a leading article.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "walk a random maze in the terminal")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A maze fills the terminal: full-width corridors on every odd row,
separated by walls with a few random gaps. Walk the player P to the goal G
with w, a, s and d; each goal builds a new maze the other way up. Size, gaps
and frame rate come from the command line.")
# The static game has no shared libraries to depend on; the dynamic one
# depends on those dpkg-shlibdeps (from dpkg-dev) finds it linked against.
# The terminal descriptions come from ncurses-base, which is essential and
# so is not named, and no maintainer scripts are needed.
if(MAZE_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS ncurses-term)
# Everything a plain install puts in, and the .deb's own component.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};maze;ALL;/"
                                 "${PROJECT_BINARY_DIR};maze;deb;/")

# The source tarball: `cmake --build build --target package_source` packs
# the files git tracks, and only those, into maze-VERSION/ (staged by the
# first file below when cpack runs, so that it packs what git tracks then),
# then packed again by GNU tar in the order of their names (the second), as
# CPack packs in the order the file system lists a folder.
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME maze-${MAZE_VERSION})
configure_file(${PROJECT_SOURCE_DIR}/packaging/cpack-project.cmake.in
               ${PROJECT_BINARY_DIR}/CPackProject.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProject.cmake)
include(CPack)

# `cmake --build build --target deb` packs the .deb into build/deb/, emptied
# first, so that a .deb packed before with another version never lies
# beside it and `apt install ./build/deb/maze_*.deb` names one file. CPack
# stages what it packs (a copy of the package's tree, and the package once
# more) in a scratch folder of its own beside it, so that build/deb/ holds
# the one .deb however it is walked.
set(MAZE_DEB_DIR ${PROJECT_BINARY_DIR}/deb)
set(MAZE_DEB_SCRATCH_DIR ${PROJECT_BINARY_DIR}/deb-scratch)
add_custom_target(deb
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${MAZE_DEB_DIR} ${MAZE_DEB_SCRATCH_DIR}
  COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
          -B ${MAZE_DEB_SCRATCH_DIR} -D CPACK_OUTPUT_FILE_PREFIX=${MAZE_DEB_DIR}
  COMMENT "Packing the .deb into ${MAZE_DEB_DIR}"
  VERBATIM)
add_dependencies(deb maze maze_docs)
