/*
 * Converts dialog units to pixels from two font measures fixed at construction. The single
 * conversions all go through one rounding function, and the rectangle methods build on them,
 * turning the upward y axis into Qt's downward one.
 */
#include "platform/ui/dialogunits.h"

#include <QFont>
#include <QFontMetrics>
#include <QWidget>

#include <algorithm>

namespace qv::ui {

namespace {

// units * size / divisor, rounded to the nearest pixel (halves away from zero).
int scaleRounded(int units, int size, int divisor) {
    const long long product = static_cast<long long>(units) * size;
    const long long half = divisor / 2;
    return static_cast<int>(product >= 0 ? (product + half) / divisor
                                         : -((-product + half) / divisor));
}

} // namespace

DialogUnits::DialogUnits(const QFont& font)
    : DialogUnits(QFontMetrics(font).averageCharWidth(), QFontMetrics(font).height()) {}

// At least 1, so that a font without usable metrics does not shrink every layout to nothing.
DialogUnits::DialogUnits(int averageCharWidth, int charHeight)
    : m_charWidth(std::max(1, averageCharWidth)), m_charHeight(std::max(1, charHeight)) {}

int DialogUnits::toPixelsX(int units) const {
    return scaleRounded(units, m_charWidth, 4);
}

int DialogUnits::toPixelsY(int units) const {
    return scaleRounded(units, m_charHeight, 8);
}

QSize DialogUnits::toPixels(int cx, int cy) const {
    return {toPixelsX(cx), toPixelsY(cy)};
}

// Width and height are differences of rounded edges: x 7 and cx 102 at width 7 give edges 12 and
// 191, so 179 pixels.
QRect DialogUnits::childRect(const DialogRect& rect, int parentHeight) const {
    const int left = toPixelsX(rect.x);
    const int right = toPixelsX(rect.x + rect.cx);
    const int top = toPixelsY(parentHeight - rect.y - rect.cy);
    const int bottom = toPixelsY(parentHeight - rect.y);
    return {left, top, right - left, bottom - top};
}

void DialogUnits::place(QWidget& child, const DialogRect& rect, int parentHeight) const {
    child.setGeometry(childRect(rect, parentHeight));
}

QPoint DialogUnits::screenPosition(const DialogRect& rect, const QRect& screen) const {
    return {screen.left() + toPixelsX(rect.x),
            screen.top() + screen.height() - toPixelsY(rect.y + rect.cy)};
}

} // namespace qv::ui
