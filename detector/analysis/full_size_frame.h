#pragma once

// A frame at the size the source sent it, as the source holds it, handed from the tick that saw
// movement to the picture writer's thread, which makes its JPEG there: an image (a camera, the
// demo camera), the decoder's YUV planes (a network camera's H.264, kept by reference, never
// converted to RGB), or a camera's JPEG picture (decoded only to stamp it).

#include <QByteArray>
#include <QImage>

#include <memory>
#include <utility>

namespace torv {

// The planes of a YUV 4:2:0 frame: luma at width x height, each chroma plane at half of that in
// both directions (rounded up). Read only; valid while `keeper` lives.
struct YuvPlanes {
    int width = 0;
    int height = 0;
    const unsigned char *y = nullptr;
    const unsigned char *cb = nullptr;
    const unsigned char *cr = nullptr;
    int yStride = 0; // bytes from a row to the next
    int cStride = 0;
    int cStep = 1; // bytes from a chroma sample to the next: 1 planar (I420), 2 interleaved (NV12)
    // The matrix's luma weights of red and blue (BT.601: 0.299, 0.114; BT.709: 0.2126, 0.0722),
    // and the range: full (0-255) or limited (luma 16-235, chroma 16-240).
    double kr = 0.299;
    double kb = 0.114;
    bool fullRange = false;
    std::shared_ptr<const void> keeper; // holds the memory of the planes
};

struct FullSizeFrame {
    FullSizeFrame() = default;
    FullSizeFrame(QImage picture) : image(std::move(picture)) {} // NOLINT: an image is a frame
    QImage image;
    std::shared_ptr<const YuvPlanes> planes;
    QByteArray jpeg; // a whole JPEG picture, as the camera sent it

    bool isNull() const { return image.isNull() && !planes && jpeg.isEmpty(); }
};

} // namespace torv
