# logview_bench: loading a full log and showing one weekday of it, against a plain read of the
# file's 402201 bytes (the floor), and their ratio.
qv_add_benchmark(logview_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/logview_bench.cpp
                 LIBS qv_logview qv_benchsupport)
