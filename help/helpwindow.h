#pragma once
// The help viewer's window: one help book in a text browser.

#include <QMainWindow>

#include <filesystem>

class QTextBrowser;

namespace qv::help {

class HelpWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit HelpWindow(QWidget* parent = nullptr);

    // Shows the book (HTML, or plain text when it does not look like HTML). False, with the
    // reason shown in the window, when the file cannot be read.
    bool openBook(const std::filesystem::path& book);
    // Shows why no book could be opened.
    void showMissingBook(const QString& name);
    // Selects the first place that mentions topic; false when there is none.
    bool findTopic(const QString& topic);

    QTextBrowser* browser() const { return m_browser; }

private:
    QTextBrowser* m_browser;
};

} // namespace qv::help
