# list_bench: whole-process time of `qvbatch list` over 1,000 jobs whose history holds 100 runs
# each, against the same jobs with no history, and their ratio.
qv_add_benchmark(list_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/list_bench.cpp
                 LIBS qv_runhistory qv_benchsupport)
add_dependencies(list_bench qvbatch qv_batchdll)
