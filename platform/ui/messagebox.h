#pragma once
// The one way window programs show a message box: the title, text, buttons and icon of the box
// exactly as the program gives them. Tests observe every box as it opens and answer it, so no
// test waits on a modal box.

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

namespace qv::ui {

struct MessageBoxContent {
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int windowId = 0; // the box's old window id, kept as the property "windowId"
    // The button that Enter presses; NoButton leaves the choice to Qt.
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Shows the box modally (owner nullptr: owned by the desktop) and returns the button pressed;
// the caller's event loop keeps running inside, so posted events still arrive meanwhile. A box
// opened while others are open is placed offset from the newest of them, never on top of it.
QMessageBox::StandardButton showMessageBox(QWidget* owner, const MessageBoxContent& content);

// Called with each box once it is open and its own event loop runs. The observer may read it,
// answer it at once (for example box.button(QMessageBox::Ok)->click()), or keep a QPointer and
// answer it later. nullptr removes the observer.
using MessageBoxObserver = std::function<void(QMessageBox& box)>;
void setMessageBoxObserverForTesting(MessageBoxObserver observer);

} // namespace qv::ui
