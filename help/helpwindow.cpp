#include "help/helpwindow.h"

#include <QFile>
#include <QTextBrowser>
#include <QTextDocument>

namespace qv::help {

namespace {

const QString kViewerTitle = QStringLiteral("qvbatch Help");

} // namespace

HelpWindow::HelpWindow(QWidget* parent) : QMainWindow(parent), m_browser(new QTextBrowser(this)) {
    m_browser->setOpenExternalLinks(true);
    setCentralWidget(m_browser);
    setWindowTitle(kViewerTitle);
    resize(800, 600);
}

bool HelpWindow::openBook(const std::filesystem::path& book) {
    QFile file(QString::fromStdString(book.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        m_browser->setPlainText(QStringLiteral("The help book %1 cannot be read: %2")
                                    .arg(file.fileName(), file.errorString()));
        return false;
    }
    const QString text = QString::fromUtf8(file.readAll());
    if (Qt::mightBeRichText(text))
        m_browser->setHtml(text);
    else
        m_browser->setPlainText(text);
    const QString title = m_browser->documentTitle();
    setWindowTitle(title.isEmpty() ? kViewerTitle : title);
    return true;
}

void HelpWindow::showMissingBook(const QString& name) {
    m_browser->setPlainText(
        QStringLiteral("The help book \"%1\" was not found: it is looked for as %1.inf and as %1 "
                       "in the directories of BOOKSHELF and in the programs' data folder.")
            .arg(name));
}

bool HelpWindow::findTopic(const QString& topic) {
    m_browser->moveCursor(QTextCursor::Start);
    return m_browser->find(topic);
}

} // namespace qv::help
