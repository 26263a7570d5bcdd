#pragma once
// Dialog units: layouts are given in units of the dialog font, with the origin at the lower left
// of the parent. One unit across is a quarter of the font's average character width, one unit up
// an eighth of its character height. Edges are converted, not sizes, so that controls that touch
// in units touch in pixels.

#include <QPoint>
#include <QRect>
#include <QSize>

class QFont;
class QWidget;

namespace qv::ui {

// A control's place in dialog units: lower-left corner x, y and size cx, cy.
struct DialogRect {
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
};

// A control of a dialog template: its id, its text and its place.
template <typename Id> struct ControlTemplate {
    Id id;
    const char* text;
    DialogRect rect;
};

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    DialogUnits(int averageCharWidth, int charHeight);

    int averageCharWidth() const { return m_charWidth; }
    int charHeight() const { return m_charHeight; }

    int toPixelsX(int units) const;
    int toPixelsY(int units) const;
    QSize toPixels(int cx, int cy) const;

    // The pixel rectangle (Qt's top-left origin) of a child placed at rect inside a parent whose
    // client area is parentHeight units high.
    QRect childRect(const DialogRect& rect, int parentHeight) const;
    void place(QWidget& child, const DialogRect& rect, int parentHeight) const;

    // The top-left pixel of a top-level window placed at rect on a screen given in pixels
    // (units counted from the screen's lower-left corner).
    QPoint screenPosition(const DialogRect& rect, const QRect& screen) const;

private:
    int m_charWidth;
    int m_charHeight;
};

} // namespace qv::ui
