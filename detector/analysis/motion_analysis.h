#pragma once

// MotionAnalysis: the detector's motion analysis and the six views it draws on.
//
// One analysis tick (tick(), or the same calls made one by one):
//   DiffFrames(PictImageActuelle, PictImagePrecedente, PictImageAnalyse)
//       grabs a frame through the grab function into the current view, shows the frame kept
//       from the previous tick in the previous view, and puts their exclusive-or in the
//       analysis view (nothing is combined at the very first tick);
//   ScanZones(PictImageAnalyse, PictImageActuelle, PictImageZones)
//       samples one pixel per zone, marks the zones whose three channels exceed Threshold,
//       then FindTarget (regions of six zones or more), DrawZones (grid, region rectangles,
//       Triggered) and DrawTarget (the marker at the target); returns the target column/row;
//   ShowDetail(PictImageActuelle, picFovea, col, row)
//       the part of the frame around the target, at its own scale;
//   ShowIntruder(PictImageActuelle, ImageIntrus) when Triggered
//       the frame with the date and time "MM-DD-YYYY HH:MM:SS" at (10, 20) in white.
// The alarm action and clearing Triggered belong to the detection cycle of the main window.
//
// Every conversion of a real number to an integer rounds halves to even (torv::nearest); a
// 16-bit overflow is RuntimeError 6. The resolution is always kept within 5 to 40 (the bounds of
// the resolution box), so the sampling step is never 0 and the grid always holds the sampled
// zones. Drawing the stamp needs a QGuiApplication (fonts); the rest does not.

#include "detector/analysis/analysis_mode.h"
#include "detector/analysis/view_image.h"
#include "detector/analysis/zone_mask.h"

#include <QDateTime>
#include <QImage>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace torv {

// The bounding box of one region in zone indexes, bounds included.
struct MovementRegion {
    std::int32_t MinCol = 0;
    std::int32_t MinRow = 0;
    std::int32_t MaxCol = 0;
    std::int32_t MaxRow = 0;
};

// One cell of the zone grid.
struct ZoneCell {
    bool active = false;  // its sample showed movement in this tick
    bool visited = false; // already taken into a region in this tick
};

struct RgbBytes {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// What ScanZones returns: the target zone.
struct TargetZone {
    std::int32_t col = 0;
    std::int32_t row = 0;
};

class MotionAnalysis {
  public:
    // Makes the newest camera frame the picture of the given view (Capture::GrabFrame).
    using GrabFunction = std::function<void(ViewImage &)>;
    // The current date and time, for the stamp of the intruder picture.
    using StampClock = std::function<QDateTime()>;

    static constexpr std::int16_t MinResolution = 5;
    static constexpr std::int16_t MaxResolution = 40;
    static constexpr std::int16_t MaxRegions = 100;
    static constexpr std::int16_t MaxDepth = 100;

    explicit MotionAnalysis(GrabFunction grab = {}, StampClock stampClock = &QDateTime::currentDateTime);

    void setGrabFunction(GrabFunction grab) { m_grab = std::move(grab); }
    void setStampClock(StampClock stampClock) { m_stampClock = std::move(stampClock); }

    // The six views, 325 x 245 pixels each.
    ViewImage PictImageActuelle;   // current frame
    ViewImage PictImagePrecedente; // previous frame
    ViewImage PictImageAnalyse;    // difference image and target marker
    ViewImage PictImageZones;      // grid and region rectangles
    ViewImage ImageIntrus;         // last intrusion picture
    ViewImage picFovea;            // detail around the target

    // Analysis state.
    std::int16_t Threshold = 30; // a channel must exceed it (strictly)
    bool Triggered = false;      // a region was stored in this tick
    bool ShowGrid = false;       // draw the grid on the zones view
    std::int16_t TargetCol = 0;  // the target zone, carried from tick to tick
    std::int16_t TargetRow = 0;
    std::array<MovementRegion, MaxRegions> Regions{}; // regions stored in this tick
    std::int16_t RegionCount = 0;
    std::int16_t RegionSize = 0;
    QImage KeptFrame;          // the frame grabbed at the previous tick (the image itself)
    bool HasKeptFrame = false; // true from the first tick on, until forgetPreviousFrame()
    // The parts of the frame to ignore (empty: none). What moves inside it is never counted: the
    // robust analysis counts only the moved pixels outside it, and a classic zone whose sample
    // pixel (at the lower right corner of its cell) is masked is not active. A zone whose cell is
    // masked (the majority of it) is never active either.
    ZoneMask Mask;

    // After a gap in the video (a lost signal): the next tick keeps its frame without comparing
    // it, as the very first tick does, so that the frames on both sides of a gap are never
    // compared.
    void forgetPreviousFrame()
    {
        HasKeptFrame = false;
        KeptFrame = QImage();
    }

    AnalysisMode analysisMode() const { return m_mode; }
    // Takes effect at the next tick; the frame kept from the previous tick stays.
    void setAnalysisMode(AnalysisMode mode);

    // Robust mode: a zone is active when at least 1/RobustCellShare of its cell's pixels moved.
    static constexpr int RobustCellShare = 8;

    // Zones per side, 5 to 40.
    std::int16_t GridResolution() const { return m_gridResolution; }
    // Sets the resolution, brought into 5 to 40, and re-makes the grid (ResizeZoneGrid).
    void setGridResolution(int resolution);

    // The zone grid: columns and rows 0 to GridResolution() + 1.
    int zoneGridSize() const { return m_gridSize; }
    ZoneCell &zone(int col, int row) { return m_zones[static_cast<size_t>(col * m_gridSize + row)]; }
    const ZoneCell &zone(int col, int row) const
    {
        return m_zones[static_cast<size_t>(col * m_gridSize + row)];
    }

    // Creates the grid again for GridResolution(), every flag false; clears Triggered.
    void ResizeZoneGrid();

    void DiffFrames(ViewImage &current, ViewImage &previous, ViewImage &analysis);
    TargetZone ScanZones(ViewImage &analysis, ViewImage &current, ViewImage &zones);
    // Makes inactive the zones of the grid sampled with these steps whose cell is masked and, in
    // classic mode, those whose sample pixel is masked.
    void ApplyMask(int stepX, int stepY);
    void FindTarget();
    void FillRegion(std::int16_t col, std::int16_t row, std::int16_t depth, std::int16_t &minCol,
                    std::int16_t &maxCol, std::int16_t &minRow, std::int16_t &maxRow);
    void DrawZones(const ViewImage &current, ViewImage &zones);
    static void DrawTarget(ViewImage &view, std::int16_t x, std::int16_t y, std::int16_t radius,
                           Colour colour);
    void ShowDetail(const ViewImage &current, ViewImage &detail, std::int32_t col, std::int32_t row);
    void ShowIntruder(const ViewImage &current, ViewImage &intruder);
    static RgbBytes ColorToRgb(Colour colour);

    // The analysis of one tick on the six views: DiffFrames, ScanZones, ShowDetail, and
    // ShowIntruder when Triggered. Returns Triggered; clearing it is the caller's.
    bool tick();

    // The stamp text of a date and time: "MM-DD-YYYY HH:MM:SS".
    static QString stampText(const QDateTime &when);

  private:
    // Robust mode: the two pictures compared, the brightness change of the whole frame taken
    // out; fills m_moved and shows the difference in the analysis view.
    void robustDifference(const QImage &before, const QImage &after, ViewImage &analysis);
    // Robust mode: marks the zones whose cells hold enough moved pixels.
    void robustZones(int width, int height, int stepX, int stepY);

    GrabFunction m_grab;
    AnalysisMode m_mode = AnalysisMode::Classic;
    std::vector<std::uint8_t> m_moved; // robust: 1 per pixel of the view that moved in this tick
    int m_movedWidth = 0;
    std::vector<int> m_histogram;  // robust: of the brightness changes, reused
    std::vector<int> m_changes;    // robust: the change of each pixel, reused
    std::vector<int> m_cellCounts; // robust: moved pixels per zone, reused
    StampClock m_stampClock;
    std::int16_t m_gridResolution = 20;
    int m_gridSize = 0;
    std::vector<ZoneCell> m_zones;
};

} // namespace torv
