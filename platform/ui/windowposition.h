#pragma once
// The window position record (platform/windowposition.h) in Qt's terms: the record counts y up
// from the bottom of the screen, Qt down from the top.

#include "platform/windowposition.h"

#include <QRect>

#include <cstdint>

class QScreen;
class QWidget;

namespace qv::ui {

// What is read back: the frame's place in Qt's coordinates (top-left origin) on a screen whose
// geometry is given in pixels.
QRect geometryFromPosition(const WindowPositionRecord& record, const QRect& screen);
// The record for a frame geometry (Qt's coordinates) with the given state flags.
WindowPositionRecord positionFromGeometry(const QRect& frame, const QRect& screen,
                                          std::uint32_t flags = 0);

struct DialogRect;

// frame moved as little as it takes to lie whole on area; a frame larger than area keeps its top
// left on it.
QRect frameKeptOnArea(const QRect& frame, const QRect& area);

// Places a top-level window so that its frame (title bar and borders included) covers frame,
// moved onto the screen's available area where it would stand partly off it (a frame stored on
// a larger screen). The window system tells the frame's margins only once the window is shown;
// the window is then resized once to take them off, so that a frame stored at close is the frame
// placed at start.
void placeFrame(QWidget& window, const QRect& frame);

// Moves a window, once it is shown and framed, as little as it takes to have its whole frame on
// its screen's available area.
void keepFrameOnScreen(QWidget& window);

// Places a window where its dialog template says: rect in the window's own dialog units, counted
// from the lower-left corner of the available area of screen (the primary screen when null). The
// template places the client area; the title bar the window system adds on top may push the frame
// below the screen's edge, so the frame is kept on the screen (keepFrameOnScreen).
void placeAtTemplate(QWidget& window, const DialogRect& rect, const QScreen* screen = nullptr);

// The record for the frame of a top-level window in its normal state, with the state flags: a
// window closed minimised or maximised opens at its normal place and size next time.
WindowPositionRecord framePosition(const QWidget& window, const QRect& screen);

} // namespace qv::ui
