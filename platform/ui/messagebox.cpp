#include "platform/ui/messagebox.h"

#include <QPointer>
#include <QTimer>

#include <utility>

namespace qv::ui {

namespace {

MessageBoxObserver& observer() {
    static MessageBoxObserver instance;
    return instance;
}

} // namespace

QMessageBox::StandardButton showMessageBox(QWidget* owner, const MessageBoxContent& content) {
    QMessageBox box(content.icon, content.title, content.text, content.buttons, owner);
    box.setProperty("windowId", content.windowId);
    if (observer()) {
        // A zero timer fires inside the box's own loop, once the box is shown.
        QPointer<QMessageBox> open(&box);
        QTimer::singleShot(0, &box, [open] {
            if (open && observer())
                observer()(*open);
        });
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void setMessageBoxObserverForTesting(MessageBoxObserver newObserver) {
    observer() = std::move(newObserver);
}

} // namespace qv::ui
