// The start-up file parser: config.sys or autoexec.bat of any content on the boot drive, and the
// search paths it puts in front of the inherited ones. Input: one byte (even: config.sys read by
// a desktop program, odd: autoexec.bat read by a DOS one), then the file.
#include "platform/bootenv.h"
#include "fuzz/fuzzinput.h"
#include "testsupport/testenv.h"

#include <array>
#include <cstdlib>

namespace {

using qv::fuzz::check;

// The inherited values: a list, an empty value and none.
struct Inherited {
    const char* variable;
    const char* value; // nullptr: unset
};
constexpr std::array<Inherited, 3> kInherited{
    {{"PATH", "/usr/bin:/bin"}, {"DPATH", ""}, {"BOOKSHELF", nullptr}}};

const std::filesystem::path& bootDrive() {
    static const qv::test::ScopedRoot root;
    static const qv::test::ScopedEnv bootLetter("QVBATCH_BOOT_DRIVE", std::nullopt);
    static const std::filesystem::path drive = [] {
        // Directories for the translation's case lookup to find.
        std::filesystem::create_directories(root.path() / "drives" / "c" / "OS2" / "System");
        std::filesystem::create_directories(root.path() / "drives" / "d" / "work");
        return root.path() / "drives" / "c";
    }();
    return drive;
}

// An empty element of a search path stands for the working directory.
bool hasEmptyElement(std::string_view list) {
    return list.empty() || list.front() == ':' || list.back() == ':' ||
           list.find("::") != std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qv::fuzz::FuzzInput input(data, size);
    const bool dos = (input.byte() & 1) != 0;
    const std::filesystem::path& drive = bootDrive();
    std::error_code ignored;
    std::filesystem::remove(drive / "config.sys", ignored);
    std::filesystem::remove(drive / "autoexec.bat", ignored);
    qv::test::writeFile(drive / (dos ? "autoexec.bat" : "config.sys"), input.rest());
    for (const Inherited& inherited : kInherited) {
        if (inherited.value)
            setenv(inherited.variable, inherited.value, 1);
        else
            unsetenv(inherited.variable);
    }

    // The file is private (writeFile makes it 0600): it is always used.
    check(qv::applyBootEnvironment(dos ? qv::BootShell::Dos : qv::BootShell::Desktop).empty(),
          "a private start-up file is used");

    for (const Inherited& inherited : kInherited) {
        const char* now = std::getenv(inherited.variable);
        const std::string_view before = inherited.value ? inherited.value : "";
        if (now == nullptr) {
            check(inherited.value == nullptr, "an inherited variable is never removed");
            continue;
        }
        const std::string_view value = now;
        if (value == before)
            continue;
        // Directories in front, joined with ':', then what was inherited.
        check(before.empty() || (value.size() > before.size() && value.ends_with(before) &&
                                 value[value.size() - before.size() - 1] == ':'),
              "the inherited value stays behind the start-up file's directories");
        const std::string_view added =
            before.empty() ? value : value.substr(0, value.size() - before.size() - 1);
        check(!hasEmptyElement(added), "no empty directory (the working one) is put in front");
    }
    return 0;
}
