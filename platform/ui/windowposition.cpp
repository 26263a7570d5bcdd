#include "platform/ui/windowposition.h"

#include <QEvent>
#include <QMargins>
#include <QWidget>

namespace qv::ui {

QRect geometryFromPosition(const WindowPositionRecord& record, const QRect& screen) {
    const int left = screen.left() + record.x;
    const int top = screen.top() + screen.height() - record.y - record.cy;
    return {left, top, record.cx, record.cy};
}

WindowPositionRecord positionFromGeometry(const QRect& frame, const QRect& screen,
                                          std::uint32_t flags) {
    WindowPositionRecord record;
    record.flags = flags;
    record.cx = frame.width();
    record.cy = frame.height();
    record.x = frame.left() - screen.left();
    record.y = screen.top() + screen.height() - (frame.top() + frame.height());
    return record;
}

namespace {

QMargins frameMargins(const QWidget& window) {
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

// Watches a window placed by placeFrame until its frame margins are known, then fits the
// window into the frame once and goes.
class FrameFit : public QObject {
public:
    FrameFit(QWidget& window, const QRect& frame) : QObject(&window), m_frame(frame) {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Move && type != QEvent::Resize)
            return false;
        auto* window = static_cast<QWidget*>(watched);
        const QMargins margins = frameMargins(*window);
        if (margins.isNull())
            return false;
        window->removeEventFilter(this);
        window->resize(m_frame.size().shrunkBy(margins));
        window->move(m_frame.topLeft());
        deleteLater();
        return false;
    }

private:
    QRect m_frame;
};

} // namespace

void placeFrame(QWidget& window, const QRect& frame) {
    window.resize(frame.size());
    window.move(frame.topLeft());
    new FrameFit(window, frame);
}

WindowPositionRecord framePosition(const QWidget& window, const QRect& screen) {
    std::uint32_t flags = kPositionRestored;
    QRect frame = window.frameGeometry();
    if (window.isMinimized() || window.isMaximized()) {
        flags = window.isMinimized() ? kPositionMinimized : kPositionMaximized;
        frame = window.normalGeometry().marginsAdded(frameMargins(window));
    }
    return positionFromGeometry(frame, screen, flags);
}

} // namespace qv::ui
