/*
 * Converts window frames between Qt's top-left coordinates and a record that counts y upwards, and
 * places windows so that their whole frame shows. Frame margins are unknown before a window is
 * shown, so placement has two steps: a provisional move or resize at once, then a one-shot event
 * filter that corrects it when margins appear. The correction clamps the frame to a screen's
 * available area.
 */
#include "platform/ui/windowposition.h"

#include "platform/ui/dialogunits.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <utility>

namespace qv::ui {

QRect geometryFromPosition(const WindowPositionRecord& record, const QRect& screen) {
    const int left = screen.left() + record.x;
    // The record's y is the gap between the two bottom edges: on a screen 768 high from 0, y 100
    // and cy 300 give top 368.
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
    // Adds height to top because QRect::bottom() lies one pixel less, which would shift each
    // stored frame.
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

// Waits until the window system has told a window's frame margins (once it is shown and
// framed), calls fit once with them, and goes.
class FrameWatch : public QObject {
public:
    using Fit = std::function<void(QWidget& window, const QMargins& margins)>;

    FrameWatch(QWidget& window, Fit fit) : QObject(&window), m_fit(std::move(fit)) {
        // The window is the parent, so a watch that never fires is destroyed with it.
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
        // Removed before the fit, whose resize and move can send events that would run it again.
        window->removeEventFilter(this);
        m_fit(*window, margins);
        // Deferred, since this object's own eventFilter is still running.
        deleteLater();
        return false;
    }

private:
    Fit m_fit;
};

// The available area of the screen that shows most of frame: the one under its centre, else the
// window's own.
QRect availableAreaFor(const QWidget& window, const QRect& frame) {
    const QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (screen == nullptr)
        screen = window.screen();
    // With no screen at all the frame is its own area, so clamping leaves it where it is.
    return screen != nullptr ? screen->availableGeometry() : frame;
}

} // namespace

QRect frameKeptOnArea(const QRect& frame, const QRect& area) {
    // Right and bottom edges first, so that a frame larger than the area shows its top left.
    QPoint position = frame.topLeft();
    // The + 1 makes up for QRect's inclusive right edge: x 1000, width 400 on 0..1279 gives 880.
    // At width 1400 the limit is -120, and max brings it back to 0.
    position.setX(std::max(area.left(), std::min(position.x(), area.right() + 1 - frame.width())));
    position.setY(std::max(area.top(), std::min(position.y(), area.bottom() + 1 - frame.height())));
    return {position, frame.size()};
}

void placeFrame(QWidget& window, const QRect& frame) {
    window.resize(frame.size());
    window.move(frame.topLeft());
    // Captures frame by value, because the fit runs after this function has returned.
    new FrameWatch(window, [frame](QWidget& framed, const QMargins& margins) {
        framed.resize(frame.size().shrunkBy(margins));
        framed.move(frameKeptOnArea(frame, availableAreaFor(framed, frame)).topLeft());
    });
}

void keepFrameOnScreen(QWidget& window) {
    new FrameWatch(window, [](QWidget& framed, const QMargins&) {
        const QRect frame = framed.frameGeometry();
        const QRect kept = frameKeptOnArea(frame, availableAreaFor(framed, frame));
        if (kept != frame)
            framed.move(kept.topLeft());
    });
}

void placeAtTemplate(QWidget& window, const DialogRect& rect, const QScreen* screen) {
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen != nullptr)
        window.move(DialogUnits(window.font()).screenPosition(rect, screen->availableGeometry()));
    keepFrameOnScreen(window);
}

WindowPositionRecord framePosition(const QWidget& window, const QRect& screen) {
    std::uint32_t flags = kPositionRestored;
    QRect frame = window.frameGeometry();
    if (window.isMinimized() || window.isMaximized()) {
        flags = window.isMinimized() ? kPositionMinimized : kPositionMaximized;
        // normalGeometry leaves the frame out, so the margins are added to match what
        // frameGeometry gives for a restored window.
        frame = window.normalGeometry().marginsAdded(frameMargins(window));
    }
    return positionFromGeometry(frame, screen, flags);
}

} // namespace qv::ui
