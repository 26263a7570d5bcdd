qv_add_benchmark(profile_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/profile_bench.cpp
                 LIBS qv_profile SQLite::SQLite3)
