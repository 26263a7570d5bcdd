// icalendar.so's work: the marks of an iCalendar text, read with libical.
#include "shared/icalendar/icalendarmodule.h"

#include "platform/ascii.h"
#include "platform/civildate.h"
#include "platform/localtime.h"

#include <libical/ical.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

namespace qv {

namespace {

const std::int64_t kFirstDay = daysFromCivil(kFirstYear, 0, 1);
const std::int64_t kLastDay = daysFromCivil(kLastYear, 11, 31);
constexpr std::int64_t kSecondsPerDay = 86400;
// Days of a yearly event beyond a year mark no further day of the year.
constexpr std::int64_t kDaysPerYear = 366;
// Enough of a content line to hold BEGIN: or END: and a component's name.
constexpr std::size_t kNameBytes = 256;

struct ComponentFree {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
struct IteratorFree {
    void operator()(icalrecur_iterator* iterator) const { icalrecur_iterator_free(iterator); }
};

// Start days of occurrences, ascending, each once.
using Days = std::vector<std::int64_t>;

// One content line: where it starts, its first bytes unfolded, its whole unfolded length.
struct ContentLine {
    int number = 0;
    std::string head;
    std::size_t length = 0;
};

// Whether the line is BEGIN: or END: (true for BEGIN), and the component's name.
std::optional<std::pair<bool, std::string_view>> componentMarker(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string_view keyword = line.substr(0, colon);
    const bool begins = equalsIgnoringAsciiCase(keyword, "BEGIN");
    if (!begins && !equalsIgnoringAsciiCase(keyword, "END"))
        return std::nullopt;
    std::string_view name = line.substr(colon + 1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.remove_suffix(1);
    return std::pair{begins, name};
}

// Why text cannot be given to libical, empty when it can: its lines are within bounds and its
// components nest, each END closing the BEGIN open last. libical would print a stray END to
// standard error and free deep nesting recursively, so neither reaches it.
std::string structureError(std::string_view text) {
    std::vector<std::pair<std::string, int>> open; // component name, line of its BEGIN
    const auto check = [&](const ContentLine& line) -> std::string {
        const std::string where = "line " + std::to_string(line.number);
        if (line.length > kMaxICalendarLineBytes)
            return where + " is longer than " + std::to_string(kMaxICalendarLineBytes) +
                   " bytes unfolded";
        const auto marker = componentMarker(line.head);
        if (!marker)
            return {};
        const auto& [begins, name] = *marker;
        if (begins) {
            open.emplace_back(name, line.number);
            if (open.size() > static_cast<std::size_t>(kMaxICalendarNesting))
                return where + ": components nested deeper than " +
                       std::to_string(kMaxICalendarNesting) + " levels";
            return {};
        }
        if (open.empty())
            return where + ": END:" + std::string(name) + " without its BEGIN";
        if (!equalsIgnoringAsciiCase(open.back().first, name))
            return where + ": END:" + std::string(name) + " closes BEGIN:" + open.back().first +
                   " of line " + std::to_string(open.back().second);
        open.pop_back();
        return {};
    };
    ContentLine line;
    int number = 0;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view physical = text.substr(begin, end - begin);
        begin = end + 1;
        ++number;
        if (!physical.empty() && physical.back() == '\r')
            physical.remove_suffix(1);
        const bool folded = !physical.empty() && (physical[0] == ' ' || physical[0] == '\t');
        if (folded && line.number != 0) {
            physical.remove_prefix(1);
        } else {
            if (line.number != 0)
                if (std::string error = check(line); !error.empty())
                    return error;
            line = {number, {}, 0};
        }
        line.length += physical.size();
        line.head.append(physical.substr(0, kNameBytes - std::min(kNameBytes, line.head.size())));
    }
    if (line.number != 0)
        if (std::string error = check(line); !error.empty())
            return error;
    if (!open.empty())
        return "BEGIN:" + open.back().first + " of line " + std::to_string(open.back().second) +
               " has no END";
    return {};
}

// The first error libical left in component or below it, in the order of the text.
std::string libicalError(icalcomponent* component) {
    if (icalproperty* error = icalcomponent_get_first_property(component, ICAL_XLICERROR_PROPERTY))
        return icalproperty_get_xlicerror(error);
    for (icalcomponent* child = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT);
         child != nullptr; child = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT))
        if (std::string error = libicalError(child); !error.empty())
            return error;
    return {};
}

// Days since 1970-01-01 of an icaltime's date; nullopt when it is no date.
std::optional<std::int64_t> dayOf(const icaltimetype& time) {
    if (icaltime_is_null_time(time) || time.month < 1 || time.month > 12 || time.day < 1 ||
        time.day > daysInMonth(time.year, time.month - 1))
        return std::nullopt;
    return daysFromCivil(time.year, time.month - 1, time.day);
}

icaltimetype dateOf(std::int64_t days) {
    const CivilDate date = civilFromDays(days);
    icaltimetype time = icaltime_null_date();
    time.year = date.year;
    time.month = date.month + 1;
    time.day = date.day;
    return time;
}

void clearList(short* list) {
    list[0] = ICAL_RECURRENCE_ARRAY_MAX;
}

bool listEmpty(const short* list) {
    return list[0] == ICAL_RECURRENCE_ARRAY_MAX;
}

bool cancelled(icalcomponent* event) {
    return icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED;
}

// The days an event covers from each start: DTEND (exclusive) or DURATION, at least one.
std::int64_t spanOf(icalcomponent* event) {
    const int seconds = icaldurationtype_as_int(icalcomponent_get_duration(event));
    return std::max<std::int64_t>(1, (std::int64_t{seconds} + kSecondsPerDay - 1) / kSecondsPerDay);
}

// The seconds between steps of a rule that can repeat within a day, 0 for any other.
std::int64_t subDayStep(const icalrecurrencetype& rule) {
    const std::int64_t interval = std::max<std::int64_t>(1, rule.interval);
    switch (rule.freq) {
    case ICAL_SECONDLY_RECURRENCE:
        return interval;
    case ICAL_MINUTELY_RECURRENCE:
        return interval * 60;
    case ICAL_HOURLY_RECURRENCE:
        return interval * 3600;
    default:
        return 0;
    }
}

// Adds the start days in earliest..kLastDay that rule gives from start (startDay), unordered.
// A date has no time of day, so the parts naming hours, minutes and seconds are dropped, and a
// rule stepping within a day covers each day from the start to its end: its UNTIL, or the day its
// COUNT steps reach from the start's midnight. libical would give such a day once per step.
void addRuleStarts(icalrecurrencetype rule, const icaltimetype& start, std::int64_t startDay,
                   std::int64_t earliest, Days& starts) {
    clearList(rule.by_hour);
    clearList(rule.by_minute);
    clearList(rule.by_second);
    if (const std::int64_t step = subDayStep(rule); step > 0 && step < kSecondsPerDay) {
        std::int64_t last = kLastDay;
        if (rule.count > 0)
            last =
                std::min(last, startDay + (std::int64_t{rule.count} - 1) * step / kSecondsPerDay);
        if (const std::optional<std::int64_t> until = dayOf(rule.until))
            last = std::min(last, *until);
        const bool everyDay = listEmpty(rule.by_day) && listEmpty(rule.by_month_day) &&
                              listEmpty(rule.by_year_day) && listEmpty(rule.by_week_no) &&
                              listEmpty(rule.by_month);
        // Counted, not iterated: libical takes tens of milliseconds for decades of days.
        if (everyDay) {
            for (std::int64_t day = std::max(startDay, earliest); day <= last; ++day)
                starts.push_back(day);
            return;
        }
        if (last < startDay)
            return;
        rule.freq = ICAL_DAILY_RECURRENCE;
        rule.interval = 1;
        rule.count = 0;
        rule.until = dateOf(last);
        clearList(rule.by_set_pos);
    }
    const std::unique_ptr<icalrecur_iterator, IteratorFree> occurrences(
        icalrecur_iterator_new(rule, start));
    if (!occurrences)
        return;
    // Long before 1970 the rule is started near it, where a count does not need every step.
    if (rule.count == 0 && startDay < earliest)
        icalrecur_iterator_set_start(occurrences.get(), dateOf(earliest));
    std::int64_t previous = earliest - 1;
    for (;;) {
        const std::optional<std::int64_t> day = dayOf(icalrecur_iterator_next(occurrences.get()));
        // Without time parts each step gives a later day; a rule that does not stops here.
        if (!day || *day > kLastDay || *day <= previous)
            break;
        if (*day >= earliest)
            starts.push_back(*day);
        previous = std::max(previous, *day);
    }
}

// The start days of an all-day event's occurrences that can reach into 1970..2037: DTSTART, each
// RRULE's and each RDATE's, less each EXDATE.
Days startsOf(icalcomponent* event, const icaltimetype& start, std::int64_t startDay,
              std::int64_t earliest) {
    Days starts;
    const auto add = [&](std::optional<std::int64_t> day) {
        if (day && *day >= earliest && *day <= kLastDay)
            starts.push_back(*day);
    };
    add(startDay);
    for (icalproperty* rrule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
         rrule != nullptr; rrule = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY))
        addRuleStarts(icalproperty_get_rrule(rrule), start, startDay, earliest, starts);
    for (icalproperty* rdate = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY);
         rdate != nullptr; rdate = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
        const icaldatetimeperiodtype value = icalproperty_get_rdate(rdate);
        add(dayOf(icaltime_is_null_time(value.time) ? value.period.start : value.time));
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (icalproperty* exdate = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY);
         exdate != nullptr; exdate = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY))
        if (const auto day = dayOf(icalproperty_get_exdate(exdate)))
            std::erase(starts, *day);
    return starts;
}

// Whether starts are one month and day in every year whose date lies in earliest..kLastDay, so
// that yearly marks show exactly these days wherever the calendar can show them.
bool everyYear(const Days& starts, std::int64_t earliest) {
    if (starts.empty())
        return false;
    const CivilDate first = civilFromDays(starts.front());
    std::size_t next = 0;
    for (std::int64_t year = civilFromDays(earliest).year; year <= kLastYear; ++year) {
        if (first.day > daysInMonth(year, first.month))
            continue;
        const std::int64_t day = daysFromCivil(year, first.month, first.day);
        if (day < earliest || day > kLastDay)
            continue;
        if (next == starts.size() || starts[next] != day)
            return false;
        ++next;
    }
    return next == starts.size();
}

// A VEVENT with the overrides of its occurrences: those of the same UID with a RECURRENCE-ID.
struct Event {
    icalcomponent* series = nullptr;
    std::vector<icalcomponent*> overrides;
};

// The events of the VCALENDARs, in order; an override whose series is missing stands alone.
std::vector<Event> eventsOf(const std::vector<icalcomponent*>& calendars) {
    std::vector<Event> events;
    std::unordered_map<std::string, std::size_t> seriesOfUid;
    std::vector<std::pair<std::string, icalcomponent*>> overrides;
    for (icalcomponent* calendar : calendars)
        for (icalcomponent* event =
                 icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
             event != nullptr;
             event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
            const char* uid = icalcomponent_get_uid(event);
            const bool isOverride =
                uid != nullptr &&
                icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr;
            if (isOverride) {
                overrides.emplace_back(uid, event);
                continue;
            }
            if (uid != nullptr)
                seriesOfUid.emplace(uid, events.size());
            events.push_back({event, {}});
        }
    for (const auto& [uid, event] : overrides) {
        const auto series = seriesOfUid.find(uid);
        if (series == seriesOfUid.end())
            events.push_back({event, {}});
        else
            events[series->second].overrides.push_back(event);
    }
    return events;
}

class MarkCollector {
public:
    explicit MarkCollector(ICalendarMarks& result) : m_result(result) {}

    void addEvent(const Event& event) {
        if (cancelled(event.series)) {
            ++m_result.cancelled;
            return;
        }
        const icaltimetype start = icalcomponent_get_dtstart(event.series);
        const std::optional<std::int64_t> startDay = dayOf(start);
        if (!startDay || !start.is_date) {
            ++m_result.timed;
            return;
        }
        const std::int64_t span = spanOf(event.series);
        const std::int64_t earliest = kFirstDay - span + 1;
        Days starts = startsOf(event.series, start, *startDay, earliest);
        // Each override takes its occurrence's place: its own day and span, or none.
        std::vector<std::pair<std::int64_t, std::int64_t>> moved; // start day, span
        for (icalcomponent* override : event.overrides) {
            if (const auto replaced = dayOf(icalcomponent_get_recurrenceid(override)))
                std::erase(starts, *replaced);
            const icaltimetype overrideStart = icalcomponent_get_dtstart(override);
            const std::optional<std::int64_t> overrideDay = dayOf(overrideStart);
            if (!cancelled(override) && overrideDay && overrideStart.is_date)
                moved.emplace_back(*overrideDay, spanOf(override));
        }
        bool marked = false;
        if (moved.empty() && everyYear(starts, earliest)) {
            marked = addYearly(starts.front(), span);
        } else {
            marked = addDated(starts, span);
            for (const auto& [day, daySpan] : moved)
                marked = addDated({day}, daySpan) || marked;
        }
        ++(marked ? m_result.events : m_result.outOfRange);
    }

    void finish() {
        for (std::size_t month = 0; month < m_yearly.size(); ++month)
            for (std::size_t day = 1; day < m_yearly[month].size(); ++day)
                if (m_yearly[month][day])
                    m_result.marks.push_back(
                        {0, static_cast<int>(month), static_cast<int>(day), true});
        for (std::size_t index = 0; index < m_dated.size(); ++index) {
            if (!m_dated[index])
                continue;
            const CivilDate date = civilFromDays(kFirstDay + static_cast<std::int64_t>(index));
            m_result.marks.push_back({date.year, date.month, date.day, false});
        }
    }

private:
    bool addYearly(std::int64_t startDay, std::int64_t span) {
        for (std::int64_t day = startDay; day < startDay + std::min(span, kDaysPerYear); ++day) {
            const CivilDate date = civilFromDays(day);
            m_yearly[static_cast<std::size_t>(date.month)][static_cast<std::size_t>(date.day)] =
                true;
        }
        return true;
    }

    // Starts come in order, so each day is visited once however much the occurrences overlap.
    bool addDated(const Days& starts, std::int64_t span) {
        bool marked = false;
        std::int64_t markedUntil = kFirstDay;
        for (const std::int64_t start : starts) {
            const std::int64_t end = std::min(start + span - 1, kLastDay);
            for (std::int64_t day = std::max(start, markedUntil); day <= end; ++day) {
                m_dated[static_cast<std::size_t>(day - kFirstDay)] = true;
                marked = true;
            }
            markedUntil = std::max(markedUntil, end + 1);
        }
        return marked;
    }

    ICalendarMarks& m_result;
    std::array<std::array<bool, 32>, 12> m_yearly{};
    std::vector<bool> m_dated =
        std::vector<bool>(static_cast<std::size_t>(kLastDay - kFirstDay + 1));
};

// The VCALENDARs of a parsed text: the root itself, or those under the root that libical puts
// above several.
std::vector<icalcomponent*> calendarsOf(icalcomponent* root) {
    if (icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT)
        return {root};
    std::vector<icalcomponent*> calendars;
    if (icalcomponent_isa(root) == ICAL_XROOT_COMPONENT)
        for (icalcomponent* child =
                 icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT);
             child != nullptr;
             child = icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT))
            calendars.push_back(child);
    return calendars;
}

} // namespace

ICalendarRead parseICalendarMarks(std::string_view text) {
    // iCalendar is text: a NUL byte would end the parser's string early.
    if (text.find('\0') != std::string_view::npos)
        return {{}, "not an iCalendar file: it holds a NUL byte"};
    if (std::string error = structureError(text); !error.empty())
        return {{}, std::move(error)};
    // What libical finds wrong is left in the components and refused below, never a reason to
    // stop the program.
    icalerror_set_errors_are_fatal(0);
    icalerror_clear_errno();
    const std::string terminated(text);
    const std::unique_ptr<icalcomponent, ComponentFree> root(
        icalparser_parse_string(terminated.c_str()));
    const icalerrorenum parseError = icalerrno;
    if (!root)
        return {{}, "not an iCalendar file"};
    if (std::string error = libicalError(root.get()); !error.empty())
        return {{}, "libical: " + error};
    if (parseError != ICAL_NO_ERROR)
        return {{}, std::string("libical: ") + icalerror_strerror(parseError)};
    const std::vector<icalcomponent*> calendars = calendarsOf(root.get());
    if (calendars.empty())
        return {{}, "not an iCalendar file"};
    ICalendarRead read;
    MarkCollector collector(read.marks);
    for (const Event& event : eventsOf(calendars))
        collector.addEvent(event);
    collector.finish();
    return read;
}

} // namespace qv
