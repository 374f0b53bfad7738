// The scenes themselves: what the table of scenes relies on.
#include "tests/detection/scenes.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace torv::scenes;

namespace {

// Mean of (b - a) over every channel of every pixel, and the share of pixels that differ by more
// than tolerance in some channel.
struct Difference {
    double mean = 0;
    double changed = 0;
};

Difference difference(const QImage &a, const QImage &b, int tolerance = 0)
{
    double sum = 0;
    long changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *la = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *lb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int d[3] = {qRed(lb[x]) - qRed(la[x]), qGreen(lb[x]) - qGreen(la[x]),
                              qBlue(lb[x]) - qBlue(la[x])};
            sum += d[0] + d[1] + d[2];
            if (std::abs(d[0]) > tolerance || std::abs(d[1]) > tolerance || std::abs(d[2]) > tolerance)
                ++changed;
        }
    }
    const double pixels = static_cast<double>(a.width()) * a.height();
    return {sum / (3 * pixels), static_cast<double>(changed) / pixels};
}

TEST(Scenes, FramesAreTheSameOnEveryRunAndTheNoiseDiffersFromFrameToFrame)
{
    const Scene scene(standard(Kind::Noise, {320, 240}, 2, 2));
    const Scene again(standard(Kind::Noise, {320, 240}, 2, 2));
    EXPECT_EQ(scene.frame(7), again.frame(7));
    const Difference d = difference(scene.frame(7), scene.frame(8));
    EXPECT_NEAR(d.mean, 0, 0.1);
    EXPECT_GT(d.changed, 0.5); // sigma 2: most pixels move by a level or more
}

// Without noise, what a scene changes between frames is only what it promises.
TEST(Scenes, EachSceneChangesOnlyWhatItPromises)
{
    const QSize size(640, 480);
    const auto quiet = [size](Kind kind) { return Scene(standard(kind, size, 6, 0)); };

    const Scene ramp = quiet(Kind::Ramp);
    EXPECT_NEAR(difference(ramp.frame(0), ramp.frame(ramp.frameCount() - 1)).mean, 20, 1.5);

    // The exposure wanders within -5 .. +5 in steps of 5, changing every 2 to 4 frames.
    const Scene flicker = quiet(Kind::Flicker);
    const Scene still = quiet(Kind::Noise);
    int changes = 0;
    double previous = 0;
    for (int n = 0; n < flicker.frameCount(); ++n) {
        const double level = difference(still.frame(n), flicker.frame(n)).mean;
        ASSERT_LE(std::abs(level), 5.5) << "frame " << n;
        if (n > 0 && std::abs(level - previous) > 2.5) {
            ++changes;
            EXPECT_NEAR(std::abs(level - previous), 5, 1) << "frame " << n;
        }
        previous = level;
    }
    EXPECT_GE(changes, flicker.frameCount() / 4);
    EXPECT_LE(changes, flicker.frameCount() / 2);

    // The light switch: one large step, half-way.
    const Scene light = quiet(Kind::LightSwitch);
    const int half = light.frameCount() / 2;
    EXPECT_EQ(light.frame(0), light.frame(half - 1));
    EXPECT_GT(difference(light.frame(half - 1), light.frame(half)).mean, 40);
    EXPECT_EQ(light.frame(half), light.frame(light.frameCount() - 1));
    for (int s = 0; s < light.seconds(); ++s)
        EXPECT_FALSE(light.moves(s));
}

// The figures: the small one under 2 % of the frame, the corner one in the bottom-right quarter,
// each moving in the seconds the scene says and standing still in its pauses.
TEST(Scenes, FiguresMoveWhenAndWhereTheSceneSays)
{
    const QSize size(1280, 720);
    const Scene room(standard(Kind::Noise, size, 40, 0));
    for (Kind kind : {Kind::SmallFigure, Kind::LargeFigure, Kind::CornerFigure}) {
        const Scene scene(standard(kind, size, 40, 0, true));
        SCOPED_TRACE(qPrintable(scene.recipe().name));
        const int fps = scene.recipe().fps;
        // The figure walks after a pause of 2 or 4 s: second s is its first whole second walking.
        ASSERT_FALSE(scene.recipe().walks.empty());
        const int s = static_cast<int>(scene.recipe().walks.front().start) + 1;
        const int n = s * fps;
        EXPECT_FALSE(scene.moves(0));
        EXPECT_EQ(scene.frame(0), scene.frame(fps)); // standing: pixel-still
        EXPECT_TRUE(scene.moves(s));
        const double area = difference(room.frame(n), scene.frame(n)).changed;
        EXPECT_GT(area, 0.001);
        if (kind == Kind::SmallFigure) {
            EXPECT_LT(area, 0.02);
        }
        EXPECT_GT(difference(scene.frame(n), scene.frame(n + fps / 2)).changed, area / 4);
        if (kind == Kind::CornerFigure) {
            // Nothing of it outside the bottom-right quarter.
            const QRect outside(0, 0, size.width(), size.height() / 2);
            EXPECT_EQ(room.frame(n).copy(outside), scene.frame(n).copy(outside));
            const QRect left(0, 0, size.width() / 2, size.height());
            EXPECT_EQ(room.frame(n).copy(left), scene.frame(n).copy(left));
        }
        int moving = 0;
        for (int second = 0; second < scene.seconds(); ++second)
            moving += scene.moves(second) ? 1 : 0;
        EXPECT_GT(moving, scene.seconds() / 3);
        EXPECT_LT(moving, scene.seconds());
    }
}

// Compression keeps the picture and adds its own small errors; H.264 gives every frame back.
TEST(Scenes, CompressedFramesStayCloseToTheScene)
{
    for (Kind kind : {Kind::Jpeg, Kind::H264}) {
        const Scene scene(standard(kind, {320, 240}, 2));
        SCOPED_TRACE(qPrintable(scene.recipe().name));
        const auto frames = deliveredFrames(scene);
        ASSERT_EQ(static_cast<int>(frames.size()), scene.frameCount());
        for (int n : {0, scene.frameCount() - 1}) {
            const QImage original = scene.frame(n);
            const Difference d = difference(original, frames.at(n), 24);
            EXPECT_NE(original, frames.at(n));
            // The conversions to YUV and back darken by a few levels (2.7 here), the same on every
            // frame: no change between frames.
            EXPECT_NEAR(d.mean, 0, 4);
            EXPECT_LT(d.changed, 0.02);
        }
    }
}

} // namespace
