/*
 * Opens a shared library and looks up one entry in it, returning either the address or an error
 * text. On success the handle is dropped without dlclose, which keeps the library mapped and the
 * address valid.
 */
#include "platform/loadablemodule.h"

#include "platform/root.h"

#include <dlfcn.h>

namespace qv {

ModuleEntry loadModuleEntry(std::string_view fileName, const char* entry, std::string_view what) {
    ModuleEntry loaded;
    loaded.file = libraryFilePath(fileName);
    const std::string name = loaded.file.string();
    // RTLD_NOW resolves all undefined symbols here, so a missing function fails the load with a
    // reason instead of ending the process at its first call.
    void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = ::dlerror();
        std::string reason = error ? error : "unknown error";
        // dlerror names the file first, as the failure does already.
        if (reason.starts_with(name + ": "))
            reason.erase(0, name.size() + 2);
        loaded.error = moduleFailureText(loaded.file, reason);
        return loaded;
    }
    loaded.address = ::dlsym(library, entry);
    if (loaded.address == nullptr) {
        ::dlclose(library);
        loaded.error = moduleFailureText(loaded.file, "not the " + std::string(what) + " module");
    }
    return loaded;
}

std::string moduleFailureText(const std::filesystem::path& file, std::string_view reason) {
    return "cannot load " + file.string() + ": " + std::string(reason);
}

} // namespace qv
