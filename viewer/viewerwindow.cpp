/*
 * Shows the batch log in a scrolling table, with menus that filter, sort, reload, erase and print
 * it. The view object holds the loaded log with its filter and sort choices; a menu command
 * changes the view first, and then the check marks and the table are refreshed from it. Printing
 * runs on its own thread over a copy of the shown entries, and that thread reaches the window by
 * calls queued on the window's event loop. The window waits for the thread before it is destroyed.
 * Font and window position are kept in the profile.
 */
#include "viewer/viewerwindow.h"

#include "platform/session.h"
#include "platform/ui/dialogunits.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/presentationfont.h"
#include "platform/ui/startedsessions.h"
#include "storedframe/storedframe.h"
#include "platform/ui/windowposition.h"
#include "shared/logfile/logfile.h"
#include "shared/profile/profile.h"
#include "shared/windowstate/windowstate.h"
#include "viewer/logtable.h"
#include "viewer/reportprinting.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QListWidget>
#include <QMenuBar>
#include <QPrinter>
#include <QScrollBar>
#include <QShortcut>
#include <QThread>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace qv {

namespace {

// The choice dialog's template, in dialog units.
constexpr ui::DialogRect kChoiceDialogRect{90, -2, 148, 84};
constexpr ui::DialogRect kChoiceListRect{23, 8, 111, 69};
constexpr int kChoiceListId = 101;

// Put on the Sort item at run time, after a toggle when the view offers ascending order and after
// each refresh. The item starts with a text of its own from createMenus.
constexpr const char* kSortAscendingText = "Assending ";
constexpr const char* kHelpTitle = "Quorvane Software's Help";
constexpr std::size_t kPrintThreadStack = 700000;

// Disabled while a report prints: what would change the shown list under it.
constexpr std::array kDisabledWhilePrinting{LogViewerWindow::Print, LogViewerWindow::Initialize,
                                            LogViewerWindow::SortMenu, LogViewerWindow::Refresh,
                                            LogViewerWindow::ShowOnlyMenu};
constexpr const char* kSortDescendingText = "Desending ";

// The id does double duty: addCommand makes it the action's object name, and weekdayOf or monthOf
// turns it into the number the view works with.
struct MenuItem {
    int id;
    const char* text;
};

// Monday first, as the menu lists them.
constexpr std::array kDayItems{
    MenuItem{187, "&Monday   "}, MenuItem{186, "&Tuesday  "}, MenuItem{185, "&Wednesday"},
    MenuItem{184, "&Thursday "}, MenuItem{183, "&Friday   "}, MenuItem{182, "&Saturday "},
    MenuItem{181, "S&unday   "},
};

// The ids fall by one from January to December, and monthOf counts on that. An item with an id out
// of this sequence would select the wrong month.
constexpr std::array kMonthItems{
    MenuItem{199, "&January  "}, MenuItem{198, "&Febuary  "}, MenuItem{197, "&March    "},
    MenuItem{196, "&April    "}, MenuItem{195, "&May      "}, MenuItem{194, "J&une     "},
    MenuItem{193, "Ju&ly     "}, MenuItem{192, "A&ugest   "}, MenuItem{191, "&September"},
    MenuItem{190, "&October  "}, MenuItem{189, "&November "}, MenuItem{188, "&December "},
};

// The weekday (0 = Sunday) of a day item and the month (0 = January) of a month item.
int weekdayOf(int id) {
    // Day ids fall as the week goes on, so with Monday at 187, Tuesday's 186 gives 187 + 1 - 186 =
    // 2 and Saturday's 182 gives 6. Sunday's 181 would come out as 7, past the range that starts
    // with Sunday as 0, so it is handled apart.
    return id == LogViewerWindow::Sunday ? 0 : LogViewerWindow::Monday + 1 - id;
}
int monthOf(int id) {
    // With January at 199, March's 197 gives 2 and December's 188 gives 11.
    return LogViewerWindow::January - id;
}

// The modal dialog "Dialog Title" whose list box offers texts: the text selected, or nullopt
// when the dialog was closed another way. Selecting an item, by mouse or by keys, ends it.
std::optional<std::string> chooseFromList(QWidget* owner, const std::vector<std::string>& texts) {
    QDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("100"));
    dialog.setWindowTitle(QStringLiteral("Dialog Title"));
    const ui::DialogUnits units(dialog.font());
    dialog.setFixedSize(units.toPixels(kChoiceDialogRect.cx, kChoiceDialogRect.cy));
    ui::placeAtTemplate(dialog, kChoiceDialogRect, owner != nullptr ? owner->screen() : nullptr);

    auto* list = new QListWidget(&dialog);
    list->setObjectName(QString::number(kChoiceListId));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    units.place(*list, kChoiceListRect, kChoiceDialogRect.cy);
    for (const std::string& text : texts) {
        // Constructing the item with the list as its parent also appends it, and the list then
        // owns it.
        auto* item = new QListWidgetItem(
            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), list);
        // The bytes themselves, so that a text that is no valid UTF-8 still matches its field.
        item->setData(Qt::UserRole, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    }

    // Stays nullopt unless the selection handler below fills it, which is how closing the dialog
    // without a selection is told apart from choosing an empty text.
    std::optional<std::string> chosen;
    // Enter on the highlighted item chooses it, as Space and a click do.
    QObject::connect(list, &QListWidget::itemActivated, &dialog,
                     [](QListWidgetItem* item) { item->setSelected(true); });
    // The handler writes to locals of this function through references. That works because exec()
    // keeps the function on the stack while the user chooses. The result is taken before accept()
    // ends the dialog.
    QObject::connect(list, &QListWidget::itemSelectionChanged, &dialog, [&] {
        const QList<QListWidgetItem*> selected = list->selectedItems();
        if (selected.isEmpty())
            return;
        chosen = selected.front()->data(Qt::UserRole).toByteArray().toStdString();
        dialog.accept();
    });
    dialog.exec();
    return chosen;
}

} // namespace

// Tries the stored text first, then the default font text, and last Qt's own default font, so the
// caller gets a usable QFont whatever the profile holds. A failed read is reported and then
// treated like an absent entry, and a stored text that cannot be turned into a font falls back in
// the same way.
QFont storedViewerFont(Profile& profile) {
    const Stored<std::string> stored = readWindowFont(profile, kViewerApplication);
    if (stored.state == Lookup::Failed)
        std::fprintf(stderr, "qv_view: cannot read the window font: %s\n", stored.error.c_str());
    std::optional<QFont> font;
    if (stored.state == Lookup::Found)
        font = ui::presentationFont(QString::fromStdString(stored.value));
    if (!font)
        font = ui::presentationFont(QString::fromLatin1(kViewerDefaultFont));
    return font.value_or(QFont());
}

// How the printing thread reaches the window: through the window while it lives, and not at
// all once it is going, so that nothing is posted to a window that no longer waits for it.
struct PrintChannel {
    // Guards window. post() keeps it locked from the null check until the call is queued, so the
    // destructor cannot clear the pointer between the two.
    std::mutex mutex;
    // Null means that the window is going: post() then drops the call together with everything it
    // captured, which is what releases a printing thread waiting for an answer.
    LogViewerWindow* window = nullptr;

    // Runs call(window) on the window's thread later, if the window is still there.
    template <typename Call> void post(Call call) {
        const std::lock_guard lock(mutex);
        if (window != nullptr)
            QMetaObject::invokeMethod(
                window, [window = window, call = std::move(call)] { call(*window); },
                Qt::QueuedConnection);
    }
};

// The table has to exist before loadLog, which ends by handing it the entries. The default program
// end flushes the open streams itself, because _Exit leaves without running exit handlers or
// static destructors, and a printing thread may still be alive at that point.
LogViewerWindow::LogViewerWindow(Profile& profile, const Clock& clock, QWidget* parent)
    : QMainWindow(parent), m_profile(profile), m_clock(clock),
      m_printServices(systemPrintServices()), m_programEnd([](int code) {
          std::fflush(nullptr);
          std::_Exit(code);
      }),
      m_sessions(new ui::StartedSessions(this)) {
    setWindowTitle(QString::fromLatin1(kViewerTitle));
    // A page of log lines; the same file ships beside the programs for the desktop's objects.
    setWindowIcon(QIcon(QStringLiteral(":/viewer/scroll.ico")));

    auto* client = new QWidget(this);
    auto* layout = new QHBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_scrollBar = new QScrollBar(Qt::Vertical, client);
    m_table = new LogTable(*m_scrollBar, client);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_scrollBar);
    setCentralWidget(client);
    createMenus();

    loadLog(false);
    // Connected ahead of the first setFont, or the font set there would not reach storeFont.
    connect(m_table, &LogTable::fontChanged, this, &LogViewerWindow::storeFont);
    // The font change stores the font's text, so an absent one is written as the default.
    m_table->setFont(storedViewerFont(m_profile));
}

// The order matters. Clearing the channel stops new calls; removing the queued ones destroys the
// promises they hold, which wakes a printing thread that waits for an answer; only then is the
// thread waited for. Waiting first could hang, since the answer would have to come from this same
// blocked thread.
LogViewerWindow::~LogViewerWindow() {
    if (m_printChannel) {
        {
            const std::lock_guard lock(m_printChannel->mutex);
            m_printChannel->window = nullptr;
        }
        // Notices not delivered yet go; a question waiting for its answer is let go on.
        QCoreApplication::removePostedEvents(this);
    }
    if (m_printThread != nullptr) {
        // The thread may still be painting and uses the clock by reference, so destruction takes
        // as long as the rest of the report does.
        m_printThread->wait();
        delete m_printThread;
    }
}

void LogViewerWindow::setPrintServices(PrintServices services) {
    m_printServices = std::move(services);
}

// The function runs on the window's thread, with code 1, when the user declines to go on after a
// failed print step. If it returns, as a replacement may, printing continues as if the answer had
// been Yes.
void LogViewerWindow::setProgramEnd(std::function<void(int code)> end) {
    m_programEnd = std::move(end);
}

bool LogViewerWindow::printing() const {
    // A finished thread object is kept until the next print or the destructor, so a non-null
    // pointer alone does not mean that a report is printing.
    return m_printThread != nullptr && !m_printThread->isFinished();
}

QAction* LogViewerWindow::addCommand(QWidget& menu, int id, const char* text) {
    auto* action = new QAction(QString::fromLatin1(text), &menu);
    // The decimal id as object name is the key by which command() finds the action again, so an id
    // must be used just once in the whole menu bar.
    action->setObjectName(QString::number(id));
    menu.addAction(action);
    return action;
}

void LogViewerWindow::createMenus() {
    QMenuBar* bar = menuBar();

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    // The menu's own action gets a name as well. Through it command() can reach a whole menu,
    // which is how Sort and Show Only are greyed out during printing.
    file->menuAction()->setObjectName(QString::number(FileMenu));
    QAction* open = addCommand(*file, Open, "&Open   ");
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    open->setEnabled(false);
    addCommand(*file, SaveAs, "&Save As")->setEnabled(false);
    connect(addCommand(*file, Print, "&Print"), &QAction::triggered, this,
            &LogViewerWindow::printReport);
    connect(addCommand(*file, Initialize, "&Initialize   "), &QAction::triggered, this,
            &LogViewerWindow::initializeLog);
    QAction* exit = addCommand(*file, Exit, "E&xit   ");
    exit->setShortcut(QKeySequence(Qt::Key_F3));
    exit->setShortcutContext(Qt::WindowShortcut);
    connect(exit, &QAction::triggered, this, &LogViewerWindow::exitRequested);

    QMenu* showOnly = bar->addMenu(QStringLiteral("S&how Only"));
    showOnly->menuAction()->setObjectName(QString::number(ShowOnlyMenu));
    // A day or month item toggles its choice; the check marks then follow what the view chose.
    const auto addChoices = [this](QMenu& menu, std::span<const MenuItem> items, auto choose) {
        for (const MenuItem& item : items) {
            QAction* action = addCommand(menu, item.id, item.text);
            action->setCheckable(true);
            connect(action, &QAction::triggered, this, [this, choose, id = item.id] {
                choose(id);
                showChoices();
                showEntries();
            });
        }
    };
    addChoices(*showOnly->addMenu(QStringLiteral("&Month")), kMonthItems,
               [this](int id) { m_view.chooseMonth(monthOf(id)); });
    addChoices(*showOnly->addMenu(QStringLiteral("&Day")), kDayItems,
               [this](int id) { m_view.chooseDay(weekdayOf(id)); });
    connect(addCommand(*showOnly, JobChoice, "&Job  "), &QAction::triggered, this,
            [this] { chooseFromDialog(JobChoice); });
    connect(addCommand(*showOnly, ActionChoice, "&Action"), &QAction::triggered, this,
            [this] { chooseFromDialog(ActionChoice); });

    QMenu* sort = bar->addMenu(QStringLiteral("&Sort"));
    sort->menuAction()->setObjectName(QString::number(SortMenu));
    connect(addCommand(*sort, Sort, "&Assending"), &QAction::triggered, this, [this] {
        // Toggle first, then read the label: the text names the order that the item offers next,
        // not the one now shown.
        m_view.toggleSort();
        command(Sort)->setText(QString::fromLatin1(
            m_view.sortOffersAscending() ? kSortAscendingText : kSortDescendingText));
        showEntries();
    });

    // Refresh and Help are commands of the bar itself.
    connect(addCommand(*bar, Refresh, "&Refresh"), &QAction::triggered, this,
            &LogViewerWindow::refresh);
    QAction* help = addCommand(*bar, Help, "&Help");
    connect(help, &QAction::triggered, this, [this] { startHelp({}); });
    // F1 is no accelerator of the menu's own, so a shortcut of the window gives it to Help.
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, help,
            &QAction::trigger);
}

void LogViewerWindow::startHelp(std::string_view topic) {
    // An empty topic opens the help file with no further parameter; otherwise the quoted topic
    // follows after one space.
    std::string parameters = "qvbatch.inf";
    if (!topic.empty()) {
        // Appended in two steps: GCC 12 at -O3 warns falsely of an overlap for " " + text.
        parameters += ' ';
        parameters += quoteParameter(topic);
    }
    // Whether the help viewer starts is not looked at.
    m_sessions->start("view.exe", parameters, kHelpTitle);
}

QAction* LogViewerWindow::command(int id) const {
    // Searches the menu bar's children at every depth, so items in submenus are found too. An
    // unknown id gives null, and the callers here use the result unchecked: an id passed in must
    // have been given out by createMenus.
    return menuBar()->findChild<QAction*>(QString::number(id));
}

// With dropChoices the view is refreshed, otherwise it is loaded. Either kind of failure is
// reported, and the table is still updated from whatever the view then holds.
void LogViewerWindow::loadLog(bool dropChoices) {
    const std::filesystem::path file = FindLogFile();
    std::string error;
    const LogLoadResult loaded =
        dropChoices ? m_view.refresh(file, &error) : m_view.load(file, &error);
    if (loaded.error == LogLoadError::CannotRead) {
        // The message box has a fixed text, so the path and the actual cause appear only on
        // stderr.
        std::fprintf(stderr, "qv_view: cannot read %s: %s\n", file.c_str(), error.c_str());
        ui::showMessageBox(nullptr,
                           {QStringLiteral("Error"), QStringLiteral("Couldn't find Batchlog.dat"),
                            QMessageBox::Ok, QMessageBox::NoIcon});
    } else if (loaded.error == LogLoadError::NotALog) {
        const std::string text = file.string() + " is not a log file: " + error;
        std::fprintf(stderr, "qv_view: %s\n", text.c_str());
        ui::showMessageBox(nullptr, {QStringLiteral("Error"), QString::fromStdString(text),
                                     QMessageBox::Ok, QMessageBox::NoIcon});
    }
    showEntries();
}

void LogViewerWindow::refresh() {
    loadLog(true);
    // Loading again has dropped every choice.
    command(Sort)->setText(QString::fromLatin1(kSortAscendingText));
    showChoices();
}

void LogViewerWindow::initializeLog() {
    // The path is looked up once and used for both the question and the erasing, so the file that
    // the user agreed to erase is the one that is erased.
    const std::filesystem::path file = FindLogFile();
    if (!confirmErasing(file))
        return;
    // The window goes on showing what it has until the next Refresh.
    if (const LogResult result = initializeLogFile(file); !result)
        std::fprintf(stderr, "qv_view: cannot initialise %s: %s\n", file.c_str(),
                     result.detail.c_str());
}

// Returns true when erasing may go ahead: either no file is there or the user answered Yes. Any
// other way of leaving the message box keeps the log. A log that loads with no entries is still
// asked about.
bool LogViewerWindow::confirmErasing(const std::filesystem::path& file) {
    // What is there now, not what the window loaded earlier: that is what goes.
    LogLoadBuffers buffers;
    std::vector<LogEntry> entries;
    std::string error;
    const LogLoadResult loaded = LoadLogFile(file, buffers, entries, &error);
    std::error_code ignored;
    // symlink_status looks at the link itself, so a link whose target is missing counts as
    // something present and still brings up the question.
    if (!loaded && !std::filesystem::exists(std::filesystem::symlink_status(file, ignored)))
        return true; // nothing to lose: a new log is made
    const QString log = QString::fromStdString(file.string());
    // A log of 12 entries asks "Erase all 12 entries of" its path. In the other text both strings
    // go into one arg() call, which fills the two places in a single pass, so a path that happens
    // to contain %2 is not itself expanded.
    const QString question =
        loaded ? QStringLiteral("Erase all %1 entries of %2?").arg(entries.size()).arg(log)
               : QStringLiteral("Erase all of %1? It does not read as a log: %2")
                     .arg(log, QString::fromStdString(error));
    return ui::showMessageBox(this, {QStringLiteral("Initialize"), question,
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::Question, 0,
                                     QMessageBox::No}) == QMessageBox::Yes;
}

// Offers the distinct jobs or actions known to the view and passes the result on. Closing the
// dialog without a selection passes nullopt, so the view is called in that case too.
void LogViewerWindow::chooseFromDialog(Command which) {
    const bool job = which == JobChoice;
    const std::optional<std::string> chosen =
        chooseFromList(this, job ? m_view.distinctJobs() : m_view.distinctActions());
    if (job)
        m_view.chooseJob(chosen);
    else
        m_view.chooseAction(chosen);
    showChoices();
    // The list may now be shorter or quite different, so the old scroll position means nothing and
    // the table starts again at its first line.
    m_table->setTopLine(0);
    showEntries();
}

void LogViewerWindow::showChoices() {
    // Sets all marks from the view instead of trusting the state that a click left on an action.
    // setChecked does not emit triggered, so this does not run the menu handlers again.
    for (const MenuItem& item : kDayItems)
        command(item.id)->setChecked(m_view.dayChecked(weekdayOf(item.id)));
    for (const MenuItem& item : kMonthItems)
        command(item.id)->setChecked(m_view.monthChecked(monthOf(item.id)));
}

void LogViewerWindow::showEntries() {
    // Each change to the view's log, choices or order has to be followed by this call, or the
    // table goes on showing the earlier list.
    m_table->setEntries(m_view.shown());
}

void LogViewerWindow::storeFont(const QFont& font) {
    if (!writeWindowFont(m_profile, kViewerApplication, ui::presentationText(font).toStdString()))
        std::fprintf(stderr, "qv_view: cannot store the window font: %s\n",
                     m_profile.lastError().c_str());
}

void LogViewerWindow::printReport() {
    const std::vector<PrintQueue> queues = m_printServices.queues();
    if (queues.empty()) {
        ui::showMessageBox(nullptr, {QStringLiteral("Error Message"),
                                     QStringLiteral("There Are No Print Queues Defined"),
                                     QMessageBox::Ok, QMessageBox::Warning});
        return;
    }
    // The dialog uses queues by name here, so the list fetched above stays alive until this
    // function returns.
    PrinterDialog dialog(queues, m_printServices, this);
    connect(&dialog, &PrinterDialog::helpRequested, this,
            [this] { startHelp(kViewerPrintingHelpTopic); });
    if (dialog.exec() != PrinterDialog::PrintButton)
        return;
    // When the dialog hands over no printer, nothing is printed and nothing is reported here.
    if (std::unique_ptr<QPrinter> printer = dialog.takeChosenPrinter())
        startPrinting(std::move(printer));
}

void LogViewerWindow::startPrinting(std::unique_ptr<QPrinter> printer) {
    // Print is greyed out only once a progress notice arrives, so a second request can get here
    // while a report has just started. It is dropped, and its printer is destroyed on return.
    if (printing())
        return;
    // The previous report's thread has finished by now, so this wait is short. Its object has to
    // be deleted here because the pointer is about to be reused.
    if (m_printThread != nullptr) {
        m_printThread->wait();
        delete m_printThread;
        m_printThread = nullptr;
    }
    // Made at the first print and reused later. The thread's callbacks hold shares of it, so it
    // can outlive the window's own share.
    if (!m_printChannel) {
        m_printChannel = std::make_shared<PrintChannel>();
        m_printChannel->window = this;
    }
    // The thread prints a copy of the list: the window may scroll and change its font meanwhile.
    const std::span<const LogEntry> shown = m_view.shown();
    // Font and entries are taken here, on the window's thread. The printing thread must not touch
    // the table or the view.
    ReportRequest request{m_table->font(), std::vector<LogEntry>(shown.begin(), shown.end())};
    printer->setDocName(QString::fromLatin1(kReportDocumentName));
    std::shared_ptr<QPrinter> device(std::move(printer));
    std::shared_ptr<PrintChannel> channel = m_printChannel;
    const Clock& clock = m_clock;

    m_printThread = QThread::create([device, request = std::move(request), channel, &clock] {
        ReportCallbacks callbacks;
        callbacks.progress = [channel](int page) {
            channel->post([page](LogViewerWindow& window) { window.showPrintProgress(page); });
        };
        // The window asks; this thread waits for the answer. An answer that can no longer
        // come (the window is going) lets it go on.
        callbacks.stepFailed = [channel](const std::string& text) {
            // The promise is shared between this thread and the queued call. It is settled either
            // by set_value after the user's answer or by being destroyed unanswered.
            auto answered = std::make_shared<std::promise<void>>();
            std::future<void> answer = answered->get_future();
            channel->post([text, answered](LogViewerWindow& window) {
                window.askToContinue(text);
                answered->set_value();
            });
            // Gives up this thread's share, leaving the queued call as the only owner. Without
            // this, a dropped call would not destroy the promise, and get() below would wait
            // forever.
            answered.reset();
            try {
                // Throws future_error when the promise was destroyed without an answer. That is
                // caught and ignored, so painting goes on and the destructor's wait can end.
                answer.get();
            } catch (const std::future_error&) {
            }
        };
        if (paintReport(*device, request, clock, callbacks) == ReportOutcome::NoRoomForEntries) {
            channel->post([](LogViewerWindow& window) {
                ui::showMessageBox(
                    nullptr, {QStringLiteral("Error Message"),
                              QStringLiteral("The report was not printed: a page of this paper "
                                             "has no room for an entry. Choose a larger paper "
                                             "in Job properties, or a smaller font, and print "
                                             "again."),
                              QMessageBox::Ok, QMessageBox::Warning});
                window.showPrintProgress(0);
            });
        }
    });
    // In bytes, and set before start(), since the size takes effect when the thread is started.
    m_printThread->setStackSize(kPrintThreadStack);
    m_printThread->start();
}

void LogViewerWindow::showPrintProgress(int page) {
    // Page 0 means that no report is printing: it enables the commands again and restores the
    // normal title. Page 3 greys them out and makes the title "Printing Page#3".
    for (int id : kDisabledWhilePrinting)
        command(id)->setEnabled(page == 0);
    setWindowTitle(page == 0 ? QString::fromLatin1(kViewerTitle)
                             : QStringLiteral("Printing Page#") + QString::number(page));
}

void LogViewerWindow::askToContinue(const std::string& text) {
    // Runs on the window's thread while the printing thread waits. Returning from here is what
    // lets the report continue, so only Yes returns without calling the program end.
    const QMessageBox::StandardButton answer = ui::showMessageBox(
        nullptr, {QStringLiteral("Assertion failed. Continue?"), QString::fromStdString(text),
                  QMessageBox::Yes | QMessageBox::No, QMessageBox::NoIcon});
    if (answer != QMessageBox::Yes)
        m_programEnd(1);
}

void LogViewerWindow::showAtStoredPosition() {
    WindowPositionRecord record;
    record.cx = 400;
    record.cy = 600;
    std::string error;
    if (!ui::showAtStoredFrame(*this, m_profile, kViewerApplication, record, &error))
        std::fprintf(stderr, "qv_view: cannot read the window position: %s\n", error.c_str());
}

void LogViewerWindow::closeEvent(QCloseEvent* event) {
    std::string error;
    // Stored before the base class handles the event, while the window is still open. A failure is
    // only reported and does not keep the window from closing.
    if (!ui::storeFrame(*this, m_profile, kViewerApplication, &error))
        std::fprintf(stderr, "qv_view: cannot store the window position: %s\n", error.c_str());
    QMainWindow::closeEvent(event);
}

} // namespace qv
