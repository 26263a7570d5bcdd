#pragma once
// The window "Plandor Setup": a notebook of three pages, "Calendars", "Workdays" and "Work
// Offset", with their tabs on the right and a status line under each page. Its place is kept as
// "WINDOW_POSITION" under "BATCHDEFAULTS"; closing it stores the place and the workdays.

#include <QWidget>

#include <optional>
#include <string>

class QTabWidget;

namespace qv {

namespace ui {
class StartedSessions;
}
class Clock;
class Profile;

namespace workplan {

class CalendarPage;
class WorkdaysPage;
class WorkOffsetPage;

inline constexpr const char* kSetupTitle = "Plandor Setup";

class SetupWindow : public QWidget {
    Q_OBJECT

public:
    // The notebook's window id.
    static constexpr int kNotebookId = 10;

    // The calendar page opens at the clock's current month, with preselected selected when it
    // names a user calendar. profile must outlive the window.
    SetupWindow(Profile& profile, const Clock& clock, const std::optional<std::string>& preselected,
                QWidget* parent = nullptr);

    // Places the frame where it was last closed (at first 50, 50 from the screen's lower left,
    // 450 by 400) and shows it.
    void showAtStoredPosition();

    QTabWidget& notebook() const { return *m_notebook; }
    CalendarPage& calendarPage() const { return *m_calendarPage; }
    WorkdaysPage& workdaysPage() const { return *m_workdaysPage; }
    WorkOffsetPage& workOffsetPage() const { return *m_workOffsetPage; }
    // The status line of page index (0..2).
    QString statusText(int index) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void addPage(QWidget* page, const char* status, const char* tab);

    Profile& m_profile;
    ui::StartedSessions* m_sessions;
    QTabWidget* m_notebook = nullptr;
    CalendarPage* m_calendarPage = nullptr;
    WorkdaysPage* m_workdaysPage = nullptr;
    WorkOffsetPage* m_workOffsetPage = nullptr;
};

} // namespace workplan
} // namespace qv
