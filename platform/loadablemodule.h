#pragma once
// A module of the programs' own (NAME.so), loaded at the moment it is first needed, so that the
// libraries it links are mapped only by the processes that use it. It is found as libraryFilePath
// finds it, and once loaded it stays loaded for the process's life, as the class libraries do.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

struct ModuleEntry {
    void* address = nullptr;    // the entry's; nullptr when the module could not be used
    std::filesystem::path file; // where the module was looked for
    std::string error;          // when not used: "cannot load FILE: REASON"
};

// Loads the module fileName and looks up its exported entry; the reason is the loader's when the
// file is missing or no loadable module, "not the WHAT module" when it lacks the entry.
[[nodiscard]] ModuleEntry loadModuleEntry(std::string_view fileName, const char* entry,
                                          std::string_view what);

// What "cannot load FILE: REASON" says.
std::string moduleFailureText(const std::filesystem::path& file, std::string_view reason);

// loadModuleEntry's entry as the function it is.
template <typename Function> struct ModuleFunction {
    Function function = nullptr;
    std::filesystem::path file;
    std::string error;
};
template <typename Function>
[[nodiscard]] ModuleFunction<Function>
loadModuleFunction(std::string_view fileName, const char* entry, std::string_view what) {
    ModuleEntry loaded = loadModuleEntry(fileName, entry, what);
    return {reinterpret_cast<Function>(loaded.address), std::move(loaded.file),
            std::move(loaded.error)};
}

} // namespace qv
