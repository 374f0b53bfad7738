// The demo camera's frame against the renderer it replaced (hashing the noise of every pixel of
// every frame), kept here only as the reference. Interleaved rounds, the order swapped every
// round; each round renders the same run of frames (25 a second, figure crossing) with both and
// gives the ratio of their times. Goal: the new frame in at most a quarter of the old one's time.
//
// Usage: bench_demo_frame [rounds] [frames per round]   (defaults: 21 rounds of 250 frames)
#include "detector/capture/demo_camera.h"

#include <QColor>
#include <QPainter>

#include "../support/rounds.h"
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

using torv::DemoCamera;
using Clock = std::chrono::steady_clock;

std::uint32_t mix(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// The renderer as it was: the room copied, the figure painted, then a hash for every pixel.
QImage referenceFrame(const DemoCamera &camera, std::int64_t ms)
{
    constexpr QRgb Body = qRgb(40, 200, 232);
    constexpr QRgb Head = qRgb(232, 184, 152);
    constexpr int BodyTop = 90, BodyBottom = 199, HeadTop = 68;
    QImage image = DemoCamera::room().copy();
    if (const std::optional<int> left = camera.objectLeft(ms)) {
        QPainter p(&image);
        p.fillRect(QRect(*left, BodyTop, DemoCamera::ObjectWidth, BodyBottom - BodyTop + 1),
                   QColor::fromRgb(Body));
        p.fillRect(QRect(*left + 10, HeadTop, 20, BodyTop - HeadTop), QColor::fromRgb(Head));
    }
    const int noise = std::clamp(camera.settings.noise, 0, DemoCamera::MaxNoise);
    if (noise > 0) {
        const auto frame =
            static_cast<std::uint32_t>(std::max<std::int64_t>(ms, 0) / DemoCamera::FramePeriodMs);
        const std::uint32_t span = 2 * static_cast<std::uint32_t>(noise) + 1;
        for (int y = 0; y < DemoCamera::Height; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < DemoCamera::Width; ++x) {
                const std::uint32_t h =
                    mix(static_cast<std::uint32_t>(y * DemoCamera::Width + x) ^ mix(frame));
                const int dr = static_cast<int>((h & 0xff) % span) - noise;
                const int dg = static_cast<int>(((h >> 8) & 0xff) % span) - noise;
                const int db = static_cast<int>(((h >> 16) & 0xff) % span) - noise;
                const QRgb c = line[x];
                line[x] = qRgb(qRed(c) + dr, qGreen(c) + dg, qBlue(c) + db);
            }
        }
    }
    return image;
}

// The same picture within the noise: every channel of every pixel at most 2 x noise apart.
int largestDifference(const QImage &a, const QImage &b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    return largest;
}

template <typename Render> double secondsFor(int frames, std::int64_t firstMs, Render render)
{
    std::uint64_t sink = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < frames; ++i) {
        const QImage image = render(firstMs + i * DemoCamera::FramePeriodMs);
        sink += image.constBits()[i % 1000];
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (sink == 1)
        std::printf(" ");
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    using torv::bench::at;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 250;
    DemoCamera camera; // default settings: figure on, noise 2, normal speed

    int largest = 0;
    for (std::int64_t ms = 0; ms < 10000; ms += 400)
        largest = std::max(largest, largestDifference(camera.frameAt(ms), referenceFrame(camera, ms)));
    std::printf("largest channel difference from the reference picture: %d (at most 2 x noise = %d)\n",
                largest, 2 * camera.settings.noise);

    const auto ours = [&](std::int64_t ms) { return camera.frameAt(ms); };
    const auto reference = [&](std::int64_t ms) { return referenceFrame(camera, ms); };
    secondsFor(frames, 0, ours); // warm-up: the noise patterns are made once
    secondsFor(frames, 0, reference);
    std::vector<double> ratios, oursUs, referenceUs;
    // The figure comes and goes: each round starts at another time of the scene.
    const auto first = [](int r) { return std::int64_t{3000} + r * 37 * DemoCamera::FramePeriodMs; };
    torv::bench::interleaved(
        rounds, [&](int r) { return secondsFor(frames, first(r), ours); },
        [&](int r) { return secondsFor(frames, first(r), reference); },
        [&](int, double o, double ref) {
            ratios.push_back(o / ref);
            oursUs.push_back(o / frames * 1e6);
            referenceUs.push_back(ref / frames * 1e6);
        });
    std::printf("demo frame, %d rounds of %d frames (min / median / max):\n", rounds, frames);
    std::printf("  now        %7.1f / %7.1f / %7.1f us a frame\n", at(oursUs, 0), at(oursUs, 0.5),
                at(oursUs, 1));
    std::printf("  reference  %7.1f / %7.1f / %7.1f us a frame\n", at(referenceUs, 0), at(referenceUs, 0.5),
                at(referenceUs, 1));
    std::printf("  ratio now / reference, round by round: %.3f / %.3f / %.3f (goal: at most 0.25)\n",
                at(ratios, 0), at(ratios, 0.5), at(ratios, 1));
    return largest <= 2 * camera.settings.noise && at(ratios, 0.5) <= 0.25 ? 0 : 1;
}
