#pragma once

// Frames of a source's pipeline as images: raw frames (I420 from a decoder, or BGRx) through
// GStreamer's video converter, JPEG frames through Qt's reader; both fitted into the capture area
// when they are larger than it. The full-size frame of a saved picture as the source holds it.

#include "detector/analysis/full_size_frame.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <QImage>
#include <QSize>

#include <functional>
#include <memory>
#include <vector>

namespace torv {

// Raw frames (I420 from a decoder, or BGRx) become Format_RGB32 images through GStreamer's
// video converter, made once per format and size: its optimised routines take a fraction of the
// time of a per-pixel loop, which counts when a preview takes every frame.
// A YUV frame scaled down (a camera's 1080p to the capture area) is first averaged down in its
// own planes, each output pixel the mean of the pixels it covers (one pass over the planes, no
// full-size RGB), and only the small picture is converted to RGB.
class RawConverter {
  public:
    // fullRange: RGB from 0 to 255 whatever the frame's range (a saved picture). Without it, a
    // limited-range frame keeps its range in RGB (16 to 235), which the analysis has always seen.
    explicit RawConverter(bool fullRange = false) : m_fullRange(fullRange) {}
    RawConverter(const RawConverter &) = delete;
    RawConverter &operator=(const RawConverter &) = delete;
    ~RawConverter() { reset(); }

    // The frame at its own size, or scaled to `size` in the same pass when one is given.
    QImage convert(GstSample *sample, QSize scaledTo = QSize());

  private:
    QImage convertBuffer(const GstVideoInfo &in, GstBuffer *buffer, QSize scaledTo);
    QImage averagedDown(const GstVideoInfo &in, GstBuffer *buffer, QSize size);
    bool prepare(const GstVideoInfo &in, QSize size);
    void reset();

    bool m_fullRange = false;
    GstVideoConverter *m_converter = nullptr;
    QSize m_size;
    GstVideoInfo m_in{};
    GstVideoInfo m_out{};
    // The small 4:4:4 frame a scaled YUV frame is averaged into, and its converter to RGB.
    std::unique_ptr<RawConverter> m_small;
    std::vector<guint8> m_smallBytes;
    std::vector<guint16> m_sums16;
    std::vector<guint32> m_sums;
};

// A JPEG frame as an image. With fit, a picture larger than the capture area is decoded straight
// at a fraction of its size (the decoder's 1/2, 1/4, 1/8 scaling skips most of the work) and
// placed in the capture area; *scaled says whether it was.
QImage jpegToImage(GstSample *sample, bool fit, bool *scaled = nullptr);

// The frame of a sample at its own size, made from the sample when asked, by the converter
// given (one for all the full-size frames of a stream: it is made once per format and size).
std::function<QImage()> fullSizeOf(GstSample *sample, bool jpeg, std::shared_ptr<RawConverter> converter);

// The frame of a sample at its own size as the pipeline holds it, for a saved picture: a 4:2:0
// frame's planes (a reference to the decoder's buffer, nothing copied), a JPEG picture's bytes,
// else (BGRx) the image, by the converter given. Asked for on the thread of the ticks.
std::function<FullSizeFrame()> fullSizeFrameOf(GstSample *sample, bool jpeg,
                                               std::shared_ptr<RawConverter> converter);

// The planes of a 4:2:0 frame (I420, YV12, NV12, NV21), mapped for reading while they live;
// nullptr for another format.
std::shared_ptr<const YuvPlanes> yuvPlanesOf(GstSample *sample);

} // namespace torv
