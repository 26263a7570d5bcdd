/*
 * Paints a run of log entries under fixed headings and turns scroll bar actions, slider releases
 * and wheel turns into one stored top line. Scroll commands pass through a single clamp that also
 * writes the result back to the bar, while a new list, top line, size or font copies range, page
 * step and position to the bar with its signals blocked. Painting reads the entry view, the top
 * line and the font metrics. A font from the dialog or a drop goes through setFont, and the change
 * event that follows retakes the metrics.
 */
#include "viewer/logtable.h"

#include "platform/ui/presentationfont.h"
#include "viewer/logview.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace qv {

namespace {

struct Heading {
    const char* text;
    int column;
};

// Each heading shares the column of the field below it, and "Date" at 4 stands over both the month
// name at 4 and the day of the month at 6. With an em of 16 pixels "Job" at 17 starts at x = 272.
constexpr std::array kHeadings{Heading{"Day", 1},   Heading{"Date", 4}, Heading{"Time", 8},
                               Heading{"Year", 13}, Heading{"Job", 17}, Heading{"Action", 30}};

// The columns of an entry's fields, in ems.
constexpr int kDayNameColumn = 1;
constexpr int kMonthNameColumn = 4;
constexpr int kDayOfMonthColumn = 6;
constexpr int kTimeColumn = 8;
constexpr int kYearColumn = 13;
constexpr int kJobColumn = 17;
constexpr int kActionColumn = 30;

// Entries start on row 3: row 1 holds the headings, row 2 stays empty.
constexpr int kFirstEntryRow = 3;

// A field as it stands, trailing blanks included.
QString fieldText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<QFont> droppedFont(const QMimeData* data) {
    if (data == nullptr || !data->hasText())
        return std::nullopt;
    return ui::presentationFont(data->text().trimmed());
}

} // namespace

LogTable::LogTable(QScrollBar& scrollBar, QWidget* parent)
    : QWidget(parent), m_scrollBar(scrollBar) {
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setAcceptDrops(true);
    takeFontMetrics();

    // The top line follows the scroll bar's commands, not its value: the slider only shows it.
    m_scrollBar.setTracking(false);
    m_scrollBar.setSingleStep(1);
    m_scrollBar.setContextMenuPolicy(Qt::NoContextMenu);
    m_scrollBar.installEventFilter(this);
    connect(&m_scrollBar, &QAbstractSlider::actionTriggered, this, [this](int action) {
        switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
            scroll(Scroll::LineUp);
            break;
        case QAbstractSlider::SliderSingleStepAdd:
            scroll(Scroll::LineDown);
            break;
        case QAbstractSlider::SliderPageStepSub:
            scroll(Scroll::PageUp);
            break;
        case QAbstractSlider::SliderPageStepAdd:
            scroll(Scroll::PageDown);
            break;
        default:
            // Tracking moves only the slider; any other action leaves the top line.
            if (!m_scrollBar.isSliderDown())
                m_scrollBar.setValue(m_topLine);
            break;
        }
    });
    // With tracking off the bar's value still lags behind the drag at release, so the slider
    // position is read instead.
    connect(&m_scrollBar, &QAbstractSlider::sliderReleased, this,
            [this] { scrollTo(m_scrollBar.sliderPosition()); });
}

void LogTable::setEntries(std::span<const LogEntry> entries) {
    m_entries = entries;
    syncScrollBar();
    update();
}

int LogTable::rowsThatFit() const {
    return height() / m_lineHeight;
}

void LogTable::setTopLine(int line) {
    m_topLine = line;
    syncScrollBar();
    update();
}

void LogTable::scroll(Scroll command) {
    switch (command) {
    case Scroll::LineUp:
        limitTopLine(m_topLine - 1);
        break;
    case Scroll::LineDown:
        limitTopLine(m_topLine + 1);
        break;
    case Scroll::PageUp:
        limitTopLine(m_topLine - rowsThatFit());
        break;
    case Scroll::PageDown:
        limitTopLine(m_topLine + rowsThatFit());
        break;
    }
}

void LogTable::scrollTo(int position) {
    limitTopLine(position);
    update();
}

void LogTable::limitTopLine(int line) {
    // Of 10 entries the last top line is 8, which keeps two in view; none or one gives 0. The size
    // becomes an int before the subtraction, as an unsigned 0 - 2 would wrap to a huge number.
    const int last = std::max(0, static_cast<int>(m_entries.size()) - 2);
    const int limited = std::clamp(line, 0, last);
    if (limited != m_topLine) {
        m_topLine = limited;
        update();
    }
    // Within a scroll bar action the value set here is the one the bar keeps.
    m_scrollBar.setValue(m_topLine);
}

void LogTable::syncScrollBar() {
    const QSignalBlocker quiet(m_scrollBar);
    // The range goes first because setValue cuts to the current one: with the old range 0..8, a
    // top line of 50 would end at 8 even if the new range reaches 98.
    m_scrollBar.setRange(0, std::max(0, static_cast<int>(m_entries.size()) - 2));
    m_scrollBar.setPageStep(std::max(1, rowsThatFit()));
    m_scrollBar.setValue(m_topLine);
}

void LogTable::takeFontMetrics() {
    const QFontMetrics metrics(font());
    // QFontInfo gives the pixel size of the font really in use, whereas QFont::pixelSize is -1 for
    // a font set in points. The floor of 1 on the line height keeps rowsThatFit from dividing by
    // zero.
    m_columnUnit = std::max(1, QFontInfo(font()).pixelSize());
    m_lineHeight = std::max(1, metrics.height());
    m_descender = metrics.descent();
}

void LogTable::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::Text));
    // Rows count from 1 and end at row * line height: at height 20 and descent 4, row 1 has its
    // baseline at 16 and row 3 at 56.
    const auto baseline = [this](int row) { return row * m_lineHeight - m_descender; };
    const auto at = [this](int column) { return column * m_columnUnit; };

    for (const Heading& heading : kHeadings)
        painter.drawText(at(heading.column), baseline(1), QString::fromLatin1(heading.text));

    const int rows = rowsThatFit();
    const int count = static_cast<int>(m_entries.size());
    // A top line past the end of a shortened list fails the second test at once, and just the
    // headings are drawn.
    for (int drawn = 0; drawn < rows && m_topLine + drawn < count; ++drawn) {
        const LogEntry& entry = m_entries[static_cast<std::size_t>(m_topLine + drawn)];
        const int y = baseline(kFirstEntryRow + drawn);
        painter.drawText(at(kDayNameColumn), y, fieldText(entry.dayName.shownText()));
        painter.drawText(at(kMonthNameColumn), y, fieldText(entry.monthName.shownText()));
        painter.drawText(at(kDayOfMonthColumn), y, fieldText(entry.dayOfMonth.shownText()));
        painter.drawText(at(kTimeColumn), y, fieldText(entry.time.shownText()));
        painter.drawText(at(kYearColumn), y, fieldText(entry.year.shownText()));
        painter.drawText(at(kJobColumn), y, fieldText(entry.job.shownText()));
        painter.drawText(at(kActionColumn), y, fieldText(entry.action.shownText()));
    }
}

void LogTable::resizeEvent(QResizeEvent* event) {
    syncScrollBar();
    QWidget::resizeEvent(event);
}

void LogTable::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // The page step needs the new line height, and a fontChanged listener that asks for the
        // metrics must get the new ones, so both follow this call.
        takeFontMetrics();
        syncScrollBar();
        update();
        emit fontChanged(font());
    }
    QWidget::changeEvent(event);
}

void LogTable::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("Font..."), this, &LogTable::chooseFont);
    menu.exec(event->globalPos());
}

void LogTable::chooseFont() {
    QFontDialog dialog(font(), this);
    if (dialog.exec() == QDialog::Accepted)
        setFont(dialog.selectedFont());
}

void LogTable::dragEnterEvent(QDragEnterEvent* event) {
    if (droppedFont(event->mimeData()))
        event->acceptProposedAction();
}

void LogTable::dropEvent(QDropEvent* event) {
    if (const auto font = droppedFont(event->mimeData())) {
        setFont(*font);
        event->acceptProposedAction();
    }
}

void LogTable::wheelEvent(QWheelEvent* event) {
    // A wheel notch scrolls as many lines as the desktop says, each one a line command.
    const int notches = event->angleDelta().y() / QWheelEvent::DefaultDeltasPerStep;
    const int lines = std::abs(notches) * QApplication::wheelScrollLines();
    // Two notches at three lines each run six LineUp or LineDown commands, each clamped on its
    // own; a positive delta scrolls up.
    for (int i = 0; i < lines; ++i)
        scroll(notches > 0 ? Scroll::LineUp : Scroll::LineDown);
    event->accept();
}

bool LogTable::eventFilter(QObject* watched, QEvent* event) {
    // The wheel over the scroll bar scrolls by lines too, rather than moving its value.
    if (watched == &m_scrollBar && event->type() == QEvent::Wheel) {
        // Returning true after this keeps the bar from handling the same wheel turn a second time.
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace qv
