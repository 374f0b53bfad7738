#include "detector/analysis/motion_analysis.h"
#include "detector/analysis/frame_fit.h"

#include "common/numbers.h"
#include "common/runtime_error.h"

#include <QDate>
#include <QImage>
#include <QTime>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using torv::Colour;
using torv::MotionAnalysis;
using torv::RGB;
using torv::ViewImage;

namespace {

QImage frame(QRgb background, int w = 320, int h = 240)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(background));
    return image;
}

QImage withSquare(QImage image, QRect r, QRgb colour)
{
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (image.valid(x, y))
                image.setPixel(x, y, colour);
    return image;
}

// Every pixel tells where it comes from, so that a copied rectangle can be checked.
QImage coordinateFrame()
{
    QImage image(325, 245, QImage::Format_RGB32);
    for (int y = 0; y < 245; ++y)
        for (int x = 0; x < 325; ++x)
            image.setPixel(x, y, qRgb(x & 0xff, y, 0x80 | (x >> 8)));
    return image;
}

Colour coordinateColour(int x, int y)
{
    return RGB(x & 0xff, y, 0x80 | (x >> 8));
}

// A grab that hands out prepared frames, one per call; the last one again when they run out.
struct FrameSource {
    std::deque<QImage> frames;
    QImage last;
    int grabs = 0;
    void operator()(ViewImage &view)
    {
        ++grabs;
        if (!frames.empty()) {
            last = frames.front();
            frames.pop_front();
        }
        view.setPicture(last);
    }
};

struct MotionAnalysisTest : testing::Test {
    FrameSource source;
    MotionAnalysis analysis{[this](ViewImage &v) { source(v); },
                            [] { return QDateTime(QDate(2005, 6, 14), QTime(21, 7, 33)); }};

    // Marks the active zones from a picture of the grid: one text per row, '#' active.
    void setZones(const std::vector<std::string> &rows)
    {
        for (int r = 0; r < static_cast<int>(rows.size()); ++r)
            for (int c = 0; c < static_cast<int>(rows[static_cast<size_t>(r)].size()); ++c)
                analysis.zone(c, r).active = rows[static_cast<size_t>(r)][static_cast<size_t>(c)] == '#';
    }
    int activeCount() const
    {
        int n = 0;
        for (int c = 0; c < analysis.zoneGridSize(); ++c)
            for (int r = 0; r < analysis.zoneGridSize(); ++r)
                n += analysis.zone(c, r).active ? 1 : 0;
        return n;
    }
    int countColour(const ViewImage &view, Colour colour) const
    {
        int n = 0;
        for (int y = 0; y < view.height(); ++y)
            for (int x = 0; x < view.width(); ++x)
                n += view.Point(x, y) == colour ? 1 : 0;
        return n;
    }
    torv::TargetZone scan()
    {
        return analysis.ScanZones(analysis.PictImageAnalyse, analysis.PictImageActuelle,
                                  analysis.PictImageZones);
    }
};

} // namespace

TEST(ColorToRgb, SplitsTheThreeLowBytes)
{
    struct Case {
        Colour colour;
        int r, g, b;
    };
    for (const Case &c : {Case{0x00000000u, 0, 0, 0}, Case{0x00563412u, 0x12, 0x34, 0x56},
                          Case{0xff0000ffu, 255, 0, 0}, Case{0xffffffffu, 255, 255, 255}}) {
        const auto rgb = MotionAnalysis::ColorToRgb(c.colour);
        EXPECT_EQ(rgb.red, c.r);
        EXPECT_EQ(rgb.green, c.g);
        EXPECT_EQ(rgb.blue, c.b);
    }
}

TEST_F(MotionAnalysisTest, ResolutionIsKeptWithinFiveToFortyAndGridIsMadeAnew)
{
    struct Case {
        int given, kept;
    };
    for (const Case &c : {Case{20, 20}, Case{5, 5}, Case{40, 40}, Case{0, 5}, Case{-3, 5}, Case{4, 5},
                          Case{41, 40}, Case{99, 40}, Case{32767, 40}}) {
        analysis.Triggered = true;
        analysis.zone(1, 1).active = true;
        analysis.setGridResolution(c.given);
        EXPECT_EQ(analysis.GridResolution(), c.kept) << c.given;
        EXPECT_EQ(analysis.zoneGridSize(), c.kept + 2);
        EXPECT_FALSE(analysis.Triggered);
        EXPECT_EQ(activeCount(), 0);
    }
}

// The whole analysis view white: every sampled zone is active.
TEST_F(MotionAnalysisTest, SampledColumnsAndRowsPerResolution)
{
    struct Case {
        int resolution, columns, rows;
    };
    for (const Case &c : {Case{5, 4, 4}, Case{6, 6, 5}, Case{8, 7, 7}, Case{10, 10, 10}, Case{14, 14, 13},
                          Case{20, 20, 20}, Case{26, 27, 27}, Case{40, 40, 40}}) {
        SCOPED_TRACE(c.resolution);
        analysis.setGridResolution(c.resolution);
        analysis.PictImageAnalyse.setPicture(frame(qRgb(255, 255, 255), 325, 245));
        scan();
        EXPECT_EQ(activeCount(), c.columns * c.rows);
        EXPECT_TRUE(analysis.zone(c.columns - 1, c.rows - 1).active);
        EXPECT_FALSE(analysis.zone(c.columns, 0).active);
        EXPECT_FALSE(analysis.zone(0, c.rows).active);
    }
}

// Cell (c, r) is judged on the one pixel ((c + 1) * stepX, (r + 1) * stepY) only.
TEST_F(MotionAnalysisTest, EachZoneIsJudgedOnItsOneSamplePixel)
{
    analysis.setGridResolution(20); // steps 16 x 12
    QImage picture = frame(qRgb(0, 0, 0), 325, 245);
    picture.setPixel(3 * 16, 5 * 12, qRgb(255, 255, 255));     // cell (2, 4)
    picture.setPixel(3 * 16 + 1, 7 * 12, qRgb(255, 255, 255)); // beside the sample of (2, 6)
    analysis.PictImageAnalyse.setPicture(picture);
    scan();
    EXPECT_EQ(activeCount(), 1);
    EXPECT_TRUE(analysis.zone(2, 4).active);
}

TEST_F(MotionAnalysisTest, AllThreeChannelsMustExceedTheThresholdStrictly)
{
    struct Case {
        int threshold, r, g, b;
        bool active;
    };
    for (const Case &c :
         {Case{30, 30, 200, 200, false}, Case{30, 31, 31, 31, true}, Case{30, 200, 30, 200, false},
          Case{30, 200, 200, 30, false}, Case{50, 255, 255, 255, true}, Case{50, 1, 1, 1, false},
          Case{1, 2, 2, 2, true}, Case{1, 1, 1, 1, false}}) {
        analysis.Threshold = static_cast<std::int16_t>(c.threshold);
        analysis.PictImageAnalyse.setPicture(frame(qRgb(c.r, c.g, c.b), 325, 245));
        scan();
        EXPECT_EQ(analysis.zone(0, 0).active, c.active)
            << "threshold " << c.threshold << " colour " << c.r << "," << c.g << "," << c.b;
    }
}

TEST_F(MotionAnalysisTest, FirstTickKeepsTheFrameAndMakesNoDifference)
{
    const QImage first = frame(qRgb(255, 255, 255));
    source.frames = {first};
    analysis.tick();
    EXPECT_TRUE(analysis.HasKeptFrame);
    EXPECT_EQ(analysis.KeptFrame.cacheKey(), first.cacheKey()); // the grabbed image itself
    EXPECT_EQ(activeCount(), 0);
    EXPECT_FALSE(analysis.Triggered);
    // Black but for the marker at zone (0, 0): nothing of the white frame reached it.
    EXPECT_EQ(countColour(analysis.PictImageAnalyse, RGB(255, 255, 255)), 0);
    EXPECT_EQ(analysis.PictImageAnalyse.Point(100, 100), RGB(0, 0, 0));
}

// Exclusive-or per channel, not a difference of magnitudes.
TEST_F(MotionAnalysisTest, DifferenceIsTheExclusiveOrOfTheTwoFrames)
{
    struct Case {
        QRgb before, after;
        Colour expected;
        bool active;
    };
    const Case cases[] = {{qRgb(127, 127, 127), qRgb(128, 128, 128), RGB(255, 255, 255), true},
                          {qRgb(100, 100, 100), qRgb(101, 101, 101), RGB(1, 1, 1), false},
                          {qRgb(16, 16, 16), qRgb(17, 17, 17), RGB(1, 1, 1), false},
                          {qRgb(90, 60, 30), qRgb(90, 60, 30), RGB(0, 0, 0), false}};
    for (const Case &c : cases) {
        MotionAnalysis a(
            [&c, n = 0](ViewImage &v) mutable { v.setPicture(frame(n++ == 0 ? c.before : c.after)); });
        a.Threshold = 50;
        a.tick();
        a.tick();
        EXPECT_EQ(a.PictImageAnalyse.Point(150, 100), c.expected);
        // The strip right of and below a 320 x 240 frame is black in both frames.
        EXPECT_EQ(a.PictImageAnalyse.Point(322, 110), RGB(0, 0, 0));
        EXPECT_EQ(a.PictImageAnalyse.Point(150, 242), RGB(0, 0, 0));
        EXPECT_EQ(a.zone(5, 5).active, c.active);
        EXPECT_FALSE(a.zone(19, 5).active); // sampled at x = 320: the strip
        EXPECT_FALSE(a.zone(5, 19).active); // sampled at y = 240
        EXPECT_EQ(a.PictImagePrecedente.Point(150, 110),
                  RGB(qRed(c.before), qGreen(c.before), qBlue(c.before)));
    }
}

TEST_F(MotionAnalysisTest, KeptFrameOutlivesAResolutionChange)
{
    source.frames = {frame(qRgb(0, 0, 0)), frame(qRgb(255, 255, 255)), frame(qRgb(0, 0, 0))};
    analysis.tick();
    analysis.tick();
    ASSERT_TRUE(analysis.Triggered);
    analysis.setGridResolution(10);
    EXPECT_FALSE(analysis.Triggered);
    EXPECT_EQ(activeCount(), 0);
    EXPECT_TRUE(analysis.HasKeptFrame);
    // The next tick compares with the white frame kept before the change.
    analysis.tick();
    EXPECT_TRUE(analysis.Triggered);
    EXPECT_EQ(analysis.PictImageAnalyse.Point(100, 100), RGB(255, 255, 255));
}

// Bad frames: larger, smaller or empty, in any order; no crash, and the views show the frame
// clipped or black.
TEST_F(MotionAnalysisTest, FramesOfAnySizeOrNoneAtAll)
{
    source.frames = {frame(qRgb(255, 255, 255), 640, 480),
                     frame(qRgb(0, 0, 0), 16, 8),
                     QImage(),
                     frame(qRgb(255, 255, 255), 325, 245),
                     QImage(),
                     frame(qRgb(255, 255, 255), 1, 1)};
    analysis.tick();
    EXPECT_EQ(analysis.PictImageActuelle.Point(324, 244), RGB(255, 255, 255));
    analysis.tick(); // white 640 x 480 against a 16 x 8 black one
    EXPECT_TRUE(analysis.Triggered);
    EXPECT_EQ(analysis.PictImageAnalyse.Point(324, 244), RGB(255, 255, 255));
    analysis.Triggered = false;
    analysis.tick(); // small against none: black
    EXPECT_FALSE(analysis.Triggered);
    EXPECT_EQ(countColour(analysis.PictImageActuelle, RGB(0, 0, 0)), 325 * 245);
    analysis.tick(); // none against a full white frame
    EXPECT_TRUE(analysis.Triggered);
    analysis.Triggered = false;
    analysis.tick();
    analysis.tick();
    EXPECT_EQ(source.grabs, 6);
    EXPECT_EQ(analysis.PictImageActuelle.Point(0, 0), RGB(255, 255, 255));
    EXPECT_EQ(analysis.PictImageActuelle.Point(1, 0), RGB(0, 0, 0));
}

TEST_F(MotionAnalysisTest, RegionsOfFiveOrFewerAreDropped)
{
    analysis.TargetCol = 3;
    analysis.TargetRow = 4;
    setZones({"..........", ".###......", ".##.......", ".........."});
    analysis.FindTarget();
    EXPECT_EQ(analysis.RegionCount, 0);
    EXPECT_TRUE(analysis.zone(1, 1).visited); // filled all the same
    EXPECT_EQ(analysis.TargetCol, 3);
    EXPECT_EQ(analysis.TargetRow, 4);
    analysis.DrawZones(analysis.PictImageActuelle, analysis.PictImageZones);
    EXPECT_FALSE(analysis.Triggered);
    EXPECT_EQ(countColour(analysis.PictImageZones, RGB(0, 0, 0)), 325 * 245);
}

TEST_F(MotionAnalysisTest, ZonesTouchingAtCornersFormOneRegion)
{
    setZones({"#.....", ".#....", "..#...", "...#..", "....#.", ".....#"});
    analysis.FindTarget();
    ASSERT_EQ(analysis.RegionCount, 1);
    const auto &r = analysis.Regions[0];
    EXPECT_EQ(std::tuple(r.MinCol, r.MinRow, r.MaxCol, r.MaxRow), std::tuple(0, 0, 5, 5));
    EXPECT_EQ(analysis.TargetCol, 2); // 2.5 rounds to 2
    EXPECT_EQ(analysis.TargetRow, 2);
    analysis.DrawZones(analysis.PictImageActuelle, analysis.PictImageZones);
    EXPECT_TRUE(analysis.Triggered);
}

TEST_F(MotionAnalysisTest, TheMiddleOfTheLargestBoxRoundsHalvesToEven)
{
    // Eight zones over columns 2 to 5, rows 7 to 8.
    std::vector<std::string> rows(9, std::string(10, '.'));
    rows[7] = "..####....";
    rows[8] = "..####....";
    setZones(rows);
    analysis.FindTarget();
    ASSERT_EQ(analysis.RegionCount, 1);
    EXPECT_EQ(analysis.TargetCol, 4); // 3.5
    EXPECT_EQ(analysis.TargetRow, 8); // 7.5
}

TEST_F(MotionAnalysisTest, OfEqualRegionsTheFirstInColumnOrderIsTheTarget)
{
    // Two regions of eight; the right one has the topmost zone, the left one the leftmost.
    setZones({"......####", "......####", "..........", "..........", "####......", "####......"});
    analysis.FindTarget();
    ASSERT_EQ(analysis.RegionCount, 2);
    EXPECT_EQ(analysis.Regions[0].MinCol, 0);
    EXPECT_EQ(analysis.Regions[1].MinCol, 6);
    EXPECT_EQ(analysis.TargetCol, 2); // 1.5 rounds to 2
    EXPECT_EQ(analysis.TargetRow, 4); // 4.5 rounds to 4

    // A strictly larger region found later wins.
    analysis.ResizeZoneGrid();
    setZones({"......####", "......####", "......#...", "..........", "####......", "####......"});
    analysis.FindTarget();
    EXPECT_EQ(analysis.TargetCol, 8); // 6 + 3 / 2 = 7.5
    EXPECT_EQ(analysis.TargetRow, 1);
}

TEST_F(MotionAnalysisTest, OnlyAHundredRegionsAreStored)
{
    analysis.setGridResolution(40);
    // Blocks of 2 x 3 zones with a gap of one: 13 across, 10 down, 130 regions of six.
    for (int c = 0; c < 39; ++c)
        for (int r = 0; r < 40; ++r)
            analysis.zone(c, r).active = (c % 3) != 2 && (r % 4) != 3;
    // A larger region beyond the hundredth is dropped too.
    analysis.zone(38, 36).active = true;
    analysis.zone(38, 37).active = true;
    analysis.FindTarget();
    EXPECT_EQ(analysis.RegionCount, 100);
    EXPECT_EQ(analysis.Regions[99].MinCol, 27); // the 100th: 10 per column of blocks
    EXPECT_EQ(analysis.Regions[99].MinRow, 36);
    EXPECT_TRUE(analysis.zone(37, 37).visited);
    EXPECT_EQ(analysis.TargetCol, 0); // the first region: columns 0-1, rows 0-2
    EXPECT_EQ(analysis.TargetRow, 1);
}

TEST_F(MotionAnalysisTest, FillRegionStopsExploringAtDepthOneHundred)
{
    setZones({"#...", "#...", "#...", "#..."});
    std::int16_t minC = 0, maxC = 0, minR = 0, maxR = 0;
    analysis.RegionSize = 0;
    analysis.FillRegion(0, 0, 99, minC, maxC, minR, maxR);
    EXPECT_EQ(analysis.RegionSize, 2); // (0, 0) at 99 and (0, 1) at 100
    EXPECT_TRUE(analysis.zone(0, 1).visited);
    EXPECT_FALSE(analysis.zone(0, 2).visited);
    EXPECT_EQ(maxR, 1);

    analysis.RegionSize = 0;
    analysis.FillRegion(0, 2, 100, minC, maxC, minR, maxR);
    EXPECT_EQ(analysis.RegionSize, 1);
    EXPECT_FALSE(analysis.zone(0, 3).visited);
}

// Which zones a fill reaches near the depth limit depends on the order of the neighbours.
TEST_F(MotionAnalysisTest, FillRegionVisitsTheNeighboursInItsOrder)
{
    setZones({"#####", "#####", "#####", "#####", "#####"});
    std::int16_t minC = 2, maxC = 2, minR = 2, maxR = 2;
    analysis.RegionSize = 0;
    analysis.FillRegion(2, 2, 98, minC, maxC, minR, maxR);
    EXPECT_EQ(analysis.RegionSize, 21);
    std::vector<std::pair<int, int>> unvisited;
    for (int c = 0; c < 5; ++c)
        for (int r = 0; r < 5; ++r)
            if (!analysis.zone(c, r).visited)
                unvisited.emplace_back(c, r);
    EXPECT_EQ(unvisited, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {4, 0}, {4, 1}}));
    EXPECT_EQ(std::tuple(minC, maxC, minR, maxR), std::tuple(0, 4, 0, 4));
}

TEST_F(MotionAnalysisTest, ASnakeLongerThanTheDepthLimitIsSplit)
{
    analysis.setGridResolution(40);
    // Columns 0, 2, 4 and 6 full, joined at alternate ends: 163 zones in one chain.
    for (int c = 0; c <= 6; c += 2)
        for (int r = 0; r < 40; ++r)
            analysis.zone(c, r).active = true;
    analysis.zone(1, 39).active = true;
    analysis.zone(3, 0).active = true;
    analysis.zone(5, 39).active = true;
    analysis.FindTarget();
    EXPECT_GE(analysis.RegionCount, 2);
    for (int c = 0; c <= 6; ++c)
        for (int r = 0; r < 40; ++r)
            if (analysis.zone(c, r).active) {
                EXPECT_TRUE(analysis.zone(c, r).visited) << c << "," << r;
            }
    EXPECT_EQ(analysis.Regions[0].MinCol, 0);
    EXPECT_EQ(analysis.Regions[0].MinRow, 0);
}

// Cells sampled beyond the resolution (27 columns at 26) take no part in the search.
TEST_F(MotionAnalysisTest, ZonesSampledBeyondTheGridAreIgnored)
{
    analysis.setGridResolution(26); // steps 12 x 9
    QImage picture = frame(qRgb(0, 0, 0), 325, 245);
    picture = withSquare(picture, QRect(324, 0, 1, 245), qRgb(255, 255, 255)); // column 26
    analysis.PictImageAnalyse.setPicture(picture);
    scan();
    EXPECT_TRUE(analysis.zone(26, 10).active);
    EXPECT_EQ(analysis.RegionCount, 0);
    EXPECT_FALSE(analysis.Triggered);
}

TEST_F(MotionAnalysisTest, GridLinesRunThroughTheSamplePointsFromEdgeToEdge)
{
    analysis.ShowGrid = true;
    analysis.DrawZones(analysis.PictImageActuelle, analysis.PictImageZones);
    const ViewImage &z = analysis.PictImageZones;
    int redColumns = 0, whiteRows = 0;
    for (int x = 0; x < 325; ++x) {
        int red = 0;
        for (int y = 0; y < 245; ++y)
            red += z.Point(x, y) == RGB(255, 0, 0) || (y % 12 == 0 && y > 0 && y <= 240) ? 1 : 0;
        if (red == 245) {
            ++redColumns;
            EXPECT_EQ(x % 16, 0) << x;
        }
    }
    for (int y = 0; y < 245; ++y) {
        int white = 0;
        for (int x = 0; x < 325; ++x)
            white += z.Point(x, y) == RGB(255, 255, 255) ? 1 : 0;
        if (white == 325) {
            ++whiteRows;
            EXPECT_EQ(y % 12, 0) << y;
        }
    }
    EXPECT_EQ(redColumns, 20);
    EXPECT_EQ(whiteRows, 20);
    EXPECT_EQ(z.Point(5, 5), RGB(0, 0, 0));

    // Without the grid the view is cleared at the next drawing.
    analysis.ShowGrid = false;
    analysis.DrawZones(analysis.PictImageActuelle, analysis.PictImageZones);
    EXPECT_EQ(countColour(z, RGB(0, 0, 0)), 325 * 245);
}

TEST_F(MotionAnalysisTest, RegionRectanglePutsZoneIAtIOverResolutionOfTheWidth)
{
    analysis.RegionCount = 1;
    analysis.Regions[0] = {2, 7, 5, 8};
    analysis.DrawZones(analysis.PictImageActuelle, analysis.PictImageZones);
    const ViewImage &z = analysis.PictImageZones;
    // (32.5 -> 32, 85.75 -> 86) to (81.25 -> 81, 98)
    for (auto [x, y] : {std::pair{32, 86}, {81, 86}, {32, 98}, {81, 98}})
        EXPECT_EQ(z.Point(x, y), RGB(0, 255, 0)) << x << "," << y;
    EXPECT_EQ(z.Point(31, 86), RGB(0, 0, 0));
    EXPECT_EQ(z.Point(82, 98), RGB(0, 0, 0));
    EXPECT_EQ(z.Point(50, 90), RGB(0, 0, 0));
    EXPECT_TRUE(analysis.Triggered);
}

TEST_F(MotionAnalysisTest, TargetMarkerIsACircleWithACrossOfOneAndAHalfRadii)
{
    ViewImage view;
    MotionAnalysis::DrawTarget(view, 100, 100, 16, RGB(0, 255, 0));
    for (auto [x, y] :
         {std::pair{100, 76}, {100, 124}, {76, 100}, {124, 100}, {116, 100}, {100, 84}, {100, 100}})
        EXPECT_EQ(view.Point(x, y), RGB(0, 255, 0)) << x << "," << y;
    EXPECT_EQ(view.Point(100, 72), RGB(0, 0, 0));
    EXPECT_EQ(view.Point(110, 110), RGB(0, 0, 0));
    EXPECT_EQ(view.Point(90, 95), RGB(0, 0, 0));
}

// The cut-out runs from col - dx + 1 to col + dx + 1 across and row - dy to row + dy down.
TEST_F(MotionAnalysisTest, DetailWindowPerResolutionAndTarget)
{
    struct Case {
        int resolution, col, row;
        int x, y, w, h; // expected source rectangle in the current view
        int storedRow;  // TargetRow afterwards, the stored row being row
    };
    const Case cases[] = {
        {20, 19, 10, 244, 61, 65, 122, 10}, // left 15, right 19 (clamped from 25)
        {20, 0, 0, 0, 0, 98, 61, 5},        // rows 0 to 5; the stored row becomes 5
        {10, 3, 4, 65, 49, 130, 98, 4},     // dx = dy = 2
        {5, 4, 2, 260, 49, 0, 98, 2},       // dx = 1: left 4, right 4, nothing copied
        {14, 7, 8, 93, 70, 186, 140, 8},    // dx = nearest(3.5) = 4
        {18, 9, 9, 108, 68, 144, 109, 9},   // dx = nearest(4.5) = 4
        {22, 11, 11, 89, 56, 177, 134, 11}, // dx = nearest(5.5) = 6
        {30, 15, 15, 87, 57, 173, 131, 15}, // dx = nearest(7.5) = 8
        {40, 20, 20, 89, 61, 162, 122, 20}, // dx = 10; 162.5 and 122.5 round down to even
        {40, 39, 39, 244, 178, 73, 61, 39}, // right and bottom clamped to 39
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "resolution " << c.resolution << " target " << c.col << "," << c.row);
        analysis.setGridResolution(c.resolution);
        analysis.PictImageActuelle.setPicture(coordinateFrame());
        analysis.TargetRow = static_cast<std::int16_t>(c.row);
        analysis.ShowDetail(analysis.PictImageActuelle, analysis.picFovea, c.col, c.row);
        const ViewImage &d = analysis.picFovea;
        const double res = c.resolution;
        const int dx = static_cast<int>(torv::nearest(res / 4));
        const int left = std::max(c.col - dx + 1, 0), right = std::min(c.col + dx + 1, c.resolution - 1);
        const int top = std::max(c.row - dx, 0), bottom = std::min(c.row + dx, c.resolution - 1);
        const int x = static_cast<int>(torv::nearest(left / res * 325));
        const int y = static_cast<int>(torv::nearest(top / res * 245));
        const int w = static_cast<int>(torv::nearest((right - left) / res * 325));
        const int h = static_cast<int>(torv::nearest((bottom - top) / res * 245));
        EXPECT_EQ(std::tuple(x, y, w, h), std::tuple(c.x, c.y, c.w, c.h));
        EXPECT_EQ(analysis.TargetRow, c.storedRow);
        int copied = 0;
        for (int j = 0; j < d.height(); ++j)
            for (int i = 0; i < d.width(); ++i) {
                const Colour got = d.Point(i, j);
                if (i < w && j < h && x + i < 325 && y + j < 245) {
                    ASSERT_EQ(got, coordinateColour(x + i, y + j)) << i << "," << j;
                    ++copied;
                } else {
                    ASSERT_EQ(got, RGB(0, 0, 0)) << i << "," << j;
                }
            }
        EXPECT_EQ(copied, std::min(w, 325 - x) * std::min(h, 245 - y));
    }
}

// After the resolution drops, a stored target outside the grid gives an empty window: the detail
// view shows black until a region is stored again.
TEST_F(MotionAnalysisTest, TargetOutsideTheGridAfterTheResolutionDrops)
{
    analysis.setGridResolution(40);
    analysis.TargetCol = 35;
    analysis.TargetRow = 30;
    analysis.setGridResolution(10);
    source.frames = {coordinateFrame(), coordinateFrame()};
    analysis.tick();
    analysis.picFovea.setPicture(frame(qRgb(255, 255, 255), 325, 245));
    analysis.picFovea.Box(0, 0, 10, 10, RGB(255, 0, 0));
    analysis.tick();
    EXPECT_EQ(analysis.TargetCol, 35);
    EXPECT_EQ(analysis.TargetRow, 30);
    EXPECT_EQ(countColour(analysis.picFovea, RGB(255, 255, 255)), 325 * 245); // cleared, nothing copied
    // The marker lies outside the analysis view.
    EXPECT_EQ(countColour(analysis.PictImageAnalyse, RGB(0, 255, 0)), 0);
}

TEST_F(MotionAnalysisTest, NoRegionAfterMovementKeepsTheTargetWithItsRowMovedToDy)
{
    analysis.setGridResolution(20);
    // Movement in the top-left corner: zones 0-2 x 0-1 (pixels up to 3 * 16, 2 * 12).
    const QImage still = frame(qRgb(0, 0, 0));
    const QImage moved = withSquare(still, QRect(0, 0, 50, 26), qRgb(255, 255, 255));
    source.frames = {still, moved, moved};
    analysis.tick();
    analysis.tick();
    ASSERT_TRUE(analysis.Triggered);
    EXPECT_EQ(analysis.TargetCol, 1);
    EXPECT_EQ(analysis.TargetRow, 5); // row 0 (0.5 rounds to 0) moved to dy by ShowDetail
    analysis.Triggered = false;
    analysis.tick();
    EXPECT_FALSE(analysis.Triggered);
    EXPECT_EQ(analysis.RegionCount, 0);
    EXPECT_EQ(analysis.TargetCol, 1);
    EXPECT_EQ(analysis.TargetRow, 5);
    // Marker at (16, 61): nearest(1 / 20 * 325) and nearest(5 / 20 * 245).
    EXPECT_EQ(analysis.PictImageAnalyse.Point(16, 61), RGB(0, 255, 0));
}

TEST_F(MotionAnalysisTest, IntruderPictureIsTheFrameWithTheStamp)
{
    EXPECT_EQ(MotionAnalysis::stampText(QDateTime(QDate(2005, 6, 14), QTime(21, 7, 33))),
              QStringLiteral("06-14-2005 21:07:33"));
    EXPECT_EQ(MotionAnalysis::stampText(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))),
              QStringLiteral("01-02-2026 03:04:05"));

    const QImage still = frame(qRgb(60, 60, 60));
    const QImage moved = withSquare(still, QRect(100, 100, 100, 100), qRgb(200, 200, 200));
    source.frames = {still, moved};
    analysis.tick();
    EXPECT_TRUE(analysis.tick());
    const ViewImage &intruder = analysis.ImageIntrus;
    int stamp = 0;
    for (int y = 0; y < 245; ++y)
        for (int x = 0; x < 325; ++x) {
            const Colour shown = intruder.Point(x, y);
            const Colour frameColour = analysis.PictImageActuelle.Point(x, y);
            if (shown != frameColour) {
                ASSERT_EQ(shown, RGB(255, 255, 255)) << x << "," << y;
                ASSERT_GE(x, 10);
                ASSERT_GE(y, 20);
                ASSERT_LT(y, 40);
                ++stamp;
            }
        }
    EXPECT_GT(stamp, 40);
}

TEST_F(MotionAnalysisTest, TickWithoutMovementLeavesTheIntruderViewAlone)
{
    source.frames = {frame(qRgb(10, 10, 10)), frame(qRgb(10, 10, 10))};
    analysis.ImageIntrus.Box(0, 0, 5, 5, RGB(255, 0, 0));
    analysis.tick();
    EXPECT_FALSE(analysis.tick());
    EXPECT_EQ(analysis.ImageIntrus.Point(0, 0), RGB(255, 0, 0));
}

// The drawing of one tick compared with stored pictures: the zones view (grid and rectangles)
// and the analysis view (difference and marker). TORV_UPDATE_GOLDEN=1 rewrites them.
TEST_F(MotionAnalysisTest, DrawingOfATickMatchesTheGoldenPictures)
{
    analysis.setGridResolution(10);
    analysis.ShowGrid = true;
    QImage moved = withSquare(frame(qRgb(0, 0, 0)), QRect(40, 30, 100, 80), qRgb(255, 255, 255));
    moved = withSquare(moved, QRect(230, 150, 60, 60), qRgb(200, 100, 250));
    source.frames = {frame(qRgb(0, 0, 0)), moved};
    analysis.tick();
    ASSERT_TRUE(analysis.tick());
    const QString folder = QStringLiteral(TORV_SOURCE_DIR "/tests/analysis/golden/");
    const std::pair<const char *, const ViewImage *> views[] = {
        {"zones_r10.png", &analysis.PictImageZones}, {"analysis_r10.png", &analysis.PictImageAnalyse}};
    for (const auto &[name, view] : views) {
        const QString path = folder + QString::fromLatin1(name);
        if (qEnvironmentVariableIsSet("TORV_UPDATE_GOLDEN"))
            view->image().save(path);
        const QImage golden = QImage(path).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(golden.isNull()) << name;
        EXPECT_TRUE(golden == view->image()) << name << " differs from " << path.toStdString();
    }
}

// --- The robust analysis: the same frames through both modes.

namespace {

// A still room with texture, so that a brightness change moves every pixel a different way.
QImage texturedRoom(int w = 320, int h = 240, int shift = 0)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = std::clamp(60 + ((x * 7 + y * 13) % 90) + ((x / 20 + y / 15) % 2) * 40 + shift, 0, 255);
            image.setPixel(x, y, qRgb(v, std::clamp(v - 10, 0, 255), std::clamp(v + 10, 0, 255)));
        }
    return image;
}

// A grey wall near 127 with a little texture: a change of 5 levels crosses 128 and flips every
// bit of the exclusive-or.
QImage greyWall(int shift = 0)
{
    QImage image(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const int v = 126 + (x + y) % 3 + shift;
            image.setPixel(x, y, qRgb(v, v, v));
        }
    return image;
}

} // namespace

struct RobustCase {
    const char *name;
    QImage before;
    QImage after;
    bool classicTriggers;
    bool robustTriggers;
};

TEST_F(MotionAnalysisTest, RobustModeTakesOutBrightnessChangesAndJudgesWholeCells)
{
    // A thin bar (3 pixels wide) falls between the sample points of a 20-zone grid (every 16
    // pixels across, from 16): the classic analysis never sees it, the robust one does.
    const QImage room = texturedRoom();
    const std::vector<RobustCase> cases = {
        {"flicker +5 on a wall whose levels cross 128", greyWall(), greyWall(5), true, false},
        {"flicker -5 on that wall", greyWall(), greyWall(-5), true, false},
        {"flicker +5 on a textured room", room, texturedRoom(320, 240, 5), false, false},
        {"a block moves in", room, withSquare(room, QRect(100, 80, 60, 60), qRgb(250, 250, 250)), true, true},
        {"a thin bar between the sample points", room, withSquare(room, QRect(18, 20, 3, 120), qRgb(255, 255, 255)),
         false, true},
        {"a block moves in while the light flickers", room,
         withSquare(texturedRoom(320, 240, 5), QRect(100, 80, 60, 60), qRgb(250, 250, 250)), true, true},
        {"the same frame", room, room, false, false},
    };
    for (const RobustCase &c : cases) {
        for (const torv::AnalysisMode mode : {torv::AnalysisMode::Classic, torv::AnalysisMode::Robust}) {
            SCOPED_TRACE(std::string(c.name) + " / " + torv::analysisModeName(mode));
            MotionAnalysis a{[](ViewImage &) {}};
            a.setAnalysisMode(mode);
            a.Threshold = 30;
            FrameSource frames;
            frames.frames = {c.before, c.after};
            a.setGrabFunction([&frames](ViewImage &v) { frames(v); });
            EXPECT_FALSE(a.tick()); // the first tick only keeps its frame
            const bool expected = mode == torv::AnalysisMode::Robust ? c.robustTriggers : c.classicTriggers;
            EXPECT_EQ(a.tick(), expected);
        }
    }
}

TEST_F(MotionAnalysisTest, RobustModeIgnoresTheBlackAroundAScaledFrame)
{
    // A 16:9 frame fitted into the capture area has black bands above and below: a light change
    // of the picture is taken out however wide the bands, and the bands never count as moved.
    QImage before(320, 240, QImage::Format_RGB32), after(320, 240, QImage::Format_RGB32);
    before.fill(Qt::black);
    after.fill(Qt::black);
    const QImage room = texturedRoom(320, 90);
    const QImage brighter = texturedRoom(320, 90, 6);
    for (int y = 0; y < 90; ++y) {
        std::memcpy(before.scanLine(75 + y), room.constScanLine(y), 320 * 4);
        std::memcpy(after.scanLine(75 + y), brighter.constScanLine(y), 320 * 4);
    }
    analysis.setAnalysisMode(torv::AnalysisMode::Robust);
    source.frames = {before, after};
    analysis.tick();
    EXPECT_FALSE(analysis.tick());
    EXPECT_EQ(activeCount(), 0);
}

TEST(FrameFit, LargerFramesAreScaledIntoTheCaptureAreaAspectKept)
{
    struct Case {
        QSize frame;
        QRect expected;
    };
    const std::vector<Case> cases = {
        {{320, 240}, {0, 0, 320, 240}},    {{160, 120}, {0, 0, 160, 120}},   {{320, 180}, {0, 0, 320, 180}},
        {{640, 480}, {0, 0, 320, 240}},    {{1280, 720}, {0, 30, 320, 180}}, {{1920, 1080}, {0, 30, 320, 180}},
        {{720, 1280}, {92, 0, 135, 240}},  {{321, 240}, {0, 0, 320, 239}},   {{4000, 10}, {0, 119, 320, 1}},
        {{400, 240}, {0, 24, 320, 192}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.frame.width()) + "x" + std::to_string(c.frame.height()));
        EXPECT_EQ(torv::fittedRect(c.frame), c.expected);
        QImage image(c.frame, QImage::Format_RGB32);
        image.fill(qRgb(200, 100, 50));
        const QImage fitted = torv::fitToCaptureArea(image);
        if (!torv::needsFit(c.frame)) {
            EXPECT_EQ(fitted.cacheKey(), image.cacheKey()); // drawn as it is, not copied
            continue;
        }
        ASSERT_EQ(fitted.size(), QSize(320, 240));
        const QRect r = c.expected;
        EXPECT_EQ(fitted.pixel(r.center()), qRgb(200, 100, 50));
        if (r.top() > 0) {
            EXPECT_EQ(fitted.pixel(r.center().x(), r.top() - 1), qRgb(0, 0, 0));
        }
        if (r.left() > 0) {
            EXPECT_EQ(fitted.pixel(r.left() - 1, r.center().y()), qRgb(0, 0, 0));
        }
    }
}
