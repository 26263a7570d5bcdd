# agent_bench: the idle headless agent's resident memory with 0 and 1,000 jobs against an idle
# `cron -f` with as many entries, and the agent window's start against a bare Qt main window
# (bare_qt_window), interleaved on a virtual display.
qv_add_benchmark(agent_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_bench.cpp
                 LIBS qv_testsupport_x11)
add_dependencies(agent_bench timekeep qvbatch qv_batchdll bare_qt_window)
add_executable(bare_qt_window ${CMAKE_CURRENT_LIST_DIR}/barewindow.cpp)
target_link_libraries(bare_qt_window PRIVATE Qt6::Widgets)
set_target_properties(bare_qt_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_compile_definitions(agent_bench PRIVATE
    QVBATCH_BARE_QT_WINDOW="$<TARGET_FILE:bare_qt_window>")
