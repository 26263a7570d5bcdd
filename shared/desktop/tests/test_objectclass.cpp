// A class library for the tests: class "TestClass" appends each item it is given to the file named
// by QV_TEST_CLASS_LOG ("<handle> <key>=<value>" per line) and fails the value "FAIL".
#include "shared/desktop/objectclass.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int applySetupItem(QvObjectCall* call) {
    if (const char* logPath = std::getenv("QV_TEST_CLASS_LOG")) {
        if (std::FILE* log = std::fopen(logPath, "a")) {
            std::fprintf(log, "%u %s=%s\n", call->handle, call->key, call->value);
            std::fclose(log);
        }
    }
    return std::strcmp(call->value, "FAIL") != 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const QvObjectClassV1 qv_object_class_v1 = {
    QV_OBJECT_CLASS_ABI_VERSION, "TestClass", applySetupItem};
