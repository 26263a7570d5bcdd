/*
 * Builds the setup window as a notebook of three pages, each above its own status line, and keeps
 * the window's place between starts. The constructor hands the profile to the pages and reads the
 * clock once for the first month. Showing goes through the stored position; closing writes the
 * position, then the workdays. Tabs are drawn by a tab bar of its own, because the style would
 * turn their texts on the right side.
 */
#include "setup/setupwindow.h"

#include "platform/clock.h"
#include "platform/ui/startedsessions.h"
#include "storedframe/storedframe.h"
#include "setup/calendarpage.h"
#include "setup/errorbox.h"
#include "setup/monthgrid.h"
#include "setup/workdayspage.h"
#include "setup/workoffsetpage.h"
#include "shared/profile/profile.h"
#include "shared/settings/settings.h"

#include <QCloseEvent>
#include <QLabel>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace qv::workplan {

namespace {

// The notebook's tabs: all as wide as the widest tab text + 10 and as high as the font's line
// + 6, their texts level even though the tabs stand on the right.
class NotebookTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;

    // The index is ignored on purpose: every tab gets the size of the widest one. Texts 40 and 60
    // wide both give tabs 70 wide.
    QSize tabSizeHint(int /*index*/) const override {
        const QFontMetrics metrics(font());
        int widest = 0;
        for (int i = 0; i < count(); ++i)
            widest = std::max(widest, metrics.horizontalAdvance(tabText(i)));
        return {widest + 10, metrics.height() + 6};
    }

protected:
    // The style draws the tab shape alone. The text is drawn separately with the painter
    // unrotated, which keeps it level.
    void paintEvent(QPaintEvent* /*event*/) override {
        QStylePainter painter(this);
        for (int i = 0; i < count(); ++i) {
            QStyleOptionTab option;
            initStyleOption(&option, i);
            painter.drawControl(QStyle::CE_TabBarTabShape, option);
            painter.drawText(tabRect(i), Qt::AlignCenter, tabText(i));
        }
    }
};

class Notebook : public QTabWidget {
public:
    explicit Notebook(QWidget* parent) : QTabWidget(parent) {
        // The bar has to be in place before the first tab is added.
        setTabBar(new NotebookTabBar(this));
        setTabPosition(QTabWidget::East);
    }
};

} // namespace

SetupWindow::SetupWindow(Profile& profile, const Clock& clock,
                         const std::optional<std::string>& preselected, QWidget* parent)
    : QWidget(parent, Qt::Window), m_profile(profile), m_sessions(new ui::StartedSessions(this)) {
    setObjectName(QStringLiteral("NoteBookSample"));
    setWindowTitle(QString::fromLatin1(kSetupTitle));

    m_notebook = new Notebook(this);
    m_notebook->setObjectName(QString::number(kNotebookId));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_notebook);

    m_calendarPage = new CalendarPage(profile, *m_sessions, currentMonth(clock.now()), preselected);
    m_workdaysPage = new WorkdaysPage(profile);
    m_workOffsetPage = new WorkOffsetPage(profile);
    addPage(m_calendarPage, "Page 1", "Calendars");
    addPage(m_workdaysPage, "Page 2", "Workdays");
    addPage(m_workOffsetPage, "Page 3", "Work Offset");
}

void SetupWindow::addPage(QWidget* page, const char* status, const char* tab) {
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    // The stretch of 1 gives the page all spare height, so the status line stays at the bottom.
    layout->addWidget(page, 1);
    auto* statusLine = new QLabel(QString::fromLatin1(status), holder);
    statusLine->setObjectName(QStringLiteral("status"));
    statusLine->setAlignment(Qt::AlignCenter);
    layout->addWidget(statusLine);
    m_notebook->addTab(holder, QString::fromLatin1(tab));
}

// An index outside the notebook gives an empty text. The search stops at direct children, so a
// label of the same name inside a page is not taken for the status line.
QString SetupWindow::statusText(int index) const {
    const QWidget* holder = m_notebook->widget(index);
    const auto* statusLine =
        holder ? holder->findChild<QLabel*>(QStringLiteral("status"), Qt::FindDirectChildrenOnly)
               : nullptr;
    return statusLine ? statusLine->text() : QString();
}

// The record holds the place for a start with nothing stored; its y counts from the screen's lower
// edge.
void SetupWindow::showAtStoredPosition() {
    WindowPositionRecord record;
    record.x = 50;
    record.y = 50;
    record.cx = 450;
    record.cy = 400;
    std::string error;
    if (!ui::showAtStoredFrame(*this, m_profile, kDefaultsApplication, record, &error))
        std::fprintf(stderr, "workplan: cannot read the window position: %s\n", error.c_str());
}

// A failed store is reported and the window closes all the same, since the event goes on to the
// base class unchanged.
void SetupWindow::closeEvent(QCloseEvent* event) {
    std::string error;
    if (!ui::storeFrame(*this, m_profile, kDefaultsApplication, &error))
        std::fprintf(stderr, "workplan: cannot store the window position: %s\n", error.c_str());
    // The workdays are stored at every close, changed or not.
    if (!m_workdaysPage->save())
        showErrorBox(QStringLiteral("cannot store the workdays: ") +
                     QString::fromStdString(m_profile.lastError()));
    QWidget::closeEvent(event);
}

} // namespace qv::workplan
