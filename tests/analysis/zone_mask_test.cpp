// The mask of zones: its forms, and the analysis with a mask (masked zones never active, a
// region split by the mask, the mask kept across resolutions, the demo camera's figure).
#include "detector/analysis/frame_fit.h"
#include "detector/analysis/motion_analysis.h"
#include "detector/analysis/zone_mask.h"
#include "detector/capture/demo_camera.h"

#include <QDate>
#include <QImage>
#include <QTemporaryDir>
#include <QTime>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using torv::DemoCamera;
using torv::MotionAnalysis;
using torv::ViewImage;
using torv::ZoneGeometry;
using torv::ZoneMask;

namespace {

QImage plain(QRgb colour, int w = 320, int h = 240)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

ZoneMask maskOf(std::initializer_list<QRect> rects)
{
    ZoneMask mask;
    for (const QRect &r : rects)
        mask.set(r, true);
    return mask;
}

struct MaskedAnalysis {
    std::vector<QImage> frames;
    std::size_t next = 0;
    MotionAnalysis analysis{[this](ViewImage &v) {
                                v.setPicture(frames[std::min(next, frames.size() - 1)]);
                                ++next;
                            },
                            [] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)); }};

    // Two ticks: the first keeps the frame, the second compares.
    void compare(const QImage &before, const QImage &after)
    {
        frames = {before, after};
        next = 0;
        analysis.forgetPreviousFrame();
        analysis.tick();
        analysis.tick();
    }
    ZoneGeometry grid() const { return ZoneGeometry::of(325, 245, analysis.GridResolution()); }
    int activeZones() const
    {
        int active = 0;
        for (int c = 0; c < analysis.zoneGridSize(); ++c)
            for (int r = 0; r < analysis.zoneGridSize(); ++r)
                active += analysis.zone(c, r).active ? 1 : 0;
        return active;
    }
};

} // namespace

// The overlay and the click of the zones view find zones with ZoneGeometry: it must sample what
// ScanZones samples.
TEST(ZoneGeometry, CountsTheZonesTheAnalysisSamples)
{
    for (int resolution : {5, 6, 8, 11, 14, 20, 26, 33, 40}) {
        SCOPED_TRACE(resolution);
        MaskedAnalysis m;
        m.analysis.setGridResolution(resolution);
        m.analysis.PictImageAnalyse.setPicture(plain(qRgb(255, 255, 255), 325, 245));
        m.analysis.ScanZones(m.analysis.PictImageAnalyse, m.analysis.PictImageActuelle,
                             m.analysis.PictImageZones);
        const ZoneGeometry g = m.grid();
        EXPECT_EQ(m.activeZones(), g.cols * g.rows);
        EXPECT_TRUE(m.analysis.zone(g.cols - 1, g.rows - 1).active);
        int col = 0, row = 0;
        EXPECT_TRUE(g.zoneAt(QPoint(g.cols * g.stepX - 1, 0), col, row));
        EXPECT_EQ(col, g.cols - 1);
        EXPECT_FALSE(g.zoneAt(QPoint(g.cols * g.stepX, 0), col, row));
    }
}

TEST(ZoneMask, AZoneIsMaskedByTheMajorityOfItsCell)
{
    const ZoneGeometry g = ZoneGeometry::of(325, 245, 20); // cells of 16 x 12
    struct Case {
        QRect masked;
        bool zone22Masked;
    } cases[] = {
        {QRect(32, 24, 16, 12), true},  // exactly the cell
        {QRect(32, 24, 9, 12), true},   // 9 columns of 16: more than half
        {QRect(32, 24, 8, 12), false},  // half is not a majority
        {QRect(0, 0, 40, 31), false},   // 8 x 7 of 16 x 12
        {QRect(0, 0, 48, 31), true},    // 16 x 7 of 16 x 12
        {QRect(31, 23, 1, 100), false}, // beside it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.masked.x() << "," << c.masked.y() << " " << c.masked.width()
                                        << "x" << c.masked.height());
        EXPECT_EQ(maskOf({c.masked}).masksZone(g, 2, 2), c.zone22Masked);
    }
    // A cell reaching past the frame is judged on its part inside; one wholly outside never is.
    const ZoneMask all = maskOf({QRect(0, 0, 320, 240)});
    EXPECT_TRUE(all.masksCell(QRect(310, 230, 16, 12)));
    EXPECT_FALSE(all.masksCell(QRect(320, 0, 5, 245)));
    EXPECT_FALSE(ZoneMask().masksZone(g, 0, 0));
}

TEST(ZoneMask, SetAndClearKeepTheCountAndAnEmptyMaskIsNone)
{
    ZoneMask mask = maskOf({QRect(-10, -10, 20, 20), QRect(300, 230, 100, 100)});
    EXPECT_EQ(mask.maskedPixels(), 100 + 200); // cut to the frame
    mask.set(QRect(0, 0, 5, 5), false);
    EXPECT_EQ(mask.maskedPixels(), 275);
    EXPECT_FALSE(mask.isMasked(4, 4));
    EXPECT_TRUE(mask.isMasked(5, 9));
    mask.set(QRect(0, 0, 320, 240), false);
    EXPECT_TRUE(mask.isEmpty());
    EXPECT_EQ(mask, ZoneMask());
}

TEST(ZoneMask, LineTextAndPictureFormsGiveTheSameMask)
{
    const ZoneMask mask = maskOf({QRect(0, 0, 120, 240), QRect(200, 10, 30, 20), QRect(210, 25, 50, 5)});
    const std::vector<QRect> rects = mask.rectangles();
    ZoneMask fromRects;
    int area = 0;
    for (const QRect &r : rects) {
        fromRects.set(r, true);
        area += r.width() * r.height();
    }
    EXPECT_EQ(fromRects, mask);
    EXPECT_EQ(area, mask.maskedPixels()); // the rectangles do not overlap

    ZoneMask line;
    ASSERT_TRUE(line.fromLine(mask.toLine()));
    EXPECT_EQ(line, mask);
    EXPECT_EQ(mask.toLine().substr(0, 10), "0,0,120,24");

    ZoneMask text;
    torv::MaskReadError error;
    ASSERT_TRUE(text.fromText(mask.toText(), error)) << error.line;
    EXPECT_EQ(text, mask);

    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("mask.png"));
    ASSERT_TRUE(mask.toImage().save(png));
    ZoneMask picture;
    ASSERT_TRUE(picture.fromFile(png.toStdString(), error)) << error.detail;
    EXPECT_EQ(picture, mask);
}

TEST(ZoneMask, FilesOfBothForms)
{
    using Kind = torv::MaskReadError::Kind;
    QTemporaryDir dir;
    auto write = [&](const char *name, const std::string &content) {
        const std::string path = dir.filePath(QString::fromLatin1(name)).toStdString();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    };
    // A 4:3 picture of another size is scaled onto the frame: its left half black masks x < 160.
    QImage half(640, 480, QImage::Format_RGB32);
    half.fill(Qt::white);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 320; ++x)
            half.setPixel(x, y, qRgb(20, 20, 20));
    const std::string halfPng = dir.filePath(QStringLiteral("half.png")).toStdString();
    ASSERT_TRUE(half.save(QString::fromStdString(halfPng)));

    struct Case {
        std::string path;
        bool ok;
        int maskedPixels;
        Kind kind;
        int line;
    } cases[] = {
        {write("a.txt", "# the tree\r\n0 0 10 10\n\n  20 20 10 5  \n"), true, 150, Kind::None, 0},
        {write("empty.txt", ""), true, 0, Kind::None, 0},
        {halfPng, true, 160 * 240, Kind::None, 0},
        {write("three.txt", "0 0 10\n"), false, 0, Kind::NotFourNumbers, 1},
        {write("word.txt", "1 1 5 5\ntree 0 1 1\n"), false, 0, Kind::NotFourNumbers, 2},
        {write("flat.txt", "# a comment\n0 0 0 5\n"), false, 0, Kind::EmptySide, 2},
        {write("broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "not a picture"), false, 0, Kind::Picture,
         0},
        {dir.filePath(QStringLiteral("missing.txt")).toStdString(), false, 0, Kind::Unreadable, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        ZoneMask mask = maskOf({QRect(0, 0, 1, 1)});
        torv::MaskReadError error;
        EXPECT_EQ(mask.fromFile(c.path, error), c.ok);
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.line, c.line);
        if (c.ok)
            EXPECT_EQ(mask.maskedPixels(), c.maskedPixels);
        else
            EXPECT_EQ(mask.maskedPixels(), 1); // left as it was
    }
}

// A mask drawn on a camera's full-size picture lands on the frame as the frame itself lands: a
// 1280 x 720 picture becomes 320 x 180 between bands of 30 rows, not a picture stretched to 240.
TEST(ZoneMask, APictureOfTheCamerasFullSizeLandsExactlyOnTheFittedFrame)
{
    QImage full(1280, 720, QImage::Format_RGB32);
    full.fill(Qt::white);
    for (int y = 0; y < 720; ++y) // one band: the left quarter
        for (int x = 0; x < 320; ++x)
            full.setPixel(x, y, qRgb(0, 0, 0));
    ZoneMask mask;
    mask.fromImage(full);
    EXPECT_EQ(mask.maskedPixels(), 80 * 180);
    const QRect where = torv::fittedRect(full.size());
    ASSERT_EQ(where, QRect(0, 30, 320, 180));
    // Pixel for pixel, the mask is dark where the fitted frame of the same picture is dark.
    const QImage frame = torv::fitToCaptureArea(full);
    int differ = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            differ += mask.isMasked(x, y) != (where.contains(x, y) && qGray(frame.pixel(x, y)) < 128);
    EXPECT_EQ(differ, 0);
    EXPECT_FALSE(mask.isMasked(10, 29)); // the band above the frame
    EXPECT_TRUE(mask.isMasked(10, 30));
    EXPECT_TRUE(mask.isMasked(79, 209));
    EXPECT_FALSE(mask.isMasked(10, 210)); // the band below
    EXPECT_FALSE(mask.isMasked(80, 100));

    // A picture no larger than the frame lies at the top-left at its own size, as such a frame.
    QImage small(160, 120, QImage::Format_RGB32);
    small.fill(qRgb(0, 0, 0));
    mask.fromImage(small);
    EXPECT_EQ(mask.maskedPixels(), 160 * 120);
    EXPECT_TRUE(mask.isMasked(159, 119));
    EXPECT_FALSE(mask.isMasked(160, 119));
}

TEST(ZoneMask, ALongMaskIsSplitOverIniKeysAndReadBackWhole)
{
    ZoneMask checker; // a chequer board of 8 x 8 squares: 600 rectangles
    for (int y = 0; y < 240; y += 8)
        for (int x = (y / 8) % 2 * 8; x < 320; x += 16)
            checker.set(QRect(x, y, 8, 8), true);
    const std::string line = checker.toLine();
    ASSERT_GT(line.size(), 3000u);
    const std::string ini =
        "[Source1]\nName=x\n" + ZoneMask::iniLines("Mask", line) + "Url=y\n[Other]\nMask_2=0,0,1,1\n";
    for (std::size_t at = 0, end; (end = ini.find('\n', at)) != std::string::npos; at = end + 1)
        EXPECT_LE(end - at, 1023u); // every value fits the INI reader's 1023 characters
    EXPECT_EQ(ZoneMask::readIniLines(ini, "Source1", "Mask"), line);
    EXPECT_EQ(ZoneMask::readIniLines(ini, "Source2", "Mask"), "");
    EXPECT_FALSE(ZoneMask().fromLine("1,2,3")); // and a line that does not read
}

// ---------------------------------------------------------------------------------------------
// The analysis with a mask

TEST(MaskedAnalysis, MaskedZonesAreNeverActive)
{
    // Every sample differs; the left half of the frame and a square are masked.
    const ZoneMask mask = maskOf({QRect(0, 0, 160, 240), QRect(250, 100, 50, 50)});
    for (int resolution : {5, 7, 10, 20, 33, 40}) {
        SCOPED_TRACE(resolution);
        MaskedAnalysis m;
        m.analysis.setGridResolution(resolution);
        m.analysis.Mask = mask;
        m.compare(plain(qRgb(0, 0, 0), 325, 245), plain(qRgb(255, 255, 255), 325, 245));
        const ZoneGeometry g = m.grid();
        int active = 0;
        for (int c = 0; c < g.cols; ++c)
            for (int r = 0; r < g.rows; ++r) {
                const bool masked = mask.masksZone(g, c, r);
                // Classic looks at one pixel per zone: masked there, the zone sees nothing.
                const bool sampleMasked = mask.isMasked((c + 1) * g.stepX, (r + 1) * g.stepY);
                EXPECT_EQ(m.analysis.zone(c, r).active, !masked && !sampleMasked) << c << "," << r;
                if ((c + 1) * g.stepX <= 160) {
                    EXPECT_TRUE(masked) << c << "," << r; // cells wholly in the left half
                }
                active += m.analysis.zone(c, r).active ? 1 : 0;
            }
        EXPECT_GT(active, 0);
        // No region reaches into the masked half.
        ASSERT_GT(m.analysis.RegionCount, 0);
        for (int k = 0; k < m.analysis.RegionCount; ++k)
            EXPECT_GE((m.analysis.Regions[static_cast<size_t>(k)].MinCol) * g.stepX, 160 - g.stepX);
    }
}

// Movement wholly inside a masked block, right up to its edge, is never counted: in either mode,
// at a coarse, a middle and a fine grid, with a text or a picture mask, the block at an edge of the
// frame or in its middle. The same block moving with no mask is seen (the case is not empty), and
// movement just outside the mask, in a band around it, is seen with the mask: zones light up, and
// from the middle grid on (where a region of six zones surely fits in the band) it is a movement.
TEST(MaskedAnalysis, MovementInsideTheMaskIsNeverCountedAndJustOutsideItIsSeen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QRgb still = qRgb(40, 40, 40), moved = qRgb(230, 230, 230);
    const QImage before = plain(still);
    auto movedIn = [&](const QRect &r) {
        QImage after = before;
        for (int y = std::max(r.top(), 0); y <= std::min(r.bottom(), 239); ++y)
            for (int x = std::max(r.left(), 0); x <= std::min(r.right(), 319); ++x)
                after.setPixel(x, y, moved);
        return after;
    };
    // Around the block, 50 pixels wide, the block itself still.
    auto movedAround = [&](const QRect &r) {
        QImage after = movedIn(r.adjusted(-50, -50, 50, 50));
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                after.setPixel(x, y, still);
        return after;
    };
    auto maskFile = [&](const QRect &r, bool picture) {
        ZoneMask mask;
        torv::MaskReadError error;
        const std::string path = dir.filePath(picture ? "mask.png" : "mask.txt").toStdString();
        if (picture) {
            QImage drawn = plain(qRgb(255, 255, 255));
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    drawn.setPixel(x, y, qRgb(0, 0, 0));
            EXPECT_TRUE(drawn.save(QString::fromStdString(path), "PNG"));
        } else {
            std::ofstream(path) << r.x() << ' ' << r.y() << ' ' << r.width() << ' ' << r.height() << '\n';
        }
        EXPECT_TRUE(mask.fromFile(path, error)) << error.detail;
        EXPECT_EQ(mask.maskedPixels(), r.width() * r.height());
        return mask;
    };
    const struct {
        const char *where;
        QRect block;
    } blocks[] = {{"at the left edge", QRect(0, 60, 120, 120)}, {"in the middle", QRect(100, 80, 120, 80)}};
    for (const auto &b : blocks)
        for (const bool picture : {false, true})
            for (const torv::AnalysisMode mode : {torv::AnalysisMode::Classic, torv::AnalysisMode::Robust})
                for (const int resolution : {5, 13, 40}) {
                    SCOPED_TRACE(std::string(b.where) + (picture ? ", picture mask, " : ", text mask, ") +
                                 torv::analysisModeName(mode) + ", resolution " + std::to_string(resolution));
                    const ZoneMask mask = maskFile(b.block, picture);
                    MaskedAnalysis m;
                    m.analysis.setAnalysisMode(mode);
                    m.analysis.setGridResolution(resolution);
                    m.analysis.Threshold = 30;
                    const bool regionsFit = resolution >= 13;
                    m.compare(before, movedIn(b.block));
                    ASSERT_GT(m.activeZones(), 0) << "the block's movement is seen without a mask";
                    EXPECT_TRUE(m.analysis.Triggered || !regionsFit);
                    m.analysis.Triggered = false;

                    m.analysis.Mask = mask;
                    m.compare(before, movedIn(b.block));
                    EXPECT_EQ(m.activeZones(), 0) << "inside the mask, up to its edge";
                    EXPECT_FALSE(m.analysis.Triggered);

                    m.compare(before, movedAround(b.block));
                    EXPECT_GT(m.activeZones(), 0) << "just outside the mask";
                    EXPECT_TRUE(m.analysis.Triggered || !regionsFit);
                    m.analysis.Triggered = false;
                }
}

TEST(MaskedAnalysis, AMaskAcrossARegionSplitsIt)
{
    // A band of movement across the whole frame, rows 96 to 143: one region without a mask.
    QImage after = plain(qRgb(0, 0, 0));
    for (int y = 96; y < 144; ++y)
        for (int x = 0; x < 320; ++x)
            after.setPixel(x, y, qRgb(255, 255, 255));
    struct Case {
        ZoneMask mask;
        int regions;
    } cases[] = {
        {ZoneMask(), 1},
        {maskOf({QRect(144, 0, 32, 240)}), 2},                        // a post in the middle
        {maskOf({QRect(96, 0, 32, 240), QRect(208, 0, 32, 240)}), 3}, // two posts
        {maskOf({QRect(0, 0, 320, 240)}), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask.toLine());
        MaskedAnalysis m;
        m.analysis.setGridResolution(20); // cells of 16 x 12: the band is rows 8 to 11
        m.analysis.Mask = c.mask;
        m.compare(plain(qRgb(0, 0, 0)), after);
        EXPECT_EQ(m.analysis.RegionCount, c.regions);
        EXPECT_EQ(m.analysis.Triggered, c.regions > 0);
        for (int k = 0; k < m.analysis.RegionCount; ++k) {
            const torv::MovementRegion &region = m.analysis.Regions[static_cast<size_t>(k)];
            for (int col = region.MinCol; col <= region.MaxCol; ++col)
                EXPECT_FALSE(c.mask.masksZone(m.grid(), col, region.MinRow))
                    << "region " << k << " col " << col;
        }
    }
}

TEST(MaskedAnalysis, TheMaskStaysWhereItWasWhenTheResolutionChanges)
{
    // Zones 0 to 9 of every row masked at resolution 20 (cells of 16 pixels): x below 160.
    MaskedAnalysis m;
    m.analysis.setGridResolution(20);
    const ZoneGeometry at20 = m.grid();
    for (int c = 0; c < 10; ++c)
        for (int r = 0; r < at20.rows; ++r)
            m.analysis.Mask.set(at20.cell(c, r), true);
    const ZoneMask painted = m.analysis.Mask;

    struct Case {
        int resolution;
        int firstWatchedCol; // the zones left of it are masked
    } cases[] = {
        {10, 5},                    // cells of 32: 0 to 4 end at 160
        {40, 20}, {20, 10}, {7, 3}, // cells of 46: 3 covers 138 to 183, 22 of its 46 pixels masked: watched
        {13, 6},                    // cells of 25: 6 covers 150 to 174, 10 of 25 masked: watched
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.resolution);
        m.analysis.setGridResolution(c.resolution);
        EXPECT_EQ(m.analysis.Mask, painted); // the pixels, not the zone indexes
        m.compare(plain(qRgb(0, 0, 0), 325, 245), plain(qRgb(255, 255, 255), 325, 245));
        const ZoneGeometry g = m.grid();
        for (int col = 0; col < g.cols; ++col)
            EXPECT_EQ(m.analysis.zone(col, 0).active, col >= c.firstWatchedCol) << col;
    }
}

// The demo camera's figure (40 pixels wide, 30 pixels further every half second at the normal
// speed) walks across the room; a band of the frame is masked.
TEST(MaskedAnalysis, TheDemoFigureInAMaskedBandGivesNoPicture)
{
    DemoCamera camera;
    camera.settings.noise = 2;
    // The ticks at which its left edge is between 100 and 200: the movement stays within x 100 to
    // 240 (the figure's place at the tick and at the tick before).
    auto framesWhileLeftEdgeIn = [&](int from, int to) {
        std::vector<QImage> frames;
        for (std::int64_t ms = 0; ms < camera.cycleMs(); ms += 500) {
            const auto left = camera.objectLeft(ms);
            if (left && *left >= from && *left <= to)
                frames.push_back(camera.frameAt(ms));
        }
        return frames;
    };
    const std::vector<QImage> middle = framesWhileLeftEdgeIn(100, 200);
    ASSERT_GE(middle.size(), 3u);

    struct Case {
        const char *what;
        ZoneMask mask;
        int resolution;
        bool pictures;
    } cases[] = {
        {"middle band masked", maskOf({QRect(80, 0, 180, 240)}), 20, false},
        {"middle band masked, fine grid", maskOf({QRect(80, 0, 180, 240)}), 40, false},
        {"middle band masked, coarse grid", maskOf({QRect(64, 0, 200, 240)}), 10, false},
        {"the left side masked", maskOf({QRect(0, 0, 80, 240)}), 20, true},
        {"only the floor masked", maskOf({QRect(0, 200, 320, 40)}), 20, true},
        {"no mask", ZoneMask(), 20, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MaskedAnalysis m;
        m.analysis.setGridResolution(c.resolution);
        m.analysis.Threshold = 30;
        m.analysis.Mask = c.mask;
        m.frames = {camera.room()};
        m.frames.insert(m.frames.end(), middle.begin(), middle.end());
        m.frames.push_back(camera.room()); // and it leaves the band
        int pictures = 0;
        for (std::size_t i = 0; i < m.frames.size(); ++i) {
            pictures += m.analysis.tick() ? 1 : 0;
            m.analysis.Triggered = false;
        }
        if (c.pictures)
            EXPECT_GE(pictures, static_cast<int>(middle.size()) - 1);
        else
            EXPECT_EQ(pictures, 0);
    }
}
