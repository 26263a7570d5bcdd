# log_bench: whole-process time of one `log` append against /bin/true, and their ratio.
qv_add_benchmark(log_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_bench.cpp LIBS qv_logfile)
target_compile_definitions(log_bench PRIVATE QVBATCH_LOG_PROGRAM="$<TARGET_FILE:log>")
add_dependencies(log_bench log)
