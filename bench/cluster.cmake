# cluster_bench: the time from the agent's start of a due job to its command running, local and
# on Slurm, and one run of `true` on Slurm through the runner against bare sbatch with scontrol
# polled at the runner's interval, each interleaved, and their ratio. Needs a cluster:
# scripts/bench.sh runs it inside scripts/private-slurm.sh run.
qv_add_benchmark(cluster_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/cluster_bench.cpp
                 LIBS qv_benchsupport qv_slurm qv_platform)
add_dependencies(cluster_bench timekeep qvbatch qv_batchdll)
qv_add_test(cluster_bench_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cluster_bench_test.cpp)
add_dependencies(cluster_bench_test cluster_bench)
target_compile_definitions(cluster_bench_test PRIVATE
    QVBATCH_CLUSTER_BENCH="$<TARGET_FILE:cluster_bench>")
