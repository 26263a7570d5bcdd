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

QMessageBox::StandardButton showMessageBox(QWidget* owner, const MessageBoxSpec& spec) {
    QMessageBox box(spec.icon, spec.title, spec.text, spec.buttons, owner);
    box.setProperty("windowId", spec.windowId);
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
