/*
 * Builds the calendar page from a control table and keeps its month grid in step with the marks
 * stored in the profile. Changes of month, calendar or the yearly switch end in redraw, which
 * reads the month anew, then sets the buttons, title and cells. A click or clear on a day writes
 * to the profile first, then reads back and repaints just that cell, so the page shows what is
 * stored and not what was asked for. Adding and deleting calendars keeps the combo box in the
 * order of the profile's list, because the item index is what names a calendar to be deleted.
 */
#include "setup/calendarpage.h"

#include "platform/ui/dialogunits.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/presentationfont.h"
#include "platform/ui/startedsessions.h"
#include "setup/addcalendardialog.h"
#include "setup/errorbox.h"
#include "setup/valueset.h"
#include "shared/calendarmarks/calendarmarks.h"
#include "shared/profile/profile.h"
#include "shared/settings/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <array>

namespace qv::workplan {

namespace {

// The page's template, in dialog units with the origin at its lower left.
constexpr ui::DialogRect kPageRect{0, 0, 200, 150};

using ControlTemplate = ui::ControlTemplate<CalendarPage::ControlId>;

// createControls builds the children in this order, which is also Qt's default tab order. Heights
// count from the page's bottom: the grid starts at 56 and is 72 high, so it ends at 128, where the
// weekday heading begins.
constexpr std::array kControls{
    ControlTemplate{CalendarPage::MonthTitle, "", {6, 138, 98, 10}},
    ControlTemplate{CalendarPage::WeekdayHeading, "S  M  T  W  T  F  S", {6, 128, 98, 9}},
    ControlTemplate{CalendarPage::MonthGrid, "", {6, 56, 98, 72}},
    ControlTemplate{CalendarPage::PriorMonthButton, "Prior Month", {112, 114, 76, 14}},
    ControlTemplate{CalendarPage::NextMonthButton, "Next Month", {112, 98, 76, 14}},
    ControlTemplate{CalendarPage::EveryYearSwitch, "Apply Every Year", {112, 82, 86, 12}},
    ControlTemplate{CalendarPage::Legend, "", {112, 56, 10, 20}},
    ControlTemplate{CalendarPage::LegendTextOneDay, "This day only", {125, 67, 90, 9}},
    ControlTemplate{CalendarPage::LegendTextYearly, "This day every year", {125, 57, 90, 9}},
    ControlTemplate{CalendarPage::ListLabel, "Selected Calendar", {6, 40, 98, 9}},
    ControlTemplate{CalendarPage::CalendarList, "", {6, 26, 98, 13}},
    ControlTemplate{CalendarPage::DeleteButton, "Delete Calendar ", {112, 36, 76, 14}},
    ControlTemplate{CalendarPage::AddButton, "Add Calendar ", {112, 20, 76, 14}},
    ControlTemplate{CalendarPage::HelpButton, "HELP", {6, 4, 40, 14}},
};

// Shared by the grid's cells and the legend's samples, so the key cannot drift from the marks it
// explains.
const QColor kOneDayColor(0xFF, 0x00, 0x00);
const QColor kYearlyColor(0x00, 0xFF, 0x00);
const QColor kTitleColor(250, 0, 0);

// The weekday heading's text with each letter drawn over the middle of its grid column.
class WeekdayHeadingLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // Multiplying before dividing spreads the spare pixels over the columns. With a width of 101
    // and seven letters, 99 pixels are shared out: the second letter's box starts at 1 + 99 / 7 =
    // 15, and the last one runs from 85 to 100. An empty text gives no letters, so the loop and
    // its division are never reached.
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const QStringList letters = text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const int count = static_cast<int>(letters.size());
        for (int i = 0; i < count; ++i) {
            const int left = 1 + i * (width() - 2) / count;
            const int right = 1 + (i + 1) * (width() - 2) / count;
            painter.drawText(QRect(left, 0, right - left, height()), Qt::AlignCenter, letters[i]);
        }
    }
};

// A presentation name that yields no font leaves the widget with the font it had.
void applyFont(QWidget& widget, const char* presentation) {
    if (const auto font = ui::presentationFont(QString::fromLatin1(presentation)))
        widget.setFont(*font);
}

} // namespace

// The controls must exist first: filling the list already emits text changes that run redraw,
// which uses the grid, title and month buttons. The closing redraw covers the final selection
// whether or not filling the list signalled it.
CalendarPage::CalendarPage(Profile& profile, ui::StartedSessions& sessions, ShownMonth now,
                           const std::optional<std::string>& preselected, QWidget* parent)
    : QWidget(parent), m_profile(profile), m_sessions(sessions), m_shown(now) {
    createControls();
    fillCalendarList(preselected);
    redraw();
}

void CalendarPage::createControls() {
    // One conversion, from the page's own font, serves all controls, including those that get
    // another font below.
    const ui::DialogUnits units(font());
    for (const ControlTemplate& entry : kControls) {
        QWidget* widget = nullptr;
        const QString text = QString::fromLatin1(entry.text);
        switch (entry.id) {
        case MonthTitle: {
            m_title = new QLabel(this);
            QPalette red = m_title->palette();
            red.setColor(QPalette::WindowText, kTitleColor);
            m_title->setPalette(red);
            widget = m_title;
            break;
        }
        case WeekdayHeading:
            widget = new WeekdayHeadingLabel(text, this);
            break;
        case MonthGrid:
            m_grid = new ValueSet(kGridRows, kGridColumns, this);
            applyFont(*m_grid, "8.Helv");
            connect(m_grid, &ValueSet::itemSelected, this, &CalendarPage::markDay);
            connect(m_grid, &ValueSet::itemEntered, this, &CalendarPage::clearDay);
            widget = m_grid;
            break;
        case Legend: {
            auto* legend = new ValueSet(2, 1, this);
            legend->setItemBorders(true);
            legend->setColorItem(1, 1, kOneDayColor);
            legend->setColorItem(2, 1, kYearlyColor);
            legend->setItemEnabled(1, 1, false);
            legend->setItemEnabled(2, 1, false);
            legend->setFocusPolicy(Qt::NoFocus);
            widget = legend;
            break;
        }
        case PriorMonthButton:
        case NextMonthButton: {
            auto* button = new QPushButton(text, this);
            applyFont(*button, "8.Helv");
            const bool prior = entry.id == PriorMonthButton;
            // The direction is copied into the lambda, while m_shown is read at the click, so each
            // click steps from the month shown then.
            connect(button, &QPushButton::clicked, this,
                    [this, prior] { showMonth(prior ? priorMonth(m_shown) : nextMonth(m_shown)); });
            (prior ? m_prior : m_next) = button;
            widget = button;
            break;
        }
        case EveryYearSwitch:
            m_everyYear = new QCheckBox(text, this);
            // m_add is built later in the table; that is fine because this runs only on a click.
            // The redraw also drops the grid's selection, so the same day can be clicked again
            // under the new setting.
            connect(m_everyYear, &QCheckBox::clicked, this, [this] {
                m_add->setEnabled(true);
                redraw();
            });
            widget = m_everyYear;
            break;
        case LegendTextOneDay:
        case LegendTextYearly:
        case ListLabel:
            widget = new QLabel(text, this);
            break;
        case CalendarList:
            m_calendars = new QComboBox(this);
            widget = m_calendars;
            break;
        case DeleteButton:
        case AddButton:
        case HelpButton: {
            auto* button = new QPushButton(text, this);
            if (entry.id == DeleteButton)
                connect(button, &QPushButton::clicked, this, &CalendarPage::deleteCalendar);
            else if (entry.id == AddButton)
                connect(button, &QPushButton::clicked, this, &CalendarPage::addCalendar);
            else
                connect(button, &QPushButton::clicked, this, &CalendarPage::startHelp);
            if (entry.id == AddButton) {
                m_add = button;
                m_add->setEnabled(false);
            }
            widget = button;
            break;
        }
        }
        // The id as object name is what control() searches for. Each id in the table needs a case
        // above, or widget is still null here.
        widget->setObjectName(QString::number(static_cast<int>(entry.id)));
        units.place(*widget, entry.rect, kPageRect.cy);
    }
}

void CalendarPage::fillCalendarList(const std::optional<std::string>& preselected) {
    // Connected first: the list's first item is a change of its text like any later one, so
    // "Add Calendar " can be used from the first showing on.
    connect(m_calendars, &QComboBox::currentTextChanged, this, [this] {
        m_add->setEnabled(true);
        redraw();
    });
    // "Default" holds index 0, so the profile's calendar i sits at index i + 1. A preselected name
    // that is not in the list leaves "Default" selected.
    m_calendars->addItem(QString::fromLatin1(kDefaultCalendarName));
    int selected = 0;
    const std::vector<std::string> names = readCalendarList(m_profile);
    for (std::size_t i = 0; i < names.size(); ++i) {
        m_calendars->addItem(QString::fromStdString(names[i]));
        // A name listed twice selects the later one.
        if (preselected && *preselected == names[i])
            selected = static_cast<int>(i) + 1;
    }
    m_calendars->setCurrentIndex(selected);
}

QWidget* CalendarPage::control(ControlId id) const {
    return findChild<QWidget*>(QString::number(static_cast<int>(id)), Qt::FindDirectChildrenOnly);
}

std::string CalendarPage::selectedApplication() const {
    return calendarApplicationName(m_calendars->currentText().toStdString());
}

void CalendarPage::showMonth(std::optional<ShownMonth> month) {
    if (!month)
        return;
    m_shown = *month;
    redraw();
}

void CalendarPage::readGrid() {
    const std::string application = selectedApplication();
    // Both month strings are read each time, with no cache. The result is nullopt only for a month
    // outside the supported years, whatever the marks are.
    m_drawn = monthGrid(
        m_shown, readMonthString(m_profile, application, datedKey(m_shown.month, m_shown.year)),
        readMonthString(m_profile, application, yearlyKey(m_shown.month)));
}

void CalendarPage::showCell(int row, int column) {
    // m_drawn must hold a grid. redraw checks it; markDay and clearDay get here only after dayAt
    // found a day, and reading the same month again yields a grid again.
    const GridCell& cell = m_drawn->cell(row, column);
    switch (cell.content) {
    case CellContent::Empty:
        m_grid->setTextItem(row, column, QString());
        break;
    case CellContent::Day:
        m_grid->setTextItem(row, column, QString::number(cell.day));
        break;
    case CellContent::OneDayMark:
        m_grid->setColorItem(row, column, kOneDayColor);
        break;
    case CellContent::YearlyMark:
        m_grid->setColorItem(row, column, kYearlyColor);
        break;
    }
}

void CalendarPage::redraw() {
    readGrid();
    // Set before the early return, so the buttons follow the month even when there is no grid to
    // draw.
    m_prior->setEnabled(priorMonth(m_shown).has_value());
    m_next->setEnabled(nextMonth(m_shown).has_value());
    if (!m_drawn)
        return;
    m_title->setText(QString::fromStdString(monthTitle(m_shown)));
    for (int row = 1; row <= kGridRows; ++row) {
        for (int column = 1; column <= kGridColumns; ++column) {
            showCell(row, column);
            // This also disables the parking cell again after clearDay has enabled it.
            m_grid->setItemEnabled(row, column,
                                   m_drawn->cell(row, column).content != CellContent::Empty);
        }
    }
    // Another month or calendar: the next click on any day is a new selection.
    m_grid->selectItem(0, 0);
}

int CalendarPage::dayAt(int row, int column) const {
    return m_drawn ? m_drawn->cell(row, column).day : 0;
}

void CalendarPage::markDay(int row, int column) {
    const int day = dayAt(row, column);
    if (day == 0)
        return;
    // The switch is read at the moment of the click. A failure does not return early: the cell is
    // still read back and shows what is stored.
    if (!setMark(m_profile, selectedApplication(), m_shown.month, m_shown.year, day,
                 m_everyYear->isChecked()))
        showError(QStringLiteral("cannot mark the day"));
    // As stored: a one-day mark on a day marked every year stays green.
    readGrid();
    showCell(row, column);
}

void CalendarPage::clearDay(int row, int column) {
    const int day = dayAt(row, column);
    if (day == 0)
        return;
    // No yearly flag is passed, so the "Apply Every Year" switch has no influence on clearing.
    if (!clearMarks(m_profile, selectedApplication(), m_shown.month, m_shown.year, day))
        showError(QStringLiteral("cannot clear the day"));
    readGrid();
    showCell(row, column);
    // Parking moves the selection off the cleared day, so a click there counts as a new one. The
    // cell never holds a day: 31 days starting in column 7 end in row 6, column 2. dayAt gives 0
    // for it, so markDay ignores it.
    m_grid->setItemEnabled(kParkingRow, kParkingColumn, true);
    m_grid->selectItem(kParkingRow, kParkingColumn);
}

void CalendarPage::deleteCalendar() {
    // Index 0 is "Default" and -1 is no selection; neither can be deleted.
    const int selected = m_calendars->currentIndex();
    if (selected <= 0)
        return;
    // A calendar and its marks cannot be had back: No unless the user says otherwise.
    const QString question =
        QStringLiteral("Delete calendar %1 and its marks?").arg(m_calendars->itemText(selected));
    if (ui::showMessageBox(nullptr, {QStringLiteral("Delete Calendar"), question,
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::Question, 0,
                                     QMessageBox::No}) != QMessageBox::Yes)
        return;
    // The qualifier is needed because the member of the same name hides the function. The list is
    // changed only once the profile has done its part.
    if (!qv::deleteCalendar(m_profile, selected)) {
        showError(QStringLiteral("cannot delete the calendar"));
        return;
    }
    // The last calendar takes the freed place, in the list as in the profile.
    const int last = m_calendars->count() - 1;
    // Selecting "Default" first means that the removal and renaming below touch only items that
    // are not current, so they cause no further redraw. With Default, A, B, C, deleting A removes
    // C at index 3 and writes it over index 1, giving Default, C, B.
    m_calendars->setCurrentIndex(0);
    if (selected < last) {
        const QString moved = m_calendars->itemText(last);
        m_calendars->removeItem(last);
        m_calendars->setItemText(selected, moved);
    } else {
        m_calendars->removeItem(selected);
    }
}

// The dialog stores the name itself; here it is only appended to the list, and the current
// selection stays. addedName tells the outcome, since the dialog also closes when nothing was
// stored.
void CalendarPage::addCalendar() {
    AddCalendarDialog dialog(m_profile);
    dialog.exec();
    if (dialog.addedName())
        m_calendars->addItem(QString::fromStdString(*dialog.addedName()));
}

void CalendarPage::startHelp() {
    // A help viewer that cannot be started is not reported.
    m_sessions.start("view.exe", "qvbatch.inf", "Quorvane Software Help");
}

void CalendarPage::showError(const QString& text) {
    showErrorBox(text + QStringLiteral(": ") + QString::fromStdString(m_profile.lastError()));
}

// Receives the keys that the focused control leaves unhandled. Returning without calling the base
// class keeps the event accepted, so Escape does not travel on to the parent.
void CalendarPage::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F1:
        // The help button is the page's default button.
        startHelp();
        return;
    case Qt::Key_Escape:
        // Never closes the page.
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace qv::workplan
