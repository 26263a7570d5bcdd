#pragma once
// The window position record (platform/windowposition.h) in Qt's terms: the record counts y up
// from the bottom of the screen, Qt down from the top.

#include "platform/windowposition.h"

#include <QRect>

class QWidget;

#include <cstdint>

namespace qv::ui {

// What is read back: the frame's place in Qt's coordinates (top-left origin) on a screen whose
// geometry is given in pixels.
QRect geometryFromPosition(const WindowPositionRecord& record, const QRect& screen);
// The record for a frame geometry (Qt's coordinates) with the given state flags.
WindowPositionRecord positionFromGeometry(const QRect& frame, const QRect& screen,
                                          std::uint32_t flags = 0);

// Places a top-level window so that its frame (title bar and borders included) covers frame.
// The window system tells the frame's margins only once the window is shown; the window is then
// resized once to take them off, so that a frame stored at close is the frame placed at start.
void placeFrame(QWidget& window, const QRect& frame);

// Moves a window, once it is shown and framed, as little as it takes to have its whole frame on
// its screen's available area: a template may place a dialog partly below the screen's edge.
void keepFrameOnScreen(QWidget& window);

// The record for the frame of a top-level window in its normal state, with the state flags: a
// window closed minimised or maximised opens at its normal place and size next time.
WindowPositionRecord framePosition(const QWidget& window, const QRect& screen);

} // namespace qv::ui
