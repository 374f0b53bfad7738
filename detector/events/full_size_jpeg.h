#pragma once

// The full-size copy of an intruder picture: the frame at the size the source sent it, stamped
// like the intruder picture, as a JPEG. A decoder's YUV planes go to the JPEG encoder as they
// are (no RGB in between): only their matrix and range are brought to the JPEG's own (BT.601,
// full range) where they differ, and the stamp is blended into them.

#include "detector/analysis/full_size_frame.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QPoint>

namespace torv {

// The full-size frame with the intruder picture's stamp, in proportion to its size.
QImage stampedFullSize(QImage frame, const QDateTime &when);

// The stamp of a full-size frame of this size alone: white on transparent
// (Format_ARGB32_Premultiplied), the smallest picture that holds it, and *at, where it goes.
QImage fullSizeStamp(const QSize &frame, const QDateTime &when, QPoint *at);

// The JPEG (JFIF: BT.601, full range, 4:2:0) of a 4:2:0 frame at this quality (1-100), with an
// overlay (Format_ARGB32_Premultiplied) drawn over it at `at`. Empty when it cannot be made.
QByteArray planarJpeg(const YuvPlanes &frame, int quality, const QImage &overlay = QImage(), QPoint at = QPoint());

} // namespace torv
