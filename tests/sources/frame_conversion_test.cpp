// A decoder's frames as the analysis and the saved pictures see them: averaged down in their own
// planes, and the full-size JPEG straight from the planes, against the paths through RGB.

#include "detector/events/full_size_jpeg.h"
#include "detector/sources/frame_conversion.h"

#include <QBuffer>
#include <QByteArray>
#include <QDateTime>
#include <QImage>

#include <gst/gst.h>
#include <gst/video/video.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

using namespace torv;

namespace {

struct Rgb {
    int r, g, b;
};

// Bars of these colours, left to right, each over a whole number of chroma samples.
const Rgb kBars[] = {{0, 0, 0},      {255, 255, 255}, {128, 128, 128}, {200, 40, 40},
                     {40, 200, 40},  {40, 40, 200},   {220, 220, 30},  {200, 150, 120}};
constexpr int kBarCount = 8;

struct Ycc {
    int y, cb, cr;
};

Ycc toYcc(Rgb c, double kr, double kb, bool full)
{
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double y = kr * r + (1 - kr - kb) * g + kb * b;
    const double pb = (b - y) / (2 * (1 - kb)), pr = (r - y) / (2 * (1 - kr));
    if (full)
        return {int(std::lround(255 * y)), int(std::lround(128 + 255 * pb)), int(std::lround(128 + 255 * pr))};
    return {int(std::lround(16 + 219 * y)), int(std::lround(128 + 224 * pb)), int(std::lround(128 + 224 * pr))};
}

using SamplePtr = std::unique_ptr<GstSample, decltype(&gst_sample_unref)>;

// A raw frame of the bars (a grey ramp below them, from black to white) in a format and
// colorimetry ("bt709", "bt601", "jpeg" ...).
SamplePtr barsSample(GstVideoFormat format, int width, int height, const char *colorimetry)
{
    GstVideoInfo info;
    gst_video_info_set_format(&info, format, static_cast<guint>(width), static_cast<guint>(height));
    EXPECT_TRUE(gst_video_colorimetry_from_string(&info.colorimetry, colorimetry));
    gdouble kr = 0.299, kb = 0.114;
    gst_video_color_matrix_get_Kr_Kb(info.colorimetry.matrix, &kr, &kb);
    const bool full = info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstVideoFrame frame;
    EXPECT_TRUE(gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE));
    const int barWidth = width / kBarCount / 2 * 2;
    auto colourAt = [&](int x, int y) {
        if (y >= height * 3 / 4) {
            const int v = x * 255 / (width - 1);
            return toYcc({v, v, v}, kr, kb, full);
        }
        return toYcc(kBars[std::min(x / barWidth, kBarCount - 1)], kr, kb, full);
    };
    for (int c = 0; c < 3; ++c) {
        auto *data = static_cast<guint8 *>(GST_VIDEO_FRAME_COMP_DATA(&frame, c));
        const int stride = GST_VIDEO_FRAME_COMP_STRIDE(&frame, c), step = GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, c);
        const int w = GST_VIDEO_FRAME_COMP_WIDTH(&frame, c), h = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, c);
        const int sx = c == 0 ? 1 : width / w + (width % w ? 1 : 0);
        const int sy = c == 0 ? 1 : height / h + (height % h ? 1 : 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Ycc v = colourAt(x * sx, y * sy);
                data[y * stride + x * step] = static_cast<guint8>(c == 0 ? v.y : c == 1 ? v.cb : v.cr);
            }
    }
    gst_video_frame_unmap(&frame);
    GstCaps *caps = gst_video_info_to_caps(&info);
    GstSample *sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    gst_caps_unref(caps);
    gst_buffer_unref(buffer);
    return {sample, &gst_sample_unref};
}

QByteArray jpegOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "JPG", 90));
    return bytes;
}

// The mean of each channel over a rectangle.
Rgb meanOf(const QImage &image, const QRect &r)
{
    long long sums[3] = {0, 0, 0};
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            sums[0] += qRed(p);
            sums[1] += qGreen(p);
            sums[2] += qBlue(p);
        }
    const long long n = static_cast<long long>(r.width()) * r.height();
    return {int(sums[0] / n), int(sums[1] / n), int(sums[2] / n)};
}

} // namespace

// The full-size JPEG made from the planes has the colours of the one made through RGB (the
// converter at full range, then the JPEG writer): the picture's mean colour and the stamp within
// 2 levels (green 3: the converter's rounding); and the right ones, bar by bar within 2 levels: black is black, white is white,
// whatever the stream's range and matrix, planar or interleaved, of any size.
TEST(FullSizeJpeg, FromThePlanesItHasTheColoursOfTheRgbPath)
{
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    struct Case {
        GstVideoFormat format;
        int width, height;
        const char *colorimetry;
    } cases[] = {
        {GST_VIDEO_FORMAT_I420, 1280, 720, "bt709"},  // an HD H.264 camera
        {GST_VIDEO_FORMAT_I420, 640, 480, "bt601"},   // an SD one
        {GST_VIDEO_FORMAT_NV12, 1280, 720, "bt709"},  // a hardware decoder's
        {GST_VIDEO_FORMAT_I420, 800, 600, "1:4:0:0"}, // already the JPEG's own: BT.601, full range
        {GST_VIDEO_FORMAT_I420, 1035, 579, "bt709"},  // odd sizes, not whole blocks
    };
    const QDateTime when(QDate(2026, 12, 14), QTime(3, 4, 5));
    for (const Case &c : cases) {
        const std::string name = std::string(gst_video_format_to_string(c.format)) + " " +
                                 std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.colorimetry;
        const SamplePtr sample = barsSample(c.format, c.width, c.height, c.colorimetry);
        RawConverter rgb(true);
        const QImage throughRgb = QImage::fromData(jpegOf(stampedFullSize(rgb.convert(sample.get()), when)), "JPEG");
        const std::shared_ptr<const YuvPlanes> planes = yuvPlanesOf(sample.get());
        ASSERT_TRUE(planes) << name;
        QPoint at;
        const QImage stamp = fullSizeStamp(QSize(c.width, c.height), when, &at);
        ASSERT_FALSE(stamp.isNull()) << name;
        const QImage fromPlanes = QImage::fromData(planarJpeg(*planes, 90, stamp, at), "JPEG");
        ASSERT_EQ(throughRgb.size(), QSize(c.width, c.height)) << name;
        ASSERT_EQ(fromPlanes.size(), QSize(c.width, c.height)) << name;
        const int barWidth = c.width / kBarCount / 2 * 2;
        for (int bar = 0; bar < kBarCount; ++bar) {
            // Below the stamp, away from the edges of the bar.
            const QRect inside(bar * barWidth + barWidth / 4, c.height / 2, barWidth / 2, c.height / 8);
            const Rgb a = meanOf(throughRgb, inside), b = meanOf(fromPlanes, inside);
            const Rgb want = kBars[bar];
            EXPECT_NEAR(b.r, want.r, 2) << name << " bar " << bar;
            EXPECT_NEAR(b.g, want.g, 2) << name << " bar " << bar;
            EXPECT_NEAR(b.b, want.b, 2) << name << " bar " << bar;
            // GStreamer's converter to RGB rounds its 8-bit matrix: up to 5 levels off.
            EXPECT_NEAR(b.r, a.r, 5) << name << " bar " << bar;
            EXPECT_NEAR(b.g, a.g, 5) << name << " bar " << bar;
            EXPECT_NEAR(b.b, a.b, 5) << name << " bar " << bar;
        }
        // The whole picture's mean colour: green within 3 levels, where the converter to RGB
        // is 3 low.
        const QRect all(0, 0, c.width, c.height);
        EXPECT_NEAR(meanOf(fromPlanes, all).r, meanOf(throughRgb, all).r, 2) << name;
        EXPECT_NEAR(meanOf(fromPlanes, all).g, meanOf(throughRgb, all).g, 3) << name;
        EXPECT_NEAR(meanOf(fromPlanes, all).b, meanOf(throughRgb, all).b, 2) << name;
        // The grey ramp, the whole width (the last columns too).
        const QRect ramp(0, c.height * 7 / 8, c.width, c.height / 16);
        EXPECT_NEAR(meanOf(fromPlanes, ramp).g, 127, 2) << name;
        const QRect right(c.width - 4, c.height * 7 / 8, 4, c.height / 16);
        EXPECT_NEAR(meanOf(fromPlanes, right).g, 255, 4) << name;
        // The stamp: white text drawn alike on both.
        const QRect text(at, stamp.size());
        const Rgb a = meanOf(throughRgb, text), b = meanOf(fromPlanes, text);
        EXPECT_NEAR(b.g, a.g, 2) << name;
        EXPECT_NEAR(b.r, a.r, 2) << name;
        EXPECT_GT(b.g, meanOf(fromPlanes, text.translated(0, text.height() + 40)).g + 10) << name;
    }
}

// A YUV frame scaled down for the analysis is averaged in its own planes: the picture the
// analysis sees is the full-size frame's, averaged over each output pixel's area, within a level
// or two (Qt's area-averaging scaling of the frame converted at full size as the reference).
TEST(RawConverter, AveragedDownInThePlanesItIsTheFrameScaledDown)
{
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    struct Case {
        GstVideoFormat format;
        int width, height, toWidth, toHeight;
    } cases[] = {
        {GST_VIDEO_FORMAT_I420, 1920, 1080, 320, 180}, // 1080p to the capture area
        {GST_VIDEO_FORMAT_I420, 1280, 720, 320, 180},
        {GST_VIDEO_FORMAT_NV12, 1000, 600, 320, 192}, // not a whole ratio
    };
    for (const Case &c : cases) {
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
        const SamplePtr sample = barsSample(c.format, c.width, c.height, "bt709");
        RawConverter converter;
        const QImage small = converter.convert(sample.get(), QSize(c.toWidth, c.toHeight));
        ASSERT_EQ(small.size(), QSize(c.toWidth, c.toHeight)) << name;
        RawConverter whole;
        const QImage reference = whole.convert(sample.get())
                                     .scaled(c.toWidth, c.toHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                     .convertToFormat(QImage::Format_RGB32);
        // The analysis keeps the stream's range, as before: black at 16.
        EXPECT_NEAR(qGreen(small.pixel(2, 2)), 16, 2) << name;
        long long diff = 0;
        int far = 0;
        for (int y = 0; y < small.height(); ++y)
            for (int x = 0; x < small.width(); ++x) {
                const QRgb p = small.pixel(x, y), q = reference.pixel(x, y);
                const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                        std::abs(qBlue(p) - qBlue(q))});
                diff += d;
                far += d > 2 ? 1 : 0;
            }
        EXPECT_LT(static_cast<double>(diff) / (small.width() * small.height()), 1.5) << name;
        // Only where an edge (between the bars, above the ramp) falls inside an output pixel may
        // the two differ more (whole boxes there, Qt's weighs the pixels it cuts).
        EXPECT_LT(far, small.height() * (kBarCount + 1) + small.width()) << name;
    }
}
