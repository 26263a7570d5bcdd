#pragma once
// The notebook's first page, "Calendars": one month of one exception calendar as a grid of days.
// A click, or Space on the day under the grid's cursor, marks a day (for this date only, or with
// "Apply Every Year" for this day every year), a double click or Enter clears it; the arrow keys
// only move the cursor. The month buttons step through the months, and the calendars are added
// here and deleted after a question. Every change is in the profile at once.

#include "setup/monthgrid.h"

#include <QWidget>

#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace qv {

namespace ui {
class StartedSessions;
}
class Profile;

namespace workplan {

class ValueSet;

class CalendarPage : public QWidget {
    Q_OBJECT

public:
    // The controls by their ids in the old dialog template.
    enum ControlId {
        ListLabel = 110,
        LegendTextOneDay = 105,
        LegendTextYearly = 106,
        MonthGrid = 146,
        WeekdayHeading = 3002,
        HelpButton = 3003,
        PriorMonthButton = 3101,
        NextMonthButton = 3102,
        EveryYearSwitch = 3103,
        Legend = 3104,
        CalendarList = 3109,
        DeleteButton = 3112,
        AddButton = 3116,
        MonthTitle = 3141,
    };

    // Shows the month of now in "Default", or in preselected when it names a user calendar.
    // profile and sessions must outlive the page.
    CalendarPage(Profile& profile, ui::StartedSessions& sessions, ShownMonth now,
                 const std::optional<std::string>& preselected, QWidget* parent = nullptr);

    QWidget* control(ControlId id) const;
    ValueSet& grid() const { return *m_grid; }
    ShownMonth shownMonth() const { return m_shown; }
    // The selected calendar's profile application name.
    std::string selectedApplication() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void createControls();
    void fillCalendarList(const std::optional<std::string>& preselected);
    void redraw();
    void showMonth(std::optional<ShownMonth> month);
    // The shown month of the selected calendar, as its month strings are stored now.
    void readGrid();
    void showCell(int row, int column);
    void markDay(int row, int column);
    void clearDay(int row, int column);
    void deleteCalendar();
    void addCalendar();
    void startHelp();
    // The day in a grid cell; 0 for a cell without a day.
    int dayAt(int row, int column) const;
    void showError(const QString& text);

    Profile& m_profile;
    ui::StartedSessions& m_sessions;
    ShownMonth m_shown;
    std::optional<workplan::MonthGrid> m_drawn; // nullopt before the first redraw
    ValueSet* m_grid = nullptr;
    QLabel* m_title = nullptr;
    QComboBox* m_calendars = nullptr;
    QCheckBox* m_everyYear = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_prior = nullptr;
    QPushButton* m_next = nullptr;
};

} // namespace workplan
} // namespace qv
