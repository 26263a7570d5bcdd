#include "platform/ui/messagebox.h"

#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <utility>
#include <vector>

namespace qv::ui {

namespace {

MessageBoxObserver& observer() {
    static MessageBoxObserver instance;
    return instance;
}

// The boxes open now, oldest first.
std::vector<QPointer<QMessageBox>>& openBoxes() {
    static std::vector<QPointer<QMessageBox>> instance;
    return instance;
}

// Boxes owned by the desktop all open at the screen's centre: a new box opens a title bar's height
// below and right of the newest box still open, so that it never hides that one exactly. One that
// would leave the screen starts again at the screen's top left corner.
void placeBesideOpenBoxes(QMessageBox& box) {
    QMessageBox* newest = nullptr;
    for (const QPointer<QMessageBox>& open : openBoxes()) {
        if (open && open->isVisible())
            newest = open;
    }
    if (newest == nullptr)
        return;
    const int step = box.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &box);
    QPoint position = newest->pos() + QPoint(step, step);
    if (const QScreen* screen = newest->screen()) {
        const QRect area = screen->availableGeometry();
        if (!area.contains(QRect(position, box.sizeHint())))
            position = area.topLeft() + QPoint(step, step);
    }
    box.move(position);
}

} // namespace

QMessageBox::StandardButton showMessageBox(QWidget* owner, const MessageBoxContent& content) {
    QMessageBox box(content.icon, content.title, content.text, content.buttons, owner);
    box.setProperty("windowId", content.windowId);
    if (content.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(content.defaultButton);
    if (observer()) {
        // A zero timer fires inside the box's own loop, once the box is shown.
        QPointer<QMessageBox> open(&box);
        QTimer::singleShot(0, &box, [open] {
            if (open && observer())
                observer()(*open);
        });
    }
    placeBesideOpenBoxes(box);
    openBoxes().emplace_back(&box);
    const int answer = box.exec();
    std::erase_if(openBoxes(),
                  [&box](const QPointer<QMessageBox>& open) { return !open || open == &box; });
    return static_cast<QMessageBox::StandardButton>(answer);
}

void setMessageBoxObserverForTesting(MessageBoxObserver newObserver) {
    observer() = std::move(newObserver);
}

} // namespace qv::ui
