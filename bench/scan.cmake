# scan_bench: one scan pass over idle and due records, per record, against one plain profile read
# of a record (the floor), and their ratio.
qv_add_benchmark(scan_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/scan_bench.cpp
                 LIBS qv_scan qv_testsupport)
