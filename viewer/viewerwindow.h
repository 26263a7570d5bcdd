#pragma once
// The log viewer's window "Quorvane Software, Log Viewer 5.0": the shown list as a table, the
// menu of choices that narrow it, Sort, Refresh, Initialize and Help. Its place and font are kept
// under "QV_VIEW" in the user profile; the choices are not kept from run to run.

#include "viewer/logview.h"
#include "viewer/printerdialog.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QPrinter;
class QScrollBar;
class QThread;

namespace qv {

namespace ui {
class StartedSessions;
}
class Clock;
class LogTable;
class Profile;
struct PrintChannel;

inline constexpr const char* kViewerApplication = "QV_VIEW";
inline constexpr const char* kViewerTitle = "Quorvane Software, Log Viewer 5.0";
inline constexpr const char* kViewerDefaultFont = "12.Helv";
// The help book's chapter that Printing Options' Help opens, by its heading.
inline constexpr const char* kViewerPrintingHelpTopic = "Printing the log";

// The window's font as the profile keeps it ("FONT" under QV_VIEW), "12.Helv" when there is none
// or it names no font. A profile that cannot be read is said on standard error.
QFont storedViewerFont(Profile& profile);

class LogViewerWindow : public QMainWindow {
    Q_OBJECT

public:
    // The menu's items by their old ids. The day items run from Sunday (181) up to Monday (187),
    // the month items from December (188) up to January (199).
    enum Command {
        Help = 210,
        Refresh = 220,
        SortMenu = 230,
        Sort = 231,
        ShowOnlyMenu = 240,
        JobChoice = 244,
        ActionChoice = 245,
        FileMenu = 250,
        Open = 251,
        SaveAs = 252,
        Print = 253,
        Initialize = 257,
        Exit = 258,
        Sunday = 181,
        Monday = 187,
        December = 188,
        January = 199,
    };

    // Loads the log (a box says "Couldn't find Batchlog.dat" when it cannot be read) and takes
    // the font stored in profile. profile and clock (the time on printed pages) must outlive the
    // window. Printing goes to the spooler's queues.
    LogViewerWindow(Profile& profile, const Clock& clock, QWidget* parent = nullptr);
    // Waits for a report still printing.
    ~LogViewerWindow() override;

    // Where reports go; tests give queues and printers of their own.
    void setPrintServices(PrintServices services);
    // What a "No" to a failed printing step does: the program ends with code at once. Tests
    // observe it instead.
    void setProgramEnd(std::function<void(int code)> end);
    // True from the Print button until the report has ended.
    bool printing() const;

    // Places the frame where it was last closed (at first 400 by 600 in the bottom-left corner
    // of the screen) and shows it.
    void showAtStoredPosition();

    // The menu item of a command id; nullptr for an id the menu does not have. Day and month
    // items are found by their own ids.
    QAction* command(int id) const;
    const LogView& view() const { return m_view; }
    LogTable* table() const { return m_table; }
    QScrollBar* verticalScrollBar() const { return m_scrollBar; }

signals:
    // File, Exit or F3: the program is to end at once, without storing the window's place.
    void exitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createMenus();
    // The help book, at the chapter whose heading names topic (none: its beginning).
    void startHelp(std::string_view topic);
    QAction* addCommand(QWidget& menu, int id, const char* text);
    // Loads the log afresh; a Refresh drops every choice as well.
    void loadLog(bool dropChoices);
    void refresh();
    void initializeLog();
    // Asks before file's entries are erased, No by default; true to go on. A file that is not
    // there loses nothing and is not asked about.
    bool confirmErasing(const std::filesystem::path& file);
    void chooseFromDialog(Command command);
    void printReport();
    void startPrinting(std::unique_ptr<QPrinter> printer);
    // The printing thread's notice: the page it begins, or 0 when the report has ended.
    void showPrintProgress(int page);
    void askToContinue(const std::string& text);
    // Check marks from the view's chosen days and months.
    void showChoices();
    void showEntries();
    void storeFont(const QFont& font);

    Profile& m_profile;
    const Clock& m_clock;
    LogView m_view;
    PrintServices m_printServices;
    std::function<void(int code)> m_programEnd;
    std::shared_ptr<PrintChannel> m_printChannel;
    QThread* m_printThread = nullptr;
    LogTable* m_table = nullptr;
    QScrollBar* m_scrollBar = nullptr;
    ui::StartedSessions* m_sessions = nullptr;
};

} // namespace qv
