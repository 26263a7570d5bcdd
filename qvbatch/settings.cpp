// qvbatch's scheduler settings: workdays, offset and the calendars.
#include "qvbatch/command.h"

#include "platform/localtime.h"

#include <algorithm>
#include <array>
#include <iostream>

namespace qv::cli {
namespace {

// The settings' own failure, named for the user.
int profileFailure(const std::string& what, const Profile& profile) {
    // The text in what completes the sentence: "write the workdays" gives "cannot write the
    // workdays: " and then the profile's own last error.
    return fail("cannot " + what + ": " + profile.lastError(), kExitFailure);
}

// Indexed directly by CivilDate::month, so months count from 0 here: 0 is January and 11 is
// December.
constexpr std::array<const char*, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// A month as cal shows it, Sunday first, each day followed by its marks through the calendar's
// one rule: D for this day only, Y for every year.
void printMonth(Profile& profile, const std::string& application, CivilDate month) {
    // Both mark strings are read once for the whole month. The dated key carries the year, the
    // yearly key only the month, so yearly marks show up whichever year is printed.
    const std::string dated =
        readMonthString(profile, application, datedKey(month.month, month.year));
    const std::string everyYear = readMonthString(profile, application, yearlyKey(month.month));
    const std::string title = std::string(kMonthNames[static_cast<std::size_t>(month.month)]) +
                              " " + std::to_string(month.year);
    // 7 * 4 + 6 = 34. The longest title, such as "September 2037", has 14 characters, so the
    // unsigned subtraction below cannot wrap; that title gets 10 blanks before it.
    constexpr std::size_t kWidth = 34; // seven cells of four and the blanks between them
    std::cout << std::string((kWidth - title.size()) / 2, ' ') << title << "\n"
              << "Su   Mo   Tu   We   Th   Fr   Sa\n";
    // The month was checked to lie in 1970..2037, where the conversion always answers.
    const int first = firstWeekdayOfMonth(month.month, month.year).value_or(0);
    const int days = calendarMonthDays(month.month, month.year);
    // Each skipped weekday takes five columns, a cell of four and its blank. A month that starts
    // on a Wednesday has first = 3, so 15 blanks put day 1 under We.
    std::string line(static_cast<std::size_t>(first) * 5, ' ');
    for (int day = 1; day <= days; ++day) {
        const DayMarks marks = dayMarks(dated, everyYear, day);
        const std::string letters =
            std::string(marks.oneDay ? "D" : "") + (marks.yearly ? "Y" : "");
        // Four columns: the day right-aligned in two, its letters left-aligned in two.
        std::string cell = (day < 10 ? " " : "") + std::to_string(day) + letters;
        // Padding keeps the columns in step whatever the marks: day 5 with D becomes " 5D ", day
        // 12 with both becomes "12DY".
        cell.resize(4, ' ');
        line += cell;
        // The sum is a multiple of 7 on Saturdays: with first = 3, day 4 gives 7 and ends the
        // first week. The last day also ends its line, or a month that stops in midweek would lose
        // its final row.
        if ((first + day) % 7 != 0 && day != days) {
            line += ' ';
            continue;
        }
        // Drops the padding after the last day. The line holds at least one day number here, so a
        // non-blank character is always found.
        std::cout << line.substr(0, line.find_last_not_of(' ') + 1) << "\n";
        line.clear();
    }
    std::cout << "D: This day only, Y: This day every year\n";
}

} // namespace

// Checks the number of arguments first, then what the action needs, and fills request on the way.
// After a refusal request may be partly filled and must not be used.
CalendarRefusal parseCalendarRequest(const std::vector<std::string>& arguments,
                                     CalendarRequest& request) {
    const std::string forms = "calendar takes list, add NAME, delete NAME, show NAME [YYYY-MM], "
                              "mark NAME YYYY-MM-DD [--yearly], clear NAME YYYY-MM-DD or import "
                              "NAME FILE.ics";
    if (arguments.empty())
        return {forms};
    request.action = arguments[0];
    const std::string& action = request.action;
    const std::size_t count = arguments.size();
    // An unknown action reaches the last branch, where both comparisons fail, so it is refused
    // with the list of forms. The test for --yearly reads arguments[3] only once the count is
    // known to be 4. Past this check the code below may index the arguments its action needs.
    const bool fits = action == "list"                        ? count == 1
                      : action == "add" || action == "delete" ? count == 2
                      : action == "show"                      ? count == 2 || count == 3
                      : action == "mark" ? count == 3 || (count == 4 && arguments[3] == "--yearly")
                                         : (action == "clear" || action == "import") && count == 3;
    if (!fits)
        return {forms};
    if (count > 1)
        request.name = arguments[1];
    if (action == "add") {
        if (std::string error = calendarNameError(request.name, "calendar add"); !error.empty())
            return {error};
        // The agent drops the blanks at the end of a job's calendar field.
        if (request.name.back() == ' ')
            return {"calendar add: a name must not end in a blank: no job could use it"};
    }
    // Without a month the date stays empty, and calendar() then shows the current one.
    if (action == "show" && count == 3) {
        request.date = parseMonth(arguments[2]);
        if (!request.date)
            return {"\"" + arguments[2] + "\" is no month: use YYYY-MM, years 1970 to 2037"};
    }
    if (action == "mark" || action == "clear") {
        request.date = parseDate(arguments[2]);
        if (!request.date)
            return {"\"" + arguments[2] + "\" is no date: use YYYY-MM-DD, years 1970 to 2037"};
        // Only mark gets past the form check with four arguments, and the fourth is then --yearly;
        // for clear this is always false.
        request.yearly = count == 4;
    }
    // The file is read and parsed while the request is still being checked, so calendar() only has
    // to write the marks, and an unreadable file is reported before the calendar's name is looked
    // up.
    if (action == "import") {
        const ICalendarFile file = readICalendarFile(arguments[2]);
        if (!file.error.empty())
            return {"cannot import " + arguments[2] + ": " + file.error};
        ICalendarRead read = readICalendarMarks(file.text);
        // The file is not at fault: the installation is.
        if (read.unavailable)
            return {"cannot read iCalendar files: " + read.error +
                        " (the installation is incomplete)",
                    kExitFailure};
        if (!read.error.empty())
            return {"cannot import " + arguments[2] + ": " + read.error};
        request.imported = std::move(read.marks);
    }
    return {};
}

int Command::workdays(const std::optional<Workdays>& given, bool force) {
    if (!given) {
        std::cout << weekdaysText(readWorkdays(*m_profile)) << "\n";
        return 0;
    }
    // The work-day rules count company workdays: without one, their jobs never run again, which
    // new refuses for a single job.
    if (std::none_of(given->begin(), given->end(), [](bool workday) { return workday; })) {
        const std::optional<std::vector<int>> numbers = listJobRecordNumbers(*m_profile);
        if (!numbers)
            return profileFailure("list the jobs", *m_profile);
        std::string stranded;
        // Collects the affected jobs as a list such as "3, 7". A number whose record cannot be
        // read is passed over.
        for (const int number : *numbers) {
            const auto record = readRecord(number);
            if (record && (record->repeatType() == RepeatWorkdayOfMonth ||
                           record->repeatType() == RepeatWorkdayBeforeMonthEnd))
                stranded += (stranded.empty() ? "" : ", ") + std::to_string(number);
        }
        const std::string effect =
            "with no workday, the jobs that count workdays could never run again: " + stranded;
        // Returns before anything is written. With force the same text becomes a warning on
        // standard error and the change goes ahead.
        if (!stranded.empty() && !force)
            return fail(effect + " (name a workday, or add --force)", kExitUsage);
        if (!stranded.empty())
            std::cerr << "qvbatch: warning: " << effect << "\n";
    }
    if (!writeWorkdays(*m_profile, *given))
        return profileFailure("write the workdays", *m_profile);
    return 0;
}

int Command::offset(std::optional<int> given) {
    if (!given) {
        std::cout << readWorkOffset(*m_profile) << "\n";
        return 0;
    }
    if (!writeWorkOffset(*m_profile, *given))
        return profileFailure("write the work offset", *m_profile);
    return 0;
}

int Command::calendar(const CalendarRequest& request, TimeValue now) {
    // Read before the action is chosen: list prints it, the lookup searches it, and delete takes
    // the calendar's position from it.
    const std::vector<std::string> names = readCalendarList(*m_profile);
    if (request.action == "list") {
        for (const std::string& name : names)
            std::cout << name << "\n";
        return 0;
    }
    // Handled before the lookup below, which would refuse a new name as unknown.
    if (request.action == "add") {
        switch (addCalendar(*m_profile, request.name)) {
        case AddCalendarResult::Added:
            return 0;
        case AddCalendarResult::AlreadyDefined:
            return fail("This calnedar name has already been defined!", kExitUsage);
        case AddCalendarResult::Failed:
            break;
        }
        return profileFailure("add the calendar " + request.name, *m_profile);
    }
    // Default counts as existing even when the list does not hold it, so show, mark, clear and
    // import work on it.
    const bool builtIn = request.name == kDefaultCalendarName;
    if (request.action == "delete" && builtIn)
        return fail("the calendar Default is built in and cannot be deleted", kExitUsage);
    const auto listed = std::find(names.begin(), names.end(), request.name);
    if (listed == names.end() && !builtIn)
        return fail("there is no calendar \"" + request.name +
                        "\" (qvbatch calendar list names them)",
                    kExitUsage);
    if (request.action == "delete") {
        // deleteCalendar is given a position counted from 1: the first name in the list is 1. An
        // unlisted name cannot get here, since Default and unknown names have returned above.
        if (!deleteCalendar(*m_profile, static_cast<int>(listed - names.begin()) + 1))
            return profileFailure("delete the calendar " + request.name, *m_profile);
        return 0;
    }
    const std::string application = calendarApplicationName(request.name);
    if (request.action == "show") {
        const std::optional<LocalTime> today = toLocalTime(now);
        // Only the month and year matter to printMonth; the 1 merely completes the date.
        printMonth(
            *m_profile, application,
            request.date.value_or(today ? CivilDate{today->year, today->month, 1} : CivilDate{}));
        return 0;
    }
    if (request.action == "mark" || request.action == "clear") {
        // Dereferenced unchecked: parseCalendarRequest refuses mark and clear without a valid
        // date, so a request built any other way must set it.
        const CivilDate& day = *request.date;
        const bool written =
            request.action == "mark"
                ? setMark(*m_profile, application, day.month, day.year, day.day, request.yearly)
                : clearMarks(*m_profile, application, day.month, day.year, day.day);
        if (!written)
            return profileFailure(request.action + " the day", *m_profile);
        return 0;
    }
    // import: every mark or none.
    const std::vector<CalendarMark>& marks = request.imported.marks;
    // all_of stops at the first mark that cannot be set, and the false it returns makes the
    // transaction's callback report failure. With no marks it returns true, so a file that yields
    // none is not an error here.
    const bool written = m_profile->transaction([&] {
        return std::all_of(marks.begin(), marks.end(), [&](const CalendarMark& mark) {
            return setMark(*m_profile, application, mark.month, mark.year, mark.day, mark.yearly);
        });
    });
    if (!written)
        return profileFailure("import into the calendar " + request.name, *m_profile);
    // The one-day marks are the remainder: 10 marks of which 3 are yearly print as 7 one-day and 3
    // yearly.
    const auto yearly = static_cast<int>(std::count_if(
        marks.begin(), marks.end(), [](const CalendarMark& mark) { return mark.yearly; }));
    std::cout << "imported " << counted(request.imported.events, "event") << ": "
              << counted(static_cast<int>(marks.size()) - yearly, "one-day mark") << ", "
              << counted(yearly, "yearly mark") << "; skipped "
              << counted(request.imported.timed, "timed event") << ", "
              << counted(request.imported.cancelled, "cancelled event") << ", "
              << counted(request.imported.outOfRange, "event") << " outside 1970..2037\n";
    return 0;
}

} // namespace qv::cli
