#include "help/helpwindow.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QKeySequence>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolBar>
#include <QUrl>

namespace qv::help {

namespace {

const QString kViewerTitle = QStringLiteral("qvbatch Help");
const QString kIcon = QStringLiteral(":/help/book1.ico");

// The first heading that contains topic, case ignored; an invalid block when none does.
QTextBlock headingNaming(const QTextDocument& document, const QString& topic) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() > 0 &&
            block.text().contains(topic, Qt::CaseInsensitive))
            return block;
    }
    return {};
}

} // namespace

QString missingBookText(const QString& book, const QStringList& folders) {
    QString text = QStringLiteral("The help book \"%1\" was not found.").arg(book);
    if (!folders.isEmpty())
        text += QStringLiteral(" Folders searched, in order:\n") + folders.join(QLatin1Char('\n'));
    return text;
}

HelpWindow::HelpWindow(QWidget* parent) : QMainWindow(parent), m_browser(new QTextBrowser(this)) {
    m_browser->setOpenExternalLinks(true);
    setCentralWidget(m_browser);
    setWindowTitle(kViewerTitle);
    setWindowIcon(QIcon(kIcon));
    createActions();
    resize(800, 600);
}

void HelpWindow::createActions() {
    m_back =
        new QAction(style()->standardIcon(QStyle::SP_ArrowBack), QStringLiteral("&Back"), this);
    m_back->setShortcuts({QKeySequence(QKeySequence::Back), QKeySequence(Qt::Key_Backspace)});
    m_forward = new QAction(style()->standardIcon(QStyle::SP_ArrowForward),
                            QStringLiteral("&Forward"), this);
    m_forward->setShortcuts(QKeySequence::Forward);
    for (QAction* action : {m_back, m_forward})
        action->setEnabled(false);
    connect(m_back, &QAction::triggered, m_browser, &QTextBrowser::backward);
    connect(m_forward, &QAction::triggered, m_browser, &QTextBrowser::forward);
    connect(m_browser, &QTextBrowser::backwardAvailable, m_back, &QAction::setEnabled);
    connect(m_browser, &QTextBrowser::forwardAvailable, m_forward, &QAction::setEnabled);
    connect(m_browser, &QTextBrowser::historyChanged, this, &HelpWindow::keepCursorInView);

    QToolBar* navigation = addToolBar(QStringLiteral("Navigation"));
    navigation->setMovable(false);
    navigation->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    navigation->addAction(m_back);
    navigation->addAction(m_forward);
}

bool HelpWindow::openBook(const std::filesystem::path& book) {
    m_topicPosition = -1;
    QFile file(QString::fromStdString(book.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        m_browser->setPlainText(QStringLiteral("The help book %1 cannot be read: %2")
                                    .arg(file.fileName(), file.errorString()));
        m_browser->clearHistory();
        return false;
    }
    const QString text = QString::fromUtf8(file.readAll());
    if (Qt::mightBeRichText(text)) {
        // As the browser's source, so that the places its links lead to make up the history.
        m_browser->setSource(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()),
                             QTextDocument::HtmlResource);
    } else {
        m_browser->setPlainText(text);
    }
    m_browser->clearHistory();
    const QString title = m_browser->documentTitle();
    setWindowTitle(title.isEmpty() ? kViewerTitle : title);
    return true;
}

void HelpWindow::showMissingBook(const QString& book, const QStringList& folders) {
    m_browser->setPlainText(missingBookText(book, folders));
}

bool HelpWindow::openTopic(const QString& topic) {
    const QTextBlock heading = headingNaming(*m_browser->document(), topic);
    if (!heading.isValid()) {
        m_browser->moveCursor(QTextCursor::Start);
        return m_browser->find(topic);
    }
    m_browser->setTextCursor(QTextCursor(heading));
    m_topicPosition = heading.position();
    // Before the window is shown the text has no width yet, so no place to scroll to.
    if (m_browser->isVisible())
        scrollToTopic();
    return true;
}

void HelpWindow::scrollToTopic() {
    const QTextDocument& document = *m_browser->document();
    const QRectF heading =
        document.documentLayout()->blockBoundingRect(document.findBlock(m_topicPosition));
    m_browser->verticalScrollBar()->setValue(qRound(heading.top()));
    m_topicPosition = -1;
}

void HelpWindow::keepCursorInView() {
    // The text cursor stays on a followed link, and a key or click that reaches the text scrolls
    // it back into view: Back would then keep the link's place for Forward, not the chapter's. It
    // moves to the first whole line in view instead, the view kept as it is.
    if (m_browser->viewport()->rect().contains(m_browser->cursorRect()))
        return;
    QScrollBar& vertical = *m_browser->verticalScrollBar();
    QScrollBar& horizontal = *m_browser->horizontalScrollBar();
    const int top = vertical.value();
    const int left = horizontal.value();
    QTextCursor first = m_browser->cursorForPosition(QPoint(0, 0));
    if (m_browser->cursorRect(first).top() < 0)
        first.movePosition(QTextCursor::Down);
    m_browser->setTextCursor(first);
    vertical.setValue(top);
    horizontal.setValue(left);
}

void HelpWindow::showEvent(QShowEvent* event) {
    // The browser is laid out by now: children are shown before their window.
    QMainWindow::showEvent(event);
    if (m_topicPosition >= 0)
        scrollToTopic();
}

void HelpWindow::mousePressEvent(QMouseEvent* event) {
    // The text leaves these buttons to its window.
    if (event->button() == Qt::BackButton)
        m_back->trigger();
    else if (event->button() == Qt::ForwardButton)
        m_forward->trigger();
    else
        QMainWindow::mousePressEvent(event);
}

} // namespace qv::help
