# The Debian package (cpack, scripts/package.sh): what `cmake --install` installs, under /usr.
# Its dependencies are the shared libraries the programs and the class library link, as
# dpkg-shlibdeps finds them.
set(QVBATCH_PACKAGE_MAINTAINER "qvbatch maintainers <maintainers@qvbatch.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

# The manual pages, compressed (without a time stamp, so that a build is repeatable) as man and
# Debian want them, and the bash completions, which bash-completion loads by the command's name.
set(QVBATCH_MAN_PAGES timekeep qvbatch log qv_view workplan qv_help qvinst)
foreach(page IN LISTS QVBATCH_MAN_PAGES)
  set(source ${CMAKE_CURRENT_LIST_DIR}/man/${page}.1)
  set(compressed ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "gzip -9 -n -c \"$1\" >\"$2\"" gzip ${source} ${compressed}
    DEPENDS ${source}
    COMMENT "Compressing the manual page ${page}.1"
    VERBATIM)
  list(APPEND QVBATCH_COMPRESSED_MAN_PAGES ${compressed})
endforeach()
add_custom_target(man-pages ALL DEPENDS ${QVBATCH_COMPRESSED_MAN_PAGES})
add_dependencies(installed-files man-pages)
install(FILES ${QVBATCH_COMPRESSED_MAN_PAGES} DESTINATION share/man/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/completion/qvbatch ${CMAKE_CURRENT_LIST_DIR}/completion/qv_view
              ${CMAKE_CURRENT_LIST_DIR}/completion/timekeep ${CMAKE_CURRENT_LIST_DIR}/completion/workplan
        DESTINATION share/bash-completion/completions)

# What Debian wants beside the files: the copyright, the changelog (compressed as the pages
# are) and the notes on the one check that the package fails on purpose.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog
               @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
  COMMAND sh -c "gzip -9 -n -c \"$1\" >\"$2\"" gzip ${CMAKE_BINARY_DIR}/debian/changelog
          ${CMAKE_BINARY_DIR}/debian/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog
  VERBATIM)
add_custom_target(debian-changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
add_dependencies(installed-files debian-changelog)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
        DESTINATION share/doc/qvbatch)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides DESTINATION share/lintian/overrides
        RENAME qvbatch)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qvbatch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QVBATCH_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch-job scheduler for Linux desktops and workstations")
# Lines of at most 80 characters, as Debian's tools show them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "A resident agent starts the user's batch jobs when they are due and allowed\n"
       "(work days, exception calendars, time windows, dependencies, file triggers),\n"
       "and the jobs write to a fixed ring log. Holds the agent timekeep (with its\n"
       "systemd user unit), the job command qvbatch, the log command, the log viewer\n"
       "qv_view and the help viewer qv_help with the user's guide.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's programs carry no debugging symbols, whatever the build type.
set(CPACK_STRIP_FILES ON)
include(CPack)

# The programs, batch.dll, the data and the launchers from an installed prefix.
if(QVBATCH_ICOTOOL)
  set(QVBATCH_INSTALLED_ICONS with-icons)
endif()
add_test(NAME install
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_test.sh ${CMAKE_BINARY_DIR}
                 ${QVBATCH_INSTALLED_ICONS})
# The launchers as the freedesktop desktop entry rules want them.
file(GLOB QVBATCH_LAUNCHERS ${CMAKE_CURRENT_LIST_DIR}/applications/*.desktop)
add_test(NAME launchers
         COMMAND bash -c
                 "command -v desktop-file-validate >/dev/null || exit 77; desktop-file-validate \"$@\""
                 launchers ${QVBATCH_LAUNCHERS})
set_tests_properties(launchers PROPERTIES SKIP_RETURN_CODE 77)
# Each program's manual page renders without a warning and names every option of its --help.
add_test(NAME manpages COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/manpages_test.sh ${CMAKE_BINARY_DIR}
                               ${CMAKE_CURRENT_LIST_DIR}/man)
set_tests_properties(manpages PROPERTIES SKIP_RETURN_CODE 77)
# The completion offers the commands, options, jobs, calendars and queues it should.
add_test(NAME completion COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/completion_test.sh
                                 ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_LIST_DIR}/completion)
