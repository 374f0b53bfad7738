#pragma once

// Frames of a source's pipeline as images: raw frames (I420 from a decoder, or BGRx) through
// GStreamer's video converter, JPEG frames through Qt's reader; both fitted into the capture area
// when they are larger than it.

#include <gst/gst.h>
#include <gst/video/video.h>

#include <QImage>
#include <QSize>

#include <functional>
#include <memory>

namespace torv {

// Raw frames (I420 from a decoder, or BGRx) become Format_RGB32 images through GStreamer's
// video converter, made once per format and size: its optimised routines take a fraction of the
// time of a per-pixel loop, which counts when a preview takes every frame.
class RawConverter {
  public:
    RawConverter() = default;
    RawConverter(const RawConverter &) = delete;
    RawConverter &operator=(const RawConverter &) = delete;
    ~RawConverter() { reset(); }

    // The frame at its own size, or scaled to `size` in the same pass when one is given.
    QImage convert(GstSample *sample, QSize scaledTo = QSize());

  private:
    bool prepare(const GstVideoInfo &in, QSize size);
    void reset();

    GstVideoConverter *m_converter = nullptr;
    QSize m_size;
    GstVideoInfo m_in{};
    GstVideoInfo m_out{};
};

// A JPEG frame as an image. With fit, a picture larger than the capture area is decoded straight
// at a fraction of its size (the decoder's 1/2, 1/4, 1/8 scaling skips most of the work) and
// placed in the capture area; *scaled says whether it was.
QImage jpegToImage(GstSample *sample, bool fit, bool *scaled = nullptr);

// The frame of a sample at its own size, made from the sample when asked, by the converter
// given (one for all the full-size frames of a stream: it is made once per format and size).
std::function<QImage()> fullSizeOf(GstSample *sample, bool jpeg, std::shared_ptr<RawConverter> converter);

} // namespace torv
