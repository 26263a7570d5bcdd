# qv_add_test(NAME SOURCES ... LIBS ... [RESOURCE_LOCK NAME])
# The build's folders reach the tests through qv::test::setUpTestEnvironment(), called by the
# default main (a list in ENVIRONMENT would be split by the test discovery).
# One GoogleTest binary; its cases are listed when CTest runs (never at build time,
# so a binary that builds a QApplication cannot abort the build).
function(qv_add_test name)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} qv_testsupport GTest::gtest GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
endfunction()

# qv_lock_tests(LOCK NAME TESTS TEST...)
# Gives some of the cases a test binary lists (their ctest names, as "Suite.Case") a RESOURCE_LOCK
# of their own, for a binary whose other cases need none. Run after the cases are listed: an
# include file of the directory's tests, added after qv_add_test's.
function(qv_lock_tests)
  cmake_parse_arguments(ARG "" "LOCK" "TESTS" ${ARGN})
  string(MAKE_C_IDENTIFIER "${ARG_LOCK}_${ARG_TESTS}" file)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/lock_${file}.cmake)
  set(lines "")
  foreach(test IN LISTS ARG_TESTS)
    string(APPEND lines "set_tests_properties(\"${test}\" PROPERTIES RESOURCE_LOCK ${ARG_LOCK})\n")
  endforeach()
  file(WRITE ${file} "${lines}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# qv_add_benchmark(NAME SOURCES ... LIBS ...)
# Each joins the target `benchmarks`, so scripts/bench.sh builds them without the tests.
function(qv_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  if(NOT TARGET benchmarks)
    add_custom_target(benchmarks)
  endif()
  add_dependencies(benchmarks ${name})
endfunction()

# The installed layout: programs in bin, the class library in lib/qvbatch, data in share/qvbatch
# (platform/root.h looks there; the build tree has the same bin and share folders).
set(QVBATCH_INSTALL_LIBRARY_DIR lib/qvbatch)
set(QVBATCH_INSTALL_DATA_DIR share/qvbatch)
find_program(QVBATCH_ICOTOOL icotool DOC "icotool (icoutils): a launcher's icon images")
if(NOT QVBATCH_ICOTOOL)
  message(STATUS "icotool (icoutils) not found: the launchers are installed without icons")
endif()
# What the installation needs built, and nothing more (scripts/package.sh builds only this).
add_custom_target(installed-files)

# qv_install_program(TARGET [LAUNCHER ID [ICON FILE.ico]])
# Installs the program into bin. LAUNCHER: its freedesktop launcher packaging/applications/ID.desktop
# into share/applications. ICON (beside the calling CMakeLists): the icon file into the data
# folder, and each of its images as the theme icon ID, the name the launcher's Icon= gives.
function(qv_install_program target)
  cmake_parse_arguments(ARG "" "LAUNCHER;ICON" "" ${ARGN})
  install(TARGETS ${target} RUNTIME DESTINATION bin)
  add_dependencies(installed-files ${target})
  if(ARG_LAUNCHER)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/applications/${ARG_LAUNCHER}.desktop
            DESTINATION share/applications)
  endif()
  if(NOT ARG_ICON)
    return()
  endif()
  set(icon ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_ICON})
  install(FILES ${icon} DESTINATION ${QVBATCH_INSTALL_DATA_DIR})
  if(ARG_LAUNCHER AND QVBATCH_ICOTOOL)
    set(images ${CMAKE_BINARY_DIR}/launcher-icons/${ARG_LAUNCHER})
    add_custom_command(
      OUTPUT ${images}.stamp
      COMMAND ${CMAKE_COMMAND} -DICOTOOL=${QVBATCH_ICOTOOL} -DICON=${icon} -DNAME=${ARG_LAUNCHER}
              -DOUTPUT=${images} -P ${PROJECT_SOURCE_DIR}/cmake/icon-images.cmake
      COMMAND ${CMAKE_COMMAND} -E touch ${images}.stamp
      DEPENDS ${icon} ${PROJECT_SOURCE_DIR}/cmake/icon-images.cmake
      COMMENT "Icon images of ${ARG_LAUNCHER}")
    add_custom_target(${ARG_LAUNCHER}-icons ALL DEPENDS ${images}.stamp)
    add_dependencies(installed-files ${ARG_LAUNCHER}-icons)
    install(DIRECTORY ${images}/ DESTINATION share/icons)
  endif()
endfunction()

# qv_add_window_part(PROGRAM SOURCES ... LIBS ...)
# The window of PROGRAM as an executable of its own, PROGRAM-window, which PROGRAM becomes when a
# window is asked for (platform/windowpart.h), so that PROGRAM itself needs no Qt: beside the
# programs in the build tree, in lib/qvbatch when installed. Building PROGRAM builds it too.
function(qv_add_window_part program)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${program}-window ${ARG_SOURCES})
  target_link_libraries(${program}-window PRIVATE ${ARG_LIBS})
  add_dependencies(${program} ${program}-window)
  install(TARGETS ${program}-window RUNTIME DESTINATION ${QVBATCH_INSTALL_LIBRARY_DIR})
  add_dependencies(installed-files ${program}-window)
endfunction()
