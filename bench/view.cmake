# view_bench: `qv_view --list` of a full log against an awk printing the same fields newest
# first (CPU and wall), and the viewer window's start against a bare Qt main window
# (bare_qt_window), each interleaved.
qv_add_benchmark(view_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/view_bench.cpp
                 LIBS qv_logfile qv_benchsupport)
add_dependencies(view_bench qv_view)
