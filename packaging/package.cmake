# The Debian package (cpack, scripts/package.sh): what `cmake --install` installs, under /usr.
# Its dependencies are the shared libraries the programs and the class library link, as
# dpkg-shlibdeps finds them.
set(QVBATCH_PACKAGE_MAINTAINER "qvbatch maintainers <maintainers@qvbatch.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qvbatch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QVBATCH_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch-job scheduler for Linux desktops and workstations")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "A resident agent starts the user's batch jobs when they are due and allowed (work days,\n"
       "exception calendars, time windows, dependencies, file triggers), and the jobs write to a\n"
       "fixed ring log. Holds the agent timekeep (with its systemd user unit), the job command\n"
       "qvbatch, the log command, the log viewer qv_view and the help viewer qv_help with the\n"
       "user's guide.")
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
