# runner_bench: wall time of one run of `true` through the runner (`qvbatch run-object H`) and of
# `qvbatch open` as a user starts it, against `sh -c true`, interleaved, and their ratios.
qv_add_benchmark(runner_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/runner_bench.cpp
                 LIBS qv_benchsupport)
add_dependencies(runner_bench qvbatch qv_batchdll)
