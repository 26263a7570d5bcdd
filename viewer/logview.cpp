/*
 * Loads a log into a list ordered newest first and derives from it the list to show. The file's
 * text is cut into fields by reads that stop at line ends, all slots are stored in file order, and
 * a walk around the ring copies the used ones into the full list. Day, month, job and action
 * choices each set their own state, clear the competing kinds, and then rebuild the shown list
 * from the full one. Sorting only reverses the shown list, so the full list keeps its order.
 */
#include "viewer/logview.h"

#include "platform/decimal.h"
#include "shared/logfile/logfile.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace qv {

namespace {

// The viewer's text buffers for a chosen job or action hold 199 characters.
constexpr std::size_t kFilterCapacity = 199;
// One whole line with its line feed, so the next read starts at slot 1.
constexpr std::size_t kHeaderRead = kLogLineBytes;
constexpr std::size_t kDroppedColumns = 5;
// More than the 99 characters and line feed that a full line has left after column 101, so the
// line feed normally ends this read. Whatever an overlong line still has after it is read as the
// next slot.
constexpr std::size_t kRestOfLine = 199;

// Fixed-length reads of a text, as a text stream gives them: at most count characters, ending
// early after a line feed, which belongs to the read.
class TextReads {
public:
    // m_lineEnd is computed from m_text, so it must stay declared after it.
    explicit TextReads(std::string_view text) : m_text(text), m_lineEnd(lineEndFrom(0)) {}

    std::string_view next(std::size_t count) {
        // Never reaches past the end: once the text is used up, the length is 0 and each read is
        // empty.
        std::size_t length = std::min(count, m_text.size() - m_position);
        if (m_lineEnd < m_position + length)
            length = m_lineEnd - m_position + 1;
        const std::string_view read = m_text.substr(m_position, length);
        m_position += length;
        // Search again only when the read consumed the line feed; until then the stored position
        // still holds for the next read.
        if (m_position > m_lineEnd)
            m_lineEnd = lineEndFrom(m_position);
        return read;
    }

private:
    // One search per line, not per read: the position of the next line feed, or the text's end.
    std::size_t lineEndFrom(std::size_t position) const {
        const std::size_t found = m_text.find('\n', position);
        return found == std::string_view::npos ? m_text.size() : found;
    }

    std::string_view m_text;
    std::size_t m_position = 0;
    std::size_t m_lineEnd;
};

template <std::size_t Width> void readField(TextReads& reads, LogField<Width>& field) {
    field.assign(reads.next(Width));
}

// The reads must follow the column order, as each one moves the position. If a line ends inside a
// field, the remaining fields are filled from the next line.
void readSlot(TextReads& reads, LogEntry& entry) {
    readField(reads, entry.dayName);
    readField(reads, entry.monthName);
    readField(reads, entry.dayOfMonth);
    readField(reads, entry.time);
    readField(reads, entry.year);
    reads.next(kDroppedColumns);
    readField(reads, entry.job);
    readField(reads, entry.action);
    reads.next(kRestOfLine);
}

// A chosen text as the filter keeps it: cut to its buffer, padded with blanks to the field.
std::string filterText(std::string_view selected, std::size_t width) {
    // Padding makes even an empty selection a filter of blanks, which matches blank fields, while
    // an empty filter string means that none is set. A text longer than the field is not cut to
    // it, and so matches nothing.
    std::string text(selected.substr(0, kFilterCapacity));
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

// filter was padded to width by filterText; a field cut short by a line end counts as padded.
bool fieldEquals(std::string_view field, std::string_view filter, std::size_t width) {
    // The field has to be a prefix of the filter, with only blanks after it: "COPY" cut short
    // equals COPY padded to 20, but BACK does not equal BACKUP. A line feed kept in the field
    // counts as a character.
    return filter.size() == width && filter.starts_with(field) &&
           filter.find_first_not_of(' ', field.size()) == std::string_view::npos;
}

template <typename Field>
std::vector<std::string> distinct(std::span<const LogEntry> entries, Field LogEntry::*field) {
    // std::string orders by unsigned byte value.
    std::set<std::string> texts;
    for (const LogEntry& entry : entries)
        texts.emplace((entry.*field).text());
    return {texts.begin(), texts.end()};
}

} // namespace

bool LogEntry::isEntry() const {
    const std::string_view first = dayName.text();
    // The cast matters where char is signed: a byte of 0x80 or more would be negative there and
    // its slot would be skipped.
    return !first.empty() && static_cast<unsigned char>(first.front()) > ' ';
}

std::filesystem::path FindLogFile() {
    // With an error code current_path does not throw; on failure the search goes on with an empty
    // path.
    std::error_code error;
    std::filesystem::path current = std::filesystem::current_path(error);
    if (error)
        current.clear();
    if (std::optional<std::filesystem::path> found = findLogFile(current, "DPATH"))
        return *found;
    return kLogFileName;
}

LogLoadResult LoadLogFile(const std::filesystem::path& path, LogLoadBuffers& buffers,
                          std::vector<LogEntry>& full, std::string* error) {
    // Emptied before anything can fail, so each early return leaves no entries of an earlier load.
    full.clear();
    if (!readLogText(path, buffers.text, error))
        return {LogLoadError::CannotRead};
    if (std::optional<std::string> fault = logTextFault(buffers.text)) {
        if (error)
            *error = std::move(*fault);
        return {LogLoadError::NotALog};
    }

    TextReads reads(buffers.text);
    int next = leadingDecimal(reads.next(kHeaderRead));
    // The writer never stores another number; a damaged header is walked as 0.
    if (next < 0 || next > kLogSlotCount)
        next = 0;
    // Every field of every slot is assigned: those the file does not reach stay empty.
    std::vector<LogEntry>& slots = buffers.slotArray;
    // Entries of the previous load may still be here; readSlot overwrites each field, with an
    // empty one where the text has ended.
    slots.resize(kLogSlotCount);
    for (LogEntry& slot : slots)
        readSlot(reads, slot);

    // Newest first: the slot before the one the header names, cyclically, down to that one.
    int index = next >= 2 ? next - 2 : kLogSlotCount - 1;
    for (int visited = 0; visited < kLogSlotCount; ++visited) {
        const LogEntry& slot = slots[static_cast<std::size_t>(index)];
        if (slot.isEntry())
            full.push_back(slot);
        index = index == 0 ? kLogSlotCount - 1 : index - 1;
    }
    return {};
}

LogView::LogView() {
    // Neither list can hold more than one entry per slot, so filling them needs no further
    // allocation.
    m_full.reserve(kLogSlotCount);
    m_shown.reserve(kLogSlotCount);
}

LogLoadResult LogView::load(const std::filesystem::path& path, std::string* error) {
    const LogLoadResult loaded = LoadLogFile(path, m_buffers, m_full, error);
    // Also after a failure: m_full is empty then, and the shown list must not keep the old
    // entries.
    showFullList();
    return loaded;
}

LogLoadResult LogView::refresh(const std::filesystem::path& path, std::string* error) {
    // Must come before the load, which leaves the choices alone.
    clearChoices();
    m_sortOffersAscending = true;
    return load(path, error);
}

void LogView::chooseDay(int weekday) {
    toggleChoice(m_days, m_months, weekday);
}

void LogView::chooseMonth(int month) {
    toggleChoice(m_months, m_days, month);
}

void LogView::chooseJob(std::optional<std::string_view> selected) {
    chooseField(m_jobFilter, selected, decltype(LogEntry::job)::kWidth);
}

void LogView::chooseAction(std::optional<std::string_view> selected) {
    chooseField(m_actionFilter, selected, decltype(LogEntry::action)::kWidth);
}

void LogView::toggleSort() {
    // Turns the present order around without comparing dates, so a second call restores it.
    std::reverse(m_shown.begin(), m_shown.end());
    m_sortOffersAscending = !m_sortOffersAscending;
}

std::vector<std::string> LogView::distinctJobs() const {
    return distinct(full(), &LogEntry::job);
}

std::vector<std::string> LogView::distinctActions() const {
    return distinct(full(), &LogEntry::action);
}

bool LogView::dayChecked(int weekday) const {
    return weekday >= 0 && weekday < static_cast<int>(m_days.size()) &&
           m_days[static_cast<std::size_t>(weekday)];
}

bool LogView::monthChecked(int month) const {
    return month >= 0 && month < static_cast<int>(m_months.size()) &&
           m_months[static_cast<std::size_t>(month)];
}

void LogView::toggleChoice(std::span<bool> chosen, std::span<bool> dropped, int index) {
    // Checked before any change, so an index out of range leaves the other choices standing as
    // well.
    if (index < 0 || index >= static_cast<int>(chosen.size()))
        return;
    m_jobFilter.clear();
    m_actionFilter.clear();
    std::fill(dropped.begin(), dropped.end(), false);
    chosen[static_cast<std::size_t>(index)] = !chosen[static_cast<std::size_t>(index)];
    // With nothing checked matches would accept no entry, so unchecking the last day or month
    // needs the full list instead.
    if (std::find(chosen.begin(), chosen.end(), true) != chosen.end())
        buildShownList();
    else
        showFullList();
}

void LogView::chooseField(std::string& filter, std::optional<std::string_view> selected,
                          std::size_t width) {
    // Taken before clearChoices, because filter refers to one of the two strings that it empties.
    std::string text = selected ? filterText(*selected, width) : filter;
    clearChoices();
    filter = std::move(text);
    buildShownList();
}

void LogView::clearChoices() {
    m_jobFilter.clear();
    m_actionFilter.clear();
    m_days.fill(false);
    m_months.fill(false);
}

void LogView::buildShownList() {
    // Entries are copied in the order of m_full, so a rebuilt list is newest first even if the old
    // one was reversed.
    m_shown.clear();
    for (const LogEntry& entry : m_full)
        if (matches(entry))
            m_shown.push_back(entry);
}

void LogView::showFullList() {
    m_shown = m_full;
}

bool LogView::matches(const LogEntry& entry) const {
    // One hit is enough, which is what lets several days or months add up. The choosing methods
    // clear the other kinds, so the tests here do not mix.
    if (!m_jobFilter.empty() &&
        fieldEquals(entry.job.text(), m_jobFilter, decltype(LogEntry::job)::kWidth))
        return true;
    if (!m_actionFilter.empty() &&
        fieldEquals(entry.action.text(), m_actionFilter, decltype(LogEntry::action)::kWidth))
        return true;
    for (std::size_t day = 0; day < m_days.size(); ++day)
        if (m_days[day] && entry.dayName.text() == kLogDayNames[day])
            return true;
    for (std::size_t month = 0; month < m_months.size(); ++month)
        if (m_months[month] && entry.monthName.text() == kLogMonthNames[month])
            return true;
    return false;
}

} // namespace qv
