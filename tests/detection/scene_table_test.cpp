// The scenes of a fixed camera through the capture area and the motion analysis, in both modes,
// as the detection cycle runs them (a tick every 500 ms of scene time, resolution 20, threshold
// 30), without real time. Each scene lasts 6 s: 12 ticks, the first one keeping its frame.
#include "tests/detection/scenes.h"

#include "detector/analysis/analysis_mode.h"
#include "detector/analysis/frame_fit.h"
#include "detector/analysis/motion_analysis.h"

#include <QDate>
#include <QTime>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

using namespace torv::scenes;
using torv::AnalysisMode;

namespace {

constexpr double SceneSeconds = 6;
constexpr int TicksPerSecond = 2;

// What a mode must do on a scene. A bound left at -1 is not checked.
struct Expect {
    int minPictures = -1; // ticks that triggered, over the whole scene
    int maxPictures = -1;
    int maxBursts = -1;  // runs of triggering ticks, apart by at least one quiet tick
    double minSeen = -1; // share of the seconds with movement in which a tick triggered
    double maxSeen = -1;
};

struct Case {
    Kind kind;
    QSize size;
    double sigma; // noise scenes: their sigma; -1: the scene's own
    Expect classic;
    Expect robust;
};

// A failing case names its scene.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << qPrintable(label(standard(c.kind, c.size, SceneSeconds, c.sigma)));
}

const QSize Small(320, 240), Medium(640, 480), Large(1280, 720);

// Robust, everywhere: no picture on a still scene, at most one burst on the light switch, the
// figures seen in most of their seconds.
const Expect RobustStill{-1, 0};
const Expect RobustSwitch{-1, -1, 1};
const Expect RobustFigure{-1, -1, -1, 2.0 / 3};

// Classic, as the original analysis does (the exclusive-or of one sample pixel per zone): sensor
// noise, compression and a slow ramp stay under six neighbouring zones; the exposure hunting
// carries the grey wall across 128 in all three channels at once and fires; the light switch
// makes one picture; the small figure falls between the samples; the large figure is seen, and
// the corner figure too now that a large frame is scaled into the capture area.
const Expect Silent{-1, 0};
const Expect Fires{1};
const Expect OnePicture{1, 1, 1};
const Expect Missed{-1, -1, -1, -1, 1.0 / 3};
const Expect Seen{-1, -1, -1, 2.0 / 3};

struct Outcome {
    std::vector<bool> triggered; // per tick
    int pictures = 0;
    int bursts = 0;
    int secondsMoving = 0;
    int secondsSeen = 0;
    double seen() const { return secondsMoving == 0 ? 0 : static_cast<double>(secondsSeen) / secondsMoving; }
};

std::string describe(const Outcome &o)
{
    std::string ticks;
    for (bool t : o.triggered)
        ticks += t ? 'X' : '.';
    return ticks + "  pictures " + std::to_string(o.pictures) + ", bursts " + std::to_string(o.bursts) +
           ", seconds seen " + std::to_string(o.secondsSeen) + " of " + std::to_string(o.secondsMoving);
}

// The newest frame at tick k (at k x 500 ms).
int tickFrame(const Scene &scene, int k)
{
    return k * scene.recipe().fps / TicksPerSecond;
}

Outcome run(const Scene &scene, const std::map<int, QImage> &frames, AnalysisMode mode)
{
    const QImage *next = nullptr;
    torv::MotionAnalysis analysis(
        [&next](torv::ViewImage &view) { view.setPicture(torv::fitToCaptureArea(*next)); },
        [] { return QDateTime(QDate(2026, 3, 14), QTime(12, 0, 0)); });
    analysis.setGridResolution(20);
    analysis.Threshold = 30;
    analysis.setAnalysisMode(mode);

    Outcome o;
    const int ticks = scene.seconds() * TicksPerSecond;
    std::vector<bool> secondSeen(static_cast<size_t>(scene.seconds()), false);
    for (int k = 0; k < ticks; ++k) {
        next = &frames.at(tickFrame(scene, k));
        const bool t = analysis.tick();
        analysis.Triggered = false;
        o.triggered.push_back(t);
        if (t) {
            ++o.pictures;
            if (k == 0 || !o.triggered[static_cast<size_t>(k - 1)])
                ++o.bursts;
            secondSeen[static_cast<size_t>(k / TicksPerSecond)] = true;
        }
    }
    for (int s = 0; s < scene.seconds(); ++s)
        if (scene.moves(s)) {
            ++o.secondsMoving;
            if (secondSeen[static_cast<size_t>(s)])
                ++o.secondsSeen;
        }
    return o;
}

void check(const Expect &e, const Outcome &o, const char *mode)
{
    SCOPED_TRACE(std::string(mode) + ": " + describe(o));
    if (e.minPictures >= 0) {
        EXPECT_GE(o.pictures, e.minPictures);
    }
    if (e.maxPictures >= 0) {
        EXPECT_LE(o.pictures, e.maxPictures);
    }
    if (e.maxBursts >= 0) {
        EXPECT_LE(o.bursts, e.maxBursts);
    }
    if (e.minSeen >= 0 || e.maxSeen >= 0) {
        ASSERT_GT(o.secondsMoving, 0);
        if (e.minSeen >= 0) {
            EXPECT_GE(o.seen(), e.minSeen);
        }
        if (e.maxSeen >= 0) {
            EXPECT_LE(o.seen(), e.maxSeen);
        }
    }
}

class SceneTable : public ::testing::TestWithParam<Case> {};

TEST_P(SceneTable, OutcomeInBothModes)
{
    const Case &c = GetParam();
    const SceneRecipe recipe = standard(c.kind, c.size, SceneSeconds, c.sigma);
    const Scene scene(recipe);
    std::set<int> ticked;
    for (int k = 0; k < scene.seconds() * TicksPerSecond; ++k)
        ticked.insert(tickFrame(scene, k));
    const auto frames = deliveredFrames(scene, [&ticked](int n) { return ticked.count(n) > 0; });
    const Outcome classic = run(scene, frames, AnalysisMode::Classic);
    const Outcome robust = run(scene, frames, AnalysisMode::Robust);
    RecordProperty("classic", describe(classic));
    RecordProperty("robust", describe(robust));
    std::printf("%-26s classic %s\n%-26s robust  %s\n", qPrintable(label(recipe)), describe(classic).c_str(),
                "", describe(robust).c_str());
    check(c.classic, classic, "classic");
    check(c.robust, robust, "robust");
}

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (QSize size : {Small, Medium, Large}) {
        for (int sigma = 1; sigma <= 4; ++sigma)
            all.push_back({Kind::Noise, size, static_cast<double>(sigma), Silent, RobustStill});
        all.push_back({Kind::Jpeg, size, -1, Silent, RobustStill});
        all.push_back({Kind::H264, size, -1, Silent, RobustStill});
        all.push_back({Kind::Ramp, size, -1, Silent, RobustStill});
        all.push_back({Kind::Flicker, size, -1, Fires, RobustStill});
        all.push_back({Kind::LightSwitch, size, -1, OnePicture, RobustSwitch});
        all.push_back({Kind::SmallFigure, size, -1, Missed, RobustFigure});
        all.push_back({Kind::LargeFigure, size, -1, Seen, RobustFigure});
        if (size != Small)
            all.push_back({Kind::CornerFigure, size, -1, Seen, RobustFigure});
    }
    return all;
}

std::string caseName(const ::testing::TestParamInfo<Case> &info)
{
    std::string name =
        label(standard(info.param.kind, info.param.size, SceneSeconds, info.param.sigma)).toStdString();
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Scenes, SceneTable, ::testing::ValuesIn(cases()), caseName);

} // namespace
