# schedule_bench: the worst next-run search on a SQLite profile against the same search with the
# values held in memory, and their ratio.
qv_add_benchmark(schedule_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/schedule_bench.cpp
                 LIBS qv_inputs qv_schedule qv_testsupport)
