#include "detector/sources/frame_conversion.h"

#include "detector/analysis/frame_fit.h"
#include "detector/sources/stream_limits.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <utility>

namespace torv {

QImage RawConverter::convert(GstSample *sample, QSize scaledTo)
{
    GstVideoInfo in;
    if (!gst_video_info_from_caps(&in, gst_sample_get_caps(sample)) || !prepare(in, scaledTo))
        return {};
    GstVideoFrame inFrame;
    if (!gst_video_frame_map(&inFrame, &m_in, gst_sample_get_buffer(sample), GST_MAP_READ))
        return {};
    // BGRx in memory is Format_RGB32 on a little-endian machine, 0xffRRGGBB on any.
    QImage image(GST_VIDEO_INFO_WIDTH(&m_out), GST_VIDEO_INFO_HEIGHT(&m_out), QImage::Format_RGB32);
    const auto size = static_cast<gsize>(image.sizeInBytes());
    GstBuffer *outBuffer =
        gst_buffer_new_wrapped_full(GstMemoryFlags(0), image.bits(), size, 0, size, nullptr, nullptr);
    GST_VIDEO_INFO_PLANE_STRIDE(&m_out, 0) = static_cast<gint>(image.bytesPerLine());
    GST_VIDEO_INFO_SIZE(&m_out) = size;
    GstVideoFrame outFrame;
    const bool mapped = gst_video_frame_map(&outFrame, &m_out, outBuffer, GST_MAP_WRITE);
    if (mapped) {
        gst_video_converter_frame(m_converter, &inFrame, &outFrame);
        gst_video_frame_unmap(&outFrame);
    }
    gst_buffer_unref(outBuffer);
    gst_video_frame_unmap(&inFrame);
    return mapped ? image : QImage();
}

bool RawConverter::prepare(const GstVideoInfo &in, QSize size)
{
    if (size.isEmpty())
        size = QSize(GST_VIDEO_INFO_WIDTH(&in), GST_VIDEO_INFO_HEIGHT(&in));
    if (m_converter && gst_video_info_is_equal(&in, &m_in) && size == m_size)
        return true;
    reset();
    m_in = in;
    m_size = size;
    gst_video_info_set_format(&m_out, GST_VIDEO_FORMAT_BGRx, static_cast<guint>(size.width()),
                              static_cast<guint>(size.height()));
    // The same frame rate and matrix: only the format changes.
    GST_VIDEO_INFO_FPS_N(&m_out) = GST_VIDEO_INFO_FPS_N(&in);
    GST_VIDEO_INFO_FPS_D(&m_out) = GST_VIDEO_INFO_FPS_D(&in);
    m_out.colorimetry = in.colorimetry;
    // Scaling down is linear: each output pixel still averages all the pixels it covers, at
    // about half the cost of the cubic default.
    GstStructure *config =
        gst_structure_new("config", GST_VIDEO_CONVERTER_OPT_DITHER_METHOD, GST_TYPE_VIDEO_DITHER_METHOD,
                          GST_VIDEO_DITHER_NONE, GST_VIDEO_CONVERTER_OPT_RESAMPLER_METHOD,
                          GST_TYPE_VIDEO_RESAMPLER_METHOD, GST_VIDEO_RESAMPLER_METHOD_LINEAR, nullptr);
    m_converter = gst_video_converter_new(&m_in, &m_out, config);
    return m_converter != nullptr;
}

void RawConverter::reset()
{
    if (m_converter)
        gst_video_converter_free(m_converter);
    m_converter = nullptr;
}

QImage jpegToImage(GstSample *sample, bool fit, bool *scaled)
{
    if (scaled)
        *scaled = false;
    GstMapInfo map;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
        return {};
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(map.data), static_cast<qsizetype>(map.size));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device, "JPEG");
    const QSize size = reader.size();
    // The pipeline let only pictures of a size within the bound through; the reader agrees.
    if (!size.isValid() || pictureTooLarge(size.width(), size.height())) {
        gst_buffer_unmap(buffer, &map);
        return {};
    }
    const bool fitting = fit && size.isValid() && needsFit(size);
    const QSize fitted = fitting ? fittedRect(size).size() : QSize();
    if (fitting) {
        // The largest of the decoder's scales (1/2, 1/4, 1/8) that keeps at least the fitted size;
        // asked for exactly, so that the decoder alone scales (below Qt's high-quality mark).
        int denominator = 1;
        for (const int d : {2, 4, 8})
            if ((size.width() + d - 1) / d >= fitted.width() &&
                (size.height() + d - 1) / d >= fitted.height())
                denominator = d;
        if (denominator > 1) {
            reader.setScaledSize(QSize((size.width() + denominator - 1) / denominator,
                                       (size.height() + denominator - 1) / denominator));
            reader.setQuality(25);
        }
    }
    QImage image = reader.read();
    gst_buffer_unmap(buffer, &map);
    if (image.isNull())
        return image;
    if (image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    if (!fitting)
        return image;
    if (image.size() != fitted)
        image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled)
        *scaled = true;
    return placeInCaptureArea(image, size);
}

std::function<QImage()> fullSizeOf(GstSample *sample, bool jpeg, std::shared_ptr<RawConverter> converter)
{
    std::shared_ptr<GstSample> kept(gst_sample_ref(sample), &gst_sample_unref);
    return [kept, jpeg, converter = std::move(converter)]() -> QImage {
        if (jpeg)
            return jpegToImage(kept.get(), false);
        return converter->convert(kept.get());
    };
}

} // namespace torv
