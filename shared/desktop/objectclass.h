#pragma once
// The C interface between the desktop and a class library (such as batch.dll). A class library
// exports one table under the name kObjectClassSymbol; the desktop loads the library when the
// class is registered and when an object of the class is given a setup item it hands on.

#include <stdint.h>

extern "C" {

#define QV_OBJECT_CLASS_ABI_VERSION 2u

// One setup item applied to one object.
struct QvObjectCall {
    const char* desktopFile; // the desktop database the object lives in
    uint32_t handle;         // the object's handle
    const char* key;         // "OPEN", "TIME", ... as written in the setup string
    const char* value;       // "DEFAULT", "REDOO", ...
    int64_t startedPid;      // out: id of a session the class started, else 0
    char failure[512];       // out: why the item was not applied, NUL-terminated; "" for no reason
};

struct QvObjectClassV1 {
    uint32_t abiVersion;   // QV_OBJECT_CLASS_ABI_VERSION
    const char* className; // the class the library implements, e.g. "Batch"
    // Applies the item; nonzero when done. Must not block on what it starts.
    int (*applySetupItem)(QvObjectCall* call);
};

} // extern "C"

namespace qv {
inline constexpr const char* kObjectClassSymbol = "qv_object_class_v1";
} // namespace qv
