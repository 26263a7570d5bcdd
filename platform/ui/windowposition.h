#pragma once
// The window position record (platform/windowposition.h) in Qt's terms: the record counts y up
// from the bottom of the screen, Qt down from the top.

#include "platform/windowposition.h"

#include <QRect>

#include <cstdint>

namespace qv::ui {

// What is read back: the frame's place in Qt's coordinates (top-left origin) on a screen whose
// geometry is given in pixels.
QRect geometryFromPosition(const WindowPositionRecord& record, const QRect& screen);
// The record for a frame geometry (Qt's coordinates) with the given state flags.
WindowPositionRecord positionFromGeometry(const QRect& frame, const QRect& screen,
                                          std::uint32_t flags = 0);

} // namespace qv::ui
