#include "shared/icalendar/icalendar.h"

#include "platform/civildate.h"
#include "platform/localtime.h"

#include <libical/ical.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string>

namespace qv {

namespace {

const std::int64_t kFirstDay = daysFromCivil(kFirstYear, 0, 1);
const std::int64_t kLastDay = daysFromCivil(kLastYear, 11, 31);
// Occurrences looked at per event: a daily rule from 1700 reaches 2037 well within, and a rule
// that keeps giving one date (HOURLY on a date) cannot hold the reader up.
constexpr int kMaxOccurrences = 200000;
// Days of a yearly event beyond a year mark no further day of the year.
constexpr std::int64_t kDaysPerYear = 366;

struct ComponentFree {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
struct IteratorFree {
    void operator()(icalrecur_iterator* iterator) const { icalrecur_iterator_free(iterator); }
};

bool listEmpty(const short* list) {
    return list[0] == ICAL_RECURRENCE_ARRAY_MAX;
}

// A list that is empty or holds only value.
bool listIsAtMost(const short* list, int value) {
    return listEmpty(list) || (list[0] == value && list[1] == ICAL_RECURRENCE_ARRAY_MAX);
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

bool hasProperty(icalcomponent* event, icalproperty_kind kind) {
    return icalcomponent_get_first_property(event, kind) != nullptr;
}

// The rule gives the event's own month and day in every year, for ever.
bool everyYear(const icalrecurrencetype& rule, const icaltimetype& start) {
    return rule.freq == ICAL_YEARLY_RECURRENCE && rule.interval <= 1 && rule.count == 0 &&
           icaltime_is_null_time(rule.until) && listEmpty(rule.by_day) &&
           listEmpty(rule.by_week_no) && listEmpty(rule.by_year_day) &&
           listEmpty(rule.by_set_pos) && listIsAtMost(rule.by_month, start.month) &&
           listIsAtMost(rule.by_month_day, start.day);
}

// The days an event covers from each start: DTEND (exclusive) or DURATION, at least one.
std::int64_t spanOf(icalcomponent* event) {
    const int seconds = icaldurationtype_as_int(icalcomponent_get_duration(event));
    return std::max<std::int64_t>(1, (std::int64_t{seconds} + 86399) / 86400);
}

// The start days of an event's occurrences that can reach into 1970..2037, in order.
std::set<std::int64_t> startsOf(icalcomponent* event, const icaltimetype& start,
                                std::int64_t startDay, std::int64_t span) {
    const std::int64_t earliest = kFirstDay - span + 1;
    std::set<std::int64_t> starts;
    const auto add = [&](std::optional<std::int64_t> day) {
        if (day && *day >= earliest && *day <= kLastDay)
            starts.insert(*day);
    };
    icalproperty* rrule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
    if (rrule == nullptr) {
        add(startDay);
    } else {
        const icalrecurrencetype rule = icalproperty_get_rrule(rrule);
        const std::unique_ptr<icalrecur_iterator, IteratorFree> occurrences(
            icalrecur_iterator_new(rule, start));
        // Long before 1970 the rule is started near it, where a count does not need every step.
        if (occurrences && rule.count == 0 && startDay < earliest)
            icalrecur_iterator_set_start(occurrences.get(), dateOf(earliest));
        for (int n = 0; occurrences && n < kMaxOccurrences; ++n) {
            const icaltimetype next = icalrecur_iterator_next(occurrences.get());
            const std::optional<std::int64_t> day = dayOf(next);
            if (!day || *day > kLastDay)
                break;
            add(day);
        }
    }
    for (icalproperty* rdate = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY);
         rdate != nullptr; rdate = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY))
        add(dayOf(icalproperty_get_rdate(rdate).time));
    for (icalproperty* exdate = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY);
         exdate != nullptr; exdate = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY))
        if (const auto day = dayOf(icalproperty_get_exdate(exdate)))
            starts.erase(*day);
    return starts;
}

class MarkCollector {
public:
    explicit MarkCollector(ICalendarMarks& result) : m_result(result) {}

    void addEvent(icalcomponent* event) {
        const icaltimetype start = icalcomponent_get_dtstart(event);
        const std::optional<std::int64_t> startDay = dayOf(start);
        if (!startDay || !start.is_date) {
            ++m_result.timed;
            return;
        }
        const std::int64_t span = spanOf(event);
        icalproperty* rrule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
        const bool yearly = rrule != nullptr && !hasProperty(event, ICAL_EXDATE_PROPERTY) &&
                            everyYear(icalproperty_get_rrule(rrule), start);
        const bool marked = yearly ? addYearly(*startDay, span)
                                   : addDated(startsOf(event, start, *startDay, span), span);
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
    // A yearly event starting after 2037 has no day in range.
    bool addYearly(std::int64_t startDay, std::int64_t span) {
        if (startDay > kLastDay)
            return false;
        for (std::int64_t day = startDay; day < startDay + std::min(span, kDaysPerYear); ++day) {
            const CivilDate date = civilFromDays(day);
            m_yearly[static_cast<std::size_t>(date.month)][static_cast<std::size_t>(date.day)] =
                true;
        }
        return true;
    }

    // Starts come in order, so each day is visited once however much the occurrences overlap.
    bool addDated(const std::set<std::int64_t>& starts, std::int64_t span) {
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

std::optional<ICalendarMarks> readICalendarMarks(std::string_view text) {
    // iCalendar is text: a NUL byte would end the parser's string early.
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    // What libical finds wrong is left in the components, never a reason to stop the program.
    icalerror_set_errors_are_fatal(0);
    const std::string terminated(text);
    const std::unique_ptr<icalcomponent, ComponentFree> root(
        icalparser_parse_string(terminated.c_str()));
    if (!root)
        return std::nullopt;
    const std::vector<icalcomponent*> calendars = calendarsOf(root.get());
    if (calendars.empty())
        return std::nullopt;
    ICalendarMarks result;
    MarkCollector collector(result);
    for (icalcomponent* calendar : calendars)
        for (icalcomponent* event =
                 icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
             event != nullptr;
             event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT))
            collector.addEvent(event);
    collector.finish();
    return result;
}

} // namespace qv
