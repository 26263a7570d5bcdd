# log_bench: whole-process time of one `log` append against /bin/true, and their ratio.
qv_add_benchmark(log_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_bench.cpp
                 LIBS qv_logfile qv_benchsupport)
add_dependencies(log_bench log)
