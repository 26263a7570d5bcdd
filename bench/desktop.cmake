qv_add_benchmark(desktop_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_bench.cpp
                 LIBS qv_batchclass qv_testsupport)
add_dependencies(desktop_bench qv_batchdll)
