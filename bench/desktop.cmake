qv_add_benchmark(desktop_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_bench.cpp
                 LIBS qv_batchclass)
add_dependencies(desktop_bench qv_batchdll)
target_compile_definitions(desktop_bench PRIVATE QV_BATCH_DLL="$<TARGET_FILE:qv_batchdll>")
