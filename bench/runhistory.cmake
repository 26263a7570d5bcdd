qv_add_benchmark(runhistory_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/runhistory_bench.cpp
                 LIBS qv_runhistory SQLite::SQLite3)
