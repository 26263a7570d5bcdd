# platform_bench: the local time conversions the next-run search makes by the thousand, and the
# path translation and wildcard match every file trigger goes through.
qv_add_benchmark(platform_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_bench.cpp
    LIBS qv_platform qv_testsupport)
