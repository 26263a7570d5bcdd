#include "platform/ui/windowposition.h"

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

} // namespace qv::ui
