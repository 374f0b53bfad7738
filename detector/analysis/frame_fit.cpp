/*
 * Maps frames onto the 320x240 capture area: fittedRect() computes where a frame lands, and
 * fitToCaptureArea() scales a larger frame to that rectangle and hands it to placeInCaptureArea(),
 * which copies it onto black.
 */
#include "detector/analysis/frame_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace torv {

bool needsFit(const QSize &frame)
{
    return frame.width() > CaptureAreaWidth || frame.height() > CaptureAreaHeight;
}

QRect fittedRect(const QSize &frame)
{
    // An empty frame also keeps its own rectangle, so no scale is computed for it.
    if (!needsFit(frame) || frame.isEmpty())
        return QRect(QPoint(0, 0), frame);
    // The smaller ratio keeps the aspect: 1280x720 gives min(0.25, 0.333) = 0.25, so 320x180
    // placed at (0, 30).
    const double scale = std::min(static_cast<double>(CaptureAreaWidth) / frame.width(),
                                  static_cast<double>(CaptureAreaHeight) / frame.height());
    // Clamping keeps at least one pixel on each side, as for a very wide frame one pixel high.
    const int w = std::clamp(static_cast<int>(std::lround(frame.width() * scale)), 1, CaptureAreaWidth);
    const int h = std::clamp(static_cast<int>(std::lround(frame.height() * scale)), 1, CaptureAreaHeight);
    return {(CaptureAreaWidth - w) / 2, (CaptureAreaHeight - h) / 2, w, h};
}

QImage placeInCaptureArea(const QImage &scaled, const QSize &original)
{
    const QRect where = fittedRect(original);
    QImage area(CaptureAreaWidth, CaptureAreaHeight, QImage::Format_RGB32);
    area.fill(0xff000000);
    const QImage picture =
        scaled.format() == QImage::Format_RGB32 ? scaled : scaled.convertToFormat(QImage::Format_RGB32);
    // Rows and row bytes are capped by the rectangle, so a picture of another size never writes
    // past it; Format_RGB32 makes 4 bytes per pixel.
    const int rows = std::min(picture.height(), where.height());
    const auto bytes = static_cast<size_t>(std::min(picture.width(), where.width())) * 4;
    for (int y = 0; y < rows; ++y)
        std::memcpy(area.scanLine(where.y() + y) + static_cast<size_t>(where.x()) * 4, picture.constScanLine(y),
                    bytes);
    return area;
}

QImage fitToCaptureArea(const QImage &frame)
{
    // A null frame or one that fits is returned as it is, in its own format and size.
    if (frame.isNull() || !needsFit(frame.size()))
        return frame;
    const QRect where = fittedRect(frame.size());
    return placeInCaptureArea(frame.scaled(where.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                              frame.size());
}

} // namespace torv
