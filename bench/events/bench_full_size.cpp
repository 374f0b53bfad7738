// What a network camera's frame costs the watch, per call, on a 1920x1080 I420 frame (BT.709,
// limited range, as an H.264 camera's decoder gives it), in interleaved rounds:
//   rgb      the full-size JPEG through RGB: the frame converted at full size, stamped, Qt's JPEG
//   planes   the full-size JPEG from the planes: matrix and range converted, stamp blended,
//            libjpeg-turbo's raw-data interface
//   planes-jpeg-range  the same planes said to be BT.601 full range already: no conversion
//   analysis the frame averaged down to the capture area (320x180) and converted to RGB
// Prints min / median / max in ms of each, and planes / rgb within each round.
//
// Usage: bench_full_size [rounds]

#include "detector/events/full_size_jpeg.h"
#include "detector/sources/frame_conversion.h"

#include <QBuffer>
#include <QByteArray>
#include <QDateTime>
#include <QGuiApplication>
#include <QImage>

#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

using namespace torv;

namespace {

GstSample *cameraFrame(int width, int height)
{
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, static_cast<guint>(width), static_cast<guint>(height));
    gst_video_colorimetry_from_string(&info.colorimetry, "bt709");
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE))
        std::abort();
    // A room with texture and noise, so that the JPEG has work like a camera's picture.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 3);
    for (int c = 0; c < 3; ++c) {
        auto *data = static_cast<guint8 *>(GST_VIDEO_FRAME_COMP_DATA(&frame, c));
        const int stride = GST_VIDEO_FRAME_COMP_STRIDE(&frame, c);
        for (int y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT(&frame, c); ++y)
            for (int x = 0; x < GST_VIDEO_FRAME_COMP_WIDTH(&frame, c); ++x) {
                const double base = c == 0 ? 60 + (x * 7 + y * 3) % 120 : 128 + ((x / 40 + y / 40) % 3 - 1) * 12;
                data[y * stride + x] = static_cast<guint8>(std::clamp(base + noise(random), 16.0, 235.0));
            }
    }
    gst_video_frame_unmap(&frame);
    GstCaps *caps = gst_video_info_to_caps(&info);
    GstSample *sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    gst_caps_unref(caps);
    gst_buffer_unref(buffer);
    return sample;
}

double timeMs(const std::function<void()> &f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void line(const char *what, std::vector<double> v, const char *unit)
{
    std::sort(v.begin(), v.end());
    std::printf("%-16s %8.3f %8.3f %8.3f %s\n", what, v.front(), v[v.size() / 2], v.back(), unit);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv); // fonts for the stamp
    if (!gst_init_check(nullptr, nullptr, nullptr))
        return 1;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    GstSample *sample = cameraFrame(1920, 1080);
    const QDateTime when = QDateTime::currentDateTime();
    RawConverter rgb(true);
    RawConverter analysis;
    std::vector<double> throughRgb, fromPlanes, unconverted, averaged, ratio;
    std::size_t bytesRgb = 0, bytesPlanes = 0;
    for (int r = 0; r < rounds; ++r) {
        const double a = timeMs([&] {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            stampedFullSize(rgb.convert(sample), when).save(&buffer, "JPG", 90);
            bytesRgb = static_cast<std::size_t>(bytes.size());
        });
        const double b = timeMs([&] {
            const auto planes = yuvPlanesOf(sample);
            QPoint at;
            const QImage stamp = fullSizeStamp(QSize(planes->width, planes->height), when, &at);
            bytesPlanes = static_cast<std::size_t>(planarJpeg(*planes, 90, stamp, at).size());
        });
        const double d = timeMs([&] {
            YuvPlanes planes = *yuvPlanesOf(sample);
            planes.kr = 0.299;
            planes.kb = 0.114;
            planes.fullRange = true;
            QPoint at;
            const QImage stamp = fullSizeStamp(QSize(planes.width, planes.height), when, &at);
            planarJpeg(planes, 90, stamp, at);
        });
        const double c = timeMs([&] { analysis.convert(sample, QSize(320, 180)); });
        unconverted.push_back(d);
        throughRgb.push_back(a);
        fromPlanes.push_back(b);
        averaged.push_back(c);
        ratio.push_back(b / a);
    }
    std::printf("1920x1080 I420 BT.709 limited, %d interleaved rounds: min median max\n", rounds);
    line("rgb", throughRgb, "ms per picture");
    line("planes", fromPlanes, "ms per picture");
    line("planes / rgb", ratio, "");
    line("planes-jpeg-range", unconverted, "ms per picture");
    line("analysis", averaged, "ms per tick");
    std::printf("JPEG sizes: rgb %zu bytes, planes %zu bytes\n", bytesRgb, bytesPlanes);
    gst_sample_unref(sample);
    return 0;
}
