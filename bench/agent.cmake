# agent_bench: the idle headless agent's resident memory with 0 and 1,000 jobs against an idle
# `cron -f` with as many entries, and the agent window's start against a bare Qt main window
# (bare_qt_window), interleaved on a virtual display.
qv_add_benchmark(agent_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_bench.cpp
                 LIBS qv_benchsupport)
add_dependencies(agent_bench timekeep qvbatch qv_batchdll)
