#pragma once
// The log viewer's lists, free of the window: BATCHLOG.DAT loaded newest first into the full
// list, and the shown list that the day, month, job and action choices narrow, Sort reverses and
// Refresh restores. The window owns one LogView, draws shown() and mirrors the check marks and
// the Sort item's text from it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// One column of a slot line as a fixed-length read leaves it: Width characters, trailing blanks
// included; fewer when the line or the file ended inside it (a line feed read is kept).
template <std::size_t Width> class LogField {
public:
    static constexpr std::size_t kWidth = Width;
    std::string_view text() const { return {m_chars.data(), m_size}; }
    // The text as the window and the report draw it: without the line end a short line left.
    std::string_view shownText() const {
        std::string_view shown = text();
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
            shown.remove_suffix(1);
        return shown;
    }
    // Keeps at most Width characters.
    void assign(std::string_view text) {
        m_size = static_cast<std::uint8_t>(text.size() < Width ? text.size() : Width);
        // A whole field, the common case, is copied with a length known to the compiler.
        if (m_size == Width)
            std::memcpy(m_chars.data(), text.data(), Width);
        else
            std::memcpy(m_chars.data(), text.data(), m_size);
    }

private:
    static_assert(Width <= 255);
    std::array<char, Width> m_chars{};
    std::uint8_t m_size = 0;
};

// A slot line as the viewer holds it, columns 1-25 and 31-101; the rest is dropped.
struct LogEntry {
    LogField<4> dayName;    // "Mon "
    LogField<4> monthName;  // "Jan "
    LogField<3> dayOfMonth; // "05 "
    LogField<9> time;       // "14:03:59 "
    LogField<5> year;       // "2026 "
    LogField<20> job;       // the ProgramName column
    LogField<51> action;    // the first 51 characters of the message column

    // Every slot whose first character is above a blank (as an unsigned byte) holds an entry.
    bool isEntry() const;
};

// The texts the day and month choices select, with the trailing blank of their fields; indexed
// by weekday (0 = Sunday) and by month (0 = January).
inline constexpr std::array<std::string_view, 7> kLogDayNames = {"Sun ", "Mon ", "Tue ", "Wed ",
                                                                 "Thu ", "Fri ", "Sat "};
inline constexpr std::array<std::string_view, 12> kLogMonthNames = {
    "Jan ", "Feb ", "Mar ", "Apr ", "May ", "Jun ", "Jul ", "Aug ", "Sep ", "Oct ", "Nov ", "Dec "};

// batchlog.dat (any case) in the current directory, else in the first DPATH directory that holds
// it (drive paths translated); else the bare name, that is the file in the current directory.
std::filesystem::path FindLogFile();

// What a load reads into, kept from one load to the next so that a reload reuses its memory:
// the file's text and the slot array in file order.
struct LogLoadBuffers {
    std::string text;
    std::vector<LogEntry> slotArray;
};

// Why a load gave no list: the file cannot be read, or it is no log at all (see logTextFault in
// shared/logfile; a short or damaged log loads).
enum class LogLoadError { None, CannotRead, NotALog };
struct LogLoadResult {
    LogLoadError error = LogLoadError::None;
    explicit operator bool() const { return error == LogLoadError::None; }
};

// Reads path as text (CR LF as LF): the header's leading decimal number N, then the 2000 slot
// lines by fixed-length reads, each stopping after a line end (4, 4, 3, 9, 5 characters, 5
// dropped, 20, 51, then the rest of the line, at most 199). Replaces full with the entries in the
// ring's order from newest to oldest: slots N - 1 down to 1, then 2000 down to N. A number
// outside 0..2000 is taken as 0 (newest in slot 2000); slots missing at the end of a short file
// are empty. A failure empties full and puts the reason in error.
[[nodiscard]] LogLoadResult LoadLogFile(const std::filesystem::path& path, LogLoadBuffers& buffers,
                                        std::vector<LogEntry>& full, std::string* error = nullptr);

// The shown list and the choices that build it. Days combine with days and months with months;
// a day choice drops the months, the job and the action, a month choice the days, the job and
// the action. A job or action filter matches the whole field, byte for byte, both padded with
// blanks to the field's width. The filters rebuild the list newest first and leave the Sort
// state alone.
class LogView {
public:
    LogView();

    // Loads path into the full list and shows all of it; the choices are left as they are (the
    // window loads once at start, when there are none). A failure leaves both lists empty.
    [[nodiscard]] LogLoadResult load(const std::filesystem::path& path,
                                     std::string* error = nullptr);
    // Drops every choice, offers the ascending order again and loads path afresh.
    [[nodiscard]] LogLoadResult refresh(const std::filesystem::path& path,
                                        std::string* error = nullptr);

    // Toggles a weekday (0 = Sunday) or a month (0 = January); out of range does nothing. With
    // none checked afterwards the whole full list is shown.
    void chooseDay(int weekday);
    void chooseMonth(int month);
    // The end of the job or action dialog: the selected text (at most 199 characters are kept),
    // or nullopt when it was closed without a choice, which keeps the earlier filter. Either way
    // the other filter, the days and the months are dropped.
    void chooseJob(std::optional<std::string_view> selected);
    void chooseAction(std::optional<std::string_view> selected);
    // Reverses the shown list and flips what the Sort item offers.
    void toggleSort();

    std::span<const LogEntry> full() const { return m_full; }
    std::span<const LogEntry> shown() const { return m_shown; }
    // The distinct job or action fields of the full list, in ascending byte order, for the
    // choice dialog.
    std::vector<std::string> distinctJobs() const;
    std::vector<std::string> distinctActions() const;

    bool dayChecked(int weekday) const;
    bool monthChecked(int month) const;
    const std::string& jobFilter() const { return m_jobFilter; }
    const std::string& actionFilter() const { return m_actionFilter; }
    // True while the Sort item offers the ascending order ("Assending "), false while it offers
    // the descending one ("Desending ").
    bool sortOffersAscending() const { return m_sortOffersAscending; }

private:
    void toggleChoice(std::span<bool> chosen, std::span<bool> dropped, int index);
    void chooseField(std::string& filter, std::optional<std::string_view> selected,
                     std::size_t width);
    void clearChoices();
    void buildShownList();
    void showFullList();
    bool matches(const LogEntry& entry) const;

    LogLoadBuffers m_buffers;
    std::vector<LogEntry> m_full;
    std::vector<LogEntry> m_shown;
    std::string m_jobFilter;
    std::string m_actionFilter;
    std::array<bool, kLogDayNames.size()> m_days{};
    std::array<bool, kLogMonthNames.size()> m_months{};
    bool m_sortOffersAscending = true;
};

} // namespace qv
