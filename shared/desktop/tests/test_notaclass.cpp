// A loadable library that is no class library: it exports no class table.
extern "C" int qv_test_not_a_class() {
    return 42;
}
