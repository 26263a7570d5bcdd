/*
 * Bounds the size of iCalendar text and passes it to a parser in a module loaded on first use, so
 * programs that ask for no marks do without it.
 */
#include "shared/icalendar/icalendar.h"
#include "shared/icalendar/icalendarmodule.h"

#include "platform/boundedread.h"
#include "platform/loadablemodule.h"

#include <utility>

namespace qv {

namespace {

std::string tooLarge() {
    return "larger than " + std::to_string(kMaxICalendarBytes / (1024 * 1024)) + " MiB";
}

} // namespace

ICalendarFile readICalendarFile(const std::filesystem::path& path) {
    BoundedRead read = readBoundedFile(path, kMaxICalendarBytes);
    if (read.tooLarge)
        return {{}, tooLarge()};
    return {std::move(read.text), std::move(read.error)};
}

ICalendarRead readICalendarMarks(std::string_view text) {
    // Checked again because text need not come from readICalendarFile. Exactly 16 MiB passes; a
    // larger text is refused before the module is loaded.
    if (text.size() > kMaxICalendarBytes)
        return {{}, tooLarge()};
    // Loaded once for the process, whether it could be or not.
    static const ModuleFunction<ReadICalendarEntry> module =
        loadModuleFunction<ReadICalendarEntry>(kICalendarLibrary, kICalendarEntry, "iCalendar");
    if (module.function == nullptr)
        return {{}, module.error, true};
    ICalendarRead read;
    module.function(text, &read);
    return read;
}

} // namespace qv
