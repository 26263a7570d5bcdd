#pragma once
// The help viewer's window: one help book in a text browser, with Back and Forward through the
// places its links led to.

#include <QMainWindow>
#include <QStringList>

#include <filesystem>

class QAction;
class QTextBrowser;

namespace qv::help {

// What the viewer says when no book was found: the book's name and each folder searched, in the
// order searched.
QString missingBookText(const QString& book, const QStringList& folders);

class HelpWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit HelpWindow(QWidget* parent = nullptr);

    // Shows the book (HTML, or plain text when it does not look like HTML) from its start, with
    // no history. False, with the reason shown in the window, when the file cannot be read.
    bool openBook(const std::filesystem::path& book);
    // Shows missingBookText.
    void showMissingBook(const QString& book, const QStringList& folders);
    // Opens the chapter whose heading names topic (case ignored) with its heading at the top;
    // else selects the first place that mentions topic. False when there is neither.
    bool openTopic(const QString& topic);

    QTextBrowser* browser() const { return m_browser; }
    // Back (Alt+Left, Backspace, the mouse's back button) to where a followed link was, and
    // Forward (Alt+Right, the mouse's forward button) again.
    QAction* backAction() const { return m_back; }
    QAction* forwardAction() const { return m_forward; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void createActions();
    void scrollToTopic();
    void keepCursorInView();

    QTextBrowser* m_browser;
    QAction* m_back = nullptr;
    QAction* m_forward = nullptr;
    // The heading a topic opened before the window was first laid out: its position.
    int m_topicPosition = -1;
};

} // namespace qv::help
