// Opening a desktop file of any content, then finding, creating, changing and destroying objects
// as the programs do. No object is opened: nothing is started and no class library is loaded.
// The input is the file.
#include "shared/desktop/desktop.h"
#include "fuzz/fuzzinput.h"
#include "testsupport/testenv.h"

namespace {

using qv::fuzz::check;

void readObjects(qv::Desktop& desktop) {
    const qv::ObjectHandle root = qv::WinQueryObject(desktop, qv::kDesktopObjectId);
    if (root != 0) {
        const std::optional<qv::DesktopObject> info = qv::queryObjectInfo(desktop, root);
        check(!info || info->handle == root, "an object found is the one asked for");
    }
    for (const char* className : {"WPFolder", "WPProgram", "Batch"}) {
        for (const qv::DesktopObject& object : qv::objectsOfClass(desktop, className))
            check(object.handle != 0 && object.className == className,
                  "a class's objects are of that class");
    }
    // Read for the query on a damaged file alone: any answer is one.
    qv::registeredClassLibrary(desktop, "Batch");
}

// Every change is made on any file that opens; on a sound one, what was written reads back.
void changeObjects(qv::Desktop& desktop, bool sound) {
    const qv::ObjectHandle handle =
        qv::WinCreateObject(desktop, "WPFolder", "Folder", "OBJECTID=<FUZZ_FOLDER>",
                            qv::kDesktopObjectId, qv::CO_REPLACEIFEXISTS);
    if (handle == 0)
        return;
    const qv::ObjectHandle found = qv::WinQueryObject(desktop, "<FUZZ_FOLDER>");
    check(!sound || found == handle, "a new object is found");
    const std::string value("a;b=\0c", 6);
    if (qv::setObjectValue(desktop, handle, "KEY", value))
        check(!sound || qv::queryObjectValue(desktop, handle, "KEY") == value,
              "an object's value reads back byte for byte");
    if (qv::setObjectTitle(desktop, handle, "Renamed")) {
        const std::optional<qv::DesktopObject> info = qv::queryObjectInfo(desktop, handle);
        check(!sound || (info && info->title == "Renamed"), "a title set reads back");
    }
    if (qv::WinDestroyObject(desktop, handle))
        check(!sound || qv::WinQueryObject(desktop, "<FUZZ_FOLDER>") == 0,
              "a destroyed object is gone");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const qv::test::TempDir dir;
    const std::filesystem::path file = dir.path() / "desktop.db";
    qv::fuzz::writeDatabaseFile(file, std::string_view(reinterpret_cast<const char*>(data), size));
    const bool sound = qv::fuzz::isSoundDatabase(file);
    std::string error;
    const std::unique_ptr<qv::Desktop> desktop = qv::Desktop::open(file, &error);
    if (!desktop) {
        check(!error.empty(), "a refused file has a reason");
        return 0;
    }
    readObjects(*desktop);
    changeObjects(*desktop, sound);
    return 0;
}
