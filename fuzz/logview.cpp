// The viewer's load of a log file of any content and its choices over what it loaded. Input:
// the file as logFileBytes takes it.
#include "viewer/logview.h"
#include "fuzz/fuzzinput.h"
#include "fuzz/logbytes.h"
#include "shared/logfile/logfile.h"
#include "testsupport/testenv.h"

#include <string>
#include <vector>

namespace {

using qv::fuzz::check;
using qv::fuzz::logPath;

// An entry's columns as one text, to compare loads.
std::string columns(const qv::LogEntry& entry) {
    // A bar closes every field, so text that slips from one field into its neighbour changes the
    // result: "ab" and "c" give "ab|c|", but "a" and "bc" give "a|bc|".
    std::string text;
    for (std::string_view field :
         {entry.dayName.text(), entry.monthName.text(), entry.dayOfMonth.text(), entry.time.text(),
          entry.year.text(), entry.job.text(), entry.action.text()}) {
        text += field;
        text += '|';
    }
    return text;
}

// Keeps the order of the entries, so comparing two results with == also fails when the same
// entries come in another order.
std::vector<std::string> columnsOf(const std::vector<qv::LogEntry>& entries) {
    std::vector<std::string> texts;
    for (const qv::LogEntry& entry : entries)
        texts.push_back(columns(entry));
    return texts;
}

// Kept across inputs, as a window keeps them across reloads: nothing may carry over.
qv::LogLoadBuffers& sharedBuffers() {
    static qv::LogLoadBuffers buffers;
    return buffers;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qv::fuzz::FuzzInput input(data, size);
    // Taken before the file's bytes, since logFileBytes uses up all the input that is left.
    // Changing the order would give saved inputs another meaning.
    const std::uint8_t weekday = input.byte();
    const std::string content = qv::fuzz::logFileBytes(input);
    qv::test::writeFile(logPath(), content);

    // Starts with one entry so that a refused load has something to clear: the full.empty() check
    // below fails if the loader leaves the list as it was.
    std::vector<qv::LogEntry> full(1);
    std::string error;
    const qv::LogLoadResult loaded = qv::LoadLogFile(logPath(), sharedBuffers(), full, &error);
    check(loaded || loaded.error == qv::LogLoadError::NotALog,
          "a regular file is loaded or refused as no log");
    check(loaded || (full.empty() && !error.empty()), "a refused file gives no entries, a reason");
    check(full.size() <= static_cast<std::size_t>(qv::kLogSlotCount), "at most 2000 entries");
    for (const qv::LogEntry& entry : full) {
        check(entry.isEntry(), "only entries are listed");
        for (std::string_view field :
             {entry.dayName.text(), entry.monthName.text(), entry.dayOfMonth.text(),
              entry.time.text(), entry.year.text(), entry.job.text(), entry.action.text()})
            check(field.find('\n') == std::string_view::npos || field.back() == '\n',
                  "a line end can only end a field");
    }
    // The same file again, through buffers no load has used. A difference in the error or the
    // columns then comes from what earlier inputs left in sharedBuffers.
    qv::LogLoadBuffers fresh;
    std::vector<qv::LogEntry> again;
    check(qv::LoadLogFile(logPath(), fresh, again).error == loaded.error,
          "a file is loaded or refused again");
    check(columnsOf(again) == columnsOf(full), "a load does not depend on the one before");

    qv::LogView view;
    check(view.load(logPath()).error == loaded.error, "the view loads the file as alone");
    // A byte of 9 gives day 1, a byte of 15 gives 7.
    const int day = weekday % 8; // 7 is out of range: nothing changes
    view.chooseDay(day);
    if (day == 7) {
        check(view.shown().size() == view.full().size(), "no day shows the whole list");
    } else {
        // An empty list passes too: this finds entries of a wrong day, not entries that are left
        // out.
        for (const qv::LogEntry& entry : view.shown())
            check(entry.dayName.text() == qv::kLogDayNames[static_cast<std::size_t>(day)],
                  "a day shows only its entries");
    }
    return 0;
}
