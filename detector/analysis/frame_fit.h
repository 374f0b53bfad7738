#pragma once

// The capture area: what the analysis and the views see of a frame. A frame of 320x240 or less is
// drawn at its own size from the top-left of the view, as the cameras have always been. A larger
// frame (a network camera sends 720p or more) is scaled down to fit 320x240, its aspect ratio
// kept, centred on black, so that the whole scene is watched, not its top-left corner.

#include <QImage>
#include <QRect>
#include <QSize>

namespace torv {

inline constexpr int CaptureAreaWidth = 320;
inline constexpr int CaptureAreaHeight = 240;

// True when a frame of this size is scaled to fit the capture area.
bool needsFit(const QSize &frame);

// Where a frame of this size lands in the capture area: the rectangle of its scaled picture
// (aspect kept, rounded to whole pixels, centred). A frame that needs no fit keeps its own
// rectangle at the top-left.
QRect fittedRect(const QSize &frame);

// The frame as the capture area shows it: unchanged when it needs no fit; otherwise a 320x240
// Format_RGB32 image, black around the frame scaled into fittedRect().
QImage fitToCaptureArea(const QImage &frame);

// A picture already scaled to fittedRect(original).size() put on the black 320x240 area.
QImage placeInCaptureArea(const QImage &scaled, const QSize &original);

} // namespace torv
