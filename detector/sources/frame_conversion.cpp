#include "detector/sources/frame_conversion.h"

#include "detector/analysis/frame_fit.h"
#include "detector/sources/stream_limits.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace torv {

namespace {

// An 8-bit YUV format whose three components lie each in a plane or interleaved (I420, NV12 ...):
// averaged down in its own planes.
bool averagable(const GstVideoInfo &in)
{
    switch (GST_VIDEO_INFO_FORMAT(&in)) {
    case GST_VIDEO_FORMAT_I420:
    case GST_VIDEO_FORMAT_YV12:
    case GST_VIDEO_FORMAT_NV12:
    case GST_VIDEO_FORMAT_NV21:
    case GST_VIDEO_FORMAT_Y42B:
    case GST_VIDEO_FORMAT_Y444:
        return true;
    default:
        return false;
    }
}

// The per-pixel loops are vectorised, for AVX2 too where the processor has it (chosen when the
// program starts).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TORV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TORV_VECTOR_CLONES
#endif

// A row of samples, `step` bytes apart, added to the sums of its columns.
TORV_VECTOR_CLONES void addRow(const guint8 *__restrict row, int step, int width, guint16 *__restrict column)
{
    if (step == 1) {
        for (int x = 0; x < width; ++x)
            column[x] = static_cast<guint16>(column[x] + row[x]);
    } else {
        for (int x = 0; x < width; ++x)
            column[x] = static_cast<guint16>(column[x] + row[x * step]);
    }
}

void addRow(const guint8 *__restrict row, int step, int width, guint32 *__restrict column)
{
    for (int x = 0; x < width; ++x)
        column[x] += row[x * step];
}

// One component (width x height samples, `step` bytes apart, `stride` bytes a row) averaged
// down to outWidth x outHeight: each output sample the rounded mean of the samples its box
// covers, every sample read once. Sum: wide enough for a column of a box (16 bits for boxes of
// up to 257 rows, 8 lanes at a time). sums: the caller's room for a row of them.
template <typename Sum>
void averageDown(const guint8 *src, int stride, int step, int width, int height, guint8 *dst, int dstStride,
                 int outWidth, int outHeight, std::vector<Sum> &sums)
{
    sums.resize(static_cast<std::size_t>(width));
    Sum *__restrict column = sums.data();
    // 2^24 / n for every count n of a box.
    const int boxWidth = (width + outWidth - 1) / outWidth + 1, boxHeight = (height + outHeight - 1) / outHeight + 1;
    std::vector<guint64> inverses(static_cast<std::size_t>(boxWidth * boxHeight) + 1);
    for (std::size_t n = 1; n < inverses.size(); ++n)
        inverses[n] = ((guint64{1} << 24) + n / 2) / n;
    // The columns of each output sample's box.
    std::vector<int> starts(static_cast<std::size_t>(outWidth)), ends(static_cast<std::size_t>(outWidth));
    for (int ox = 0; ox < outWidth; ++ox) {
        starts[static_cast<std::size_t>(ox)] = static_cast<int>(std::int64_t{ox} * width / outWidth);
        ends[static_cast<std::size_t>(ox)] = std::max(starts[static_cast<std::size_t>(ox)] + 1,
                                                      static_cast<int>(std::int64_t{ox + 1} * width / outWidth));
    }
    for (int oy = 0; oy < outHeight; ++oy) {
        const int y0 = static_cast<int>(std::int64_t{oy} * height / outHeight);
        const int y1 = std::max(y0 + 1, static_cast<int>(std::int64_t{oy + 1} * height / outHeight));
        std::fill(sums.begin(), sums.end(), Sum(0));
        for (int y = y0; y < y1; ++y)
            addRow(src + static_cast<std::ptrdiff_t>(y) * stride, step, width, column);
        guint8 *out = dst + static_cast<std::ptrdiff_t>(oy) * dstStride;
        for (int ox = 0; ox < outWidth; ++ox) {
            const int x0 = starts[static_cast<std::size_t>(ox)], x1 = ends[static_cast<std::size_t>(ox)];
            guint32 sum = 0;
            for (int x = x0; x < x1; ++x)
                sum += column[x];
            // The mean by a multiplication: a division per output sample would cost more than
            // all the sums (never above 255: 2^24 / n is rounded to within n / 2).
            const guint64 inverse = inverses[static_cast<std::size_t>((x1 - x0) * (y1 - y0))];
            out[ox] = static_cast<guint8>((sum * inverse + (1u << 23)) >> 24);
        }
    }
}

} // namespace

QImage RawConverter::convert(GstSample *sample, QSize scaledTo)
{
    GstVideoInfo in;
    if (!gst_video_info_from_caps(&in, gst_sample_get_caps(sample)))
        return {};
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (!buffer)
        return {};
    const QSize own(GST_VIDEO_INFO_WIDTH(&in), GST_VIDEO_INFO_HEIGHT(&in));
    if (!scaledTo.isEmpty() && scaledTo.width() <= own.width() && scaledTo.height() <= own.height() &&
        scaledTo != own && averagable(in))
        return averagedDown(in, buffer, scaledTo);
    return convertBuffer(in, buffer, scaledTo);
}

QImage RawConverter::averagedDown(const GstVideoInfo &in, GstBuffer *buffer, QSize size)
{
    GstVideoInfo small;
    if (!gst_video_info_set_format(&small, GST_VIDEO_FORMAT_Y444, static_cast<guint>(size.width()),
                                   static_cast<guint>(size.height())))
        return {};
    // The same matrix and range: the small frame is converted as the large one would be.
    small.colorimetry = in.colorimetry;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &in, buffer, GST_MAP_READ))
        return {};
    m_smallBytes.resize(GST_VIDEO_INFO_SIZE(&small));
    for (guint c = 0; c < 3; ++c) {
        const int height = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, c);
        const auto *src = static_cast<const guint8 *>(GST_VIDEO_FRAME_COMP_DATA(&frame, c));
        const int stride = GST_VIDEO_FRAME_COMP_STRIDE(&frame, c), step = GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, c);
        const int width = GST_VIDEO_FRAME_COMP_WIDTH(&frame, c);
        guint8 *dst = m_smallBytes.data() + GST_VIDEO_INFO_COMP_OFFSET(&small, c);
        const int dstStride = GST_VIDEO_INFO_COMP_STRIDE(&small, c);
        // The tallest box: rows / output rows, rounded up.
        if ((height + size.height() - 1) / size.height() <= 257)
            averageDown(src, stride, step, width, height, dst, dstStride, size.width(), size.height(), m_sums16);
        else
            averageDown(src, stride, step, width, height, dst, dstStride, size.width(), size.height(), m_sums);
    }
    gst_video_frame_unmap(&frame);
    const auto bytes = static_cast<gsize>(m_smallBytes.size());
    GstBuffer *smallBuffer =
        gst_buffer_new_wrapped_full(GstMemoryFlags(0), m_smallBytes.data(), bytes, 0, bytes, nullptr, nullptr);
    if (!m_small)
        m_small = std::make_unique<RawConverter>(m_fullRange);
    QImage image = m_small->convertBuffer(small, smallBuffer, QSize());
    gst_buffer_unref(smallBuffer);
    return image;
}

QImage RawConverter::convertBuffer(const GstVideoInfo &in, GstBuffer *buffer, QSize scaledTo)
{
    if (!prepare(in, scaledTo))
        return {};
    GstVideoFrame inFrame;
    if (!gst_video_frame_map(&inFrame, &m_in, buffer, GST_MAP_READ))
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
    if (m_fullRange)
        m_out.colorimetry.range = GST_VIDEO_COLOR_RANGE_0_255;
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

namespace {

// A frame's buffer mapped for reading, unmapped (and let go) with the last reference to its planes.
struct MappedFrame {
    GstVideoFrame frame{};
    bool mapped = false;
    YuvPlanes planes;
    ~MappedFrame()
    {
        if (mapped)
            gst_video_frame_unmap(&frame);
    }
};

} // namespace

std::shared_ptr<const YuvPlanes> yuvPlanesOf(GstSample *sample)
{
    GstVideoInfo in;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (!buffer || !gst_video_info_from_caps(&in, gst_sample_get_caps(sample)))
        return nullptr;
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&in);
    if (format != GST_VIDEO_FORMAT_I420 && format != GST_VIDEO_FORMAT_YV12 && format != GST_VIDEO_FORMAT_NV12 &&
        format != GST_VIDEO_FORMAT_NV21)
        return nullptr;
    auto mapped = std::make_shared<MappedFrame>();
    // The map holds a reference to the buffer until it is undone.
    mapped->mapped = gst_video_frame_map(&mapped->frame, &in, buffer, GST_MAP_READ);
    if (!mapped->mapped)
        return nullptr;
    GstVideoFrame &f = mapped->frame;
    YuvPlanes &p = mapped->planes;
    p.width = GST_VIDEO_FRAME_WIDTH(&f);
    p.height = GST_VIDEO_FRAME_HEIGHT(&f);
    p.y = static_cast<const unsigned char *>(GST_VIDEO_FRAME_COMP_DATA(&f, 0));
    p.cb = static_cast<const unsigned char *>(GST_VIDEO_FRAME_COMP_DATA(&f, 1));
    p.cr = static_cast<const unsigned char *>(GST_VIDEO_FRAME_COMP_DATA(&f, 2));
    p.yStride = GST_VIDEO_FRAME_COMP_STRIDE(&f, 0);
    p.cStride = GST_VIDEO_FRAME_COMP_STRIDE(&f, 1);
    p.cStep = GST_VIDEO_FRAME_COMP_PSTRIDE(&f, 1);
    gdouble kr = 0;
    gdouble kb = 0;
    // A stream that says no matrix is taken as BT.601, as the converter to RGB takes it.
    if (gst_video_color_matrix_get_Kr_Kb(in.colorimetry.matrix, &kr, &kb)) {
        p.kr = kr;
        p.kb = kb;
    }
    // An unknown range is full, as the converter to RGB takes it.
    p.fullRange = in.colorimetry.range != GST_VIDEO_COLOR_RANGE_16_235;
    // The planes live as long as the map.
    return std::shared_ptr<const YuvPlanes>(mapped, &mapped->planes);
}

std::function<FullSizeFrame()> fullSizeFrameOf(GstSample *sample, bool jpeg, std::shared_ptr<RawConverter> converter)
{
    std::shared_ptr<GstSample> kept(gst_sample_ref(sample), &gst_sample_unref);
    return [kept, jpeg, converter = std::move(converter)]() -> FullSizeFrame {
        FullSizeFrame frame;
        if (jpeg) {
            // The camera's picture as it came: decoded by the writer, to be stamped.
            GstMapInfo map;
            GstBuffer *buffer = gst_sample_get_buffer(kept.get());
            if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                frame.jpeg = QByteArray(reinterpret_cast<const char *>(map.data), static_cast<qsizetype>(map.size));
                gst_buffer_unmap(buffer, &map);
            }
            return frame;
        }
        frame.planes = yuvPlanesOf(kept.get());
        if (!frame.planes)
            frame.image = converter->convert(kept.get());
        return frame;
    };
}

} // namespace torv
