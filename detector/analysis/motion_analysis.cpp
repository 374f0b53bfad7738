#include "detector/analysis/motion_analysis.h"

#include "common/numbers.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace torv {

namespace {

constexpr int kMaxChange = 3 * 255; // of the sum of the three channels

inline int channelSum(QRgb p)
{
    return static_cast<int>(((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff));
}

} // namespace

MotionAnalysis::MotionAnalysis(GrabFunction grab, StampClock stampClock)
    : m_grab(std::move(grab)), m_stampClock(std::move(stampClock))
{
    ResizeZoneGrid();
}

void MotionAnalysis::setGridResolution(int resolution)
{
    m_gridResolution = static_cast<std::int16_t>(std::clamp<int>(resolution, MinResolution, MaxResolution));
    ResizeZoneGrid();
}

void MotionAnalysis::setAnalysisMode(AnalysisMode mode)
{
    m_mode = mode;
    m_moved.clear();
}

void MotionAnalysis::ResizeZoneGrid()
{
    m_gridSize = m_gridResolution + 2;
    m_zones.assign(static_cast<size_t>(m_gridSize) * static_cast<size_t>(m_gridSize), ZoneCell{});
    Triggered = false;
}

void MotionAnalysis::DiffFrames(ViewImage &current, ViewImage &previous, ViewImage &analysis)
{
    if (m_grab)
        m_grab(current);
    m_moved.clear();
    if (!HasKeptFrame) {
        HasKeptFrame = true;
        KeptFrame = current.picture();
        return;
    }
    previous.setPicture(KeptFrame);
    const QImage before = std::exchange(KeptFrame, current.picture());
    if (m_mode == AnalysisMode::Robust) {
        robustDifference(before, KeptFrame, analysis);
        return;
    }
    const int w = current.width();
    const int h = current.height();
    analysis.BitBlt(0, 0, w, h, previous, 0, 0, ViewImage::RasterOp::SrcCopy);
    analysis.BitBlt(0, 0, w, h, current, 0, 0, ViewImage::RasterOp::SrcInvert);
}

RgbBytes MotionAnalysis::ColorToRgb(Colour colour)
{
    return {static_cast<std::uint8_t>(colour & 0xff), static_cast<std::uint8_t>((colour >> 8) & 0xff),
            static_cast<std::uint8_t>((colour >> 16) & 0xff)};
}

TargetZone MotionAnalysis::ScanZones(ViewImage &analysis, ViewImage &current, ViewImage &zones)
{
    const int wa = analysis.width();
    const int ha = analysis.height();
    const std::int16_t stepX = int16(static_cast<double>(wa) / m_gridResolution);
    const std::int16_t stepY = int16(static_cast<double>(ha) / m_gridResolution);
    // Bounds and steps are fixed when the loops start.
    const std::int16_t lastX = int16(wa - 1);
    const std::int16_t lastY = int16(ha - 1);
    if (m_mode == AnalysisMode::Robust && stepX > 0 && stepY > 0) {
        robustZones(wa, ha, stepX, stepY);
    } else if (stepX > 0 && stepY > 0) {
        int c = 0;
        for (int x = stepX; x <= lastX; x += stepX, ++c) {
            int r = 0;
            for (int y = stepY; y <= lastY; y += stepY, ++r) {
                if (c >= m_gridSize || r >= m_gridSize)
                    continue; // only a view larger than the main window's samples beyond the grid
                const RgbBytes rgb = ColorToRgb(analysis.Point(x, y));
                ZoneCell &cell = zone(c, r);
                cell.visited = false;
                cell.active = rgb.red > Threshold && rgb.green > Threshold && rgb.blue > Threshold;
            }
        }
    }

    ApplyMask(stepX, stepY);
    FindTarget();
    DrawZones(current, zones);
    const TargetZone target{TargetCol, TargetRow};
    DrawTarget(analysis, int16(static_cast<double>(target.col) / m_gridResolution * wa),
               int16(static_cast<double>(target.row) / m_gridResolution * ha), stepX, RGB(0, 255, 0));
    return target;
}

// The change of every pixel is the change of the sum of its three channels. The frame's overall
// brightness change (the median change of the pixels that show something in either frame, so
// that the black around a scaled frame does not weigh) is taken out: a light that flickers or an
// exposure that hunts moves all pixels alike. A pixel moved when what is left exceeds the
// threshold on the mean of its channels.
void MotionAnalysis::robustDifference(const QImage &before, const QImage &after, ViewImage &analysis)
{
    const int w = analysis.width();
    const int h = analysis.height();
    const QImage a = before.format() == QImage::Format_RGB32 || before.isNull()
                         ? before
                         : before.convertToFormat(QImage::Format_RGB32);
    const QImage b = after.format() == QImage::Format_RGB32 || after.isNull()
                         ? after
                         : after.convertToFormat(QImage::Format_RGB32);
    const int aw = std::min(a.width(), w), ah = std::min(a.height(), h);
    const int bw = std::min(b.width(), w), bh = std::min(b.height(), h);
    const int cw = std::max(aw, bw), ch = std::max(ah, bh); // outside both: black in both

    std::vector<int> &changes = m_changes;
    changes.assign(static_cast<size_t>(cw) * static_cast<size_t>(std::max(ch, 0)), 0);
    m_histogram.assign(2 * kMaxChange + 1, 0);
    int shown = 0;
    for (int y = 0; y < ch; ++y) {
        const auto *ra = y < ah ? reinterpret_cast<const QRgb *>(a.constScanLine(y)) : nullptr;
        const auto *rb = y < bh ? reinterpret_cast<const QRgb *>(b.constScanLine(y)) : nullptr;
        int *out = changes.data() + static_cast<size_t>(y) * static_cast<size_t>(cw);
        for (int x = 0; x < cw; ++x) {
            const int sa = ra && x < aw ? channelSum(ra[x]) : 0;
            const int sb = rb && x < bw ? channelSum(rb[x]) : 0;
            if (sa == 0 && sb == 0) {
                out[x] = INT32_MIN; // black in both: no picture there
                continue;
            }
            out[x] = sb - sa;
            ++m_histogram[static_cast<size_t>(sb - sa + kMaxChange)];
            ++shown;
        }
    }
    int overall = 0;
    if (shown > 0) {
        int seen = 0;
        for (int d = 0; d <= 2 * kMaxChange; ++d) {
            seen += m_histogram[static_cast<size_t>(d)];
            if (2 * seen >= shown) {
                overall = d - kMaxChange;
                break;
            }
        }
    }

    const int limit = 3 * Threshold;
    m_movedWidth = w;
    m_moved.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    QImage shownDifference(w, h, QImage::Format_RGB32);
    shownDifference.fill(0xff000000);
    for (int y = 0; y < ch; ++y) {
        const int *in = changes.data() + static_cast<size_t>(y) * static_cast<size_t>(cw);
        std::uint8_t *moved = m_moved.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        auto *pixels = reinterpret_cast<QRgb *>(shownDifference.scanLine(y));
        for (int x = 0; x < cw; ++x) {
            if (in[x] == INT32_MIN)
                continue;
            const int left = std::abs(in[x] - overall);
            moved[x] = left > limit ? 1 : 0;
            const int grey = std::min(left, 255);
            pixels[x] = 0xff000000u | static_cast<QRgb>(grey << 16 | grey << 8 | grey);
        }
    }
    analysis.setPicture(shownDifference);
}

// A zone's cell is the step-sized rectangle whose top-left is at its index's place on the grid
// (where the region rectangles put it), so the cells of the sampled zones tile the frame.
void MotionAnalysis::robustZones(int width, int height, int stepX, int stepY)
{
    const int cols = std::min((width - 1) / stepX, m_gridSize);
    const int rows = std::min((height - 1) / stepY, m_gridSize);
    m_cellCounts.assign(static_cast<size_t>(cols) * static_cast<size_t>(rows), 0);
    if (!m_moved.empty() && m_movedWidth == width) {
        const int lastY = std::min(rows * stepY, height);
        const int lastX = std::min(cols * stepX, width);
        // A moved pixel inside the mask is never counted, by its own zone or by those around.
        for (int y = 0; y < lastY; ++y) {
            const std::uint8_t *moved = m_moved.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
            const std::uint8_t *masked = Mask.row(y);
            const int maskedUpTo = masked ? std::min(lastX, int{ZoneMask::Width}) : 0;
            int *counts = m_cellCounts.data() + (y / stepY);
            for (int x = 0; x < lastX; ++x)
                if (moved[x] && !(x < maskedUpTo && masked[x]))
                    ++counts[static_cast<size_t>(x / stepX) * static_cast<size_t>(rows)];
        }
    }
    // A zone is judged on its cell and half a cell around it (half of each side neighbour's moved
    // pixels, a quarter of each corner neighbour's, in fours): a small figure that fills part of
    // one cell is seen by the zones around it too, as the grid would see a larger one.
    const int needed = 4 * std::max(2, (stepX * stepY + RobustCellShare - 1) / RobustCellShare);
    auto count = [&](int c, int r) {
        if (c < 0 || r < 0 || c >= cols || r >= rows)
            return 0;
        return m_cellCounts[static_cast<size_t>(c) * static_cast<size_t>(rows) + static_cast<size_t>(r)];
    };
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
            ZoneCell &cell = zone(c, r);
            cell.visited = false;
            const int around = 4 * count(c, r) +
                               2 * (count(c - 1, r) + count(c + 1, r) + count(c, r - 1) + count(c, r + 1)) +
                               count(c - 1, r - 1) + count(c + 1, r - 1) + count(c - 1, r + 1) + count(c + 1, r + 1);
            cell.active = around >= needed;
        }
    }
}

void MotionAnalysis::ApplyMask(int stepX, int stepY)
{
    if (Mask.isEmpty() || stepX <= 0 || stepY <= 0)
        return;
    const ZoneGeometry grid{stepX, stepY, m_gridSize, m_gridSize};
    // Classic judges zone (c, r) on the one pixel at ((c + 1) * stepX, (r + 1) * stepY).
    const bool bySample = m_mode == AnalysisMode::Classic;
    for (int c = 0; c < m_gridSize; ++c)
        for (int r = 0; r < m_gridSize; ++r) {
            ZoneCell &cell = zone(c, r);
            if (cell.active && (Mask.masksZone(grid, c, r) ||
                                (bySample && Mask.isMasked((c + 1) * stepX, (r + 1) * stepY))))
                cell.active = false;
        }
}

void MotionAnalysis::FindTarget()
{
    std::int16_t bestSize = 0;
    std::int16_t bestIndex = 0;
    RegionCount = 0;
    for (std::int16_t c = 0; c < m_gridResolution; ++c) {
        for (std::int16_t r = 0; r < m_gridResolution; ++r) {
            const ZoneCell &cell = zone(c, r);
            if (!cell.active || cell.visited)
                continue;
            RegionSize = 0;
            std::int16_t minCol = c, maxCol = c, minRow = r, maxRow = r;
            FillRegion(c, r, 0, minCol, maxCol, minRow, maxRow);
            if (RegionSize > 5 && RegionCount < MaxRegions) {
                if (RegionSize > bestSize) {
                    bestSize = RegionSize;
                    bestIndex = RegionCount;
                }
                Regions[static_cast<size_t>(RegionCount)] = {minCol, minRow, maxCol, maxRow};
                ++RegionCount;
            }
        }
    }
    if (RegionCount > 0) {
        const MovementRegion &best = Regions[static_cast<size_t>(bestIndex)];
        TargetCol = int16(best.MinCol + (best.MaxCol - best.MinCol) / 2.0);
        TargetRow = int16(best.MinRow + (best.MaxRow - best.MinRow) / 2.0);
    }
}

void MotionAnalysis::FillRegion(std::int16_t col, std::int16_t row, std::int16_t depth, std::int16_t &minCol,
                                std::int16_t &maxCol, std::int16_t &minRow, std::int16_t &maxRow)
{
    ZoneCell &cell = zone(col, row);
    if (!cell.active || cell.visited)
        return;
    cell.visited = true;
    RegionSize = add16(RegionSize, 1);
    minCol = std::min(minCol, col);
    maxCol = std::max(maxCol, col);
    minRow = std::min(minRow, row);
    maxRow = std::max(maxRow, row);
    if (depth >= MaxDepth)
        return; // the cell counts, but nothing is explored from it

    static constexpr int neighbours[8][2] = {{0, -1}, {1, -1}, {1, 0},   {1, 1},
                                             {0, 1},  {-1, 0}, {-1, -1}, {-1, 1}};
    const std::int16_t next = static_cast<std::int16_t>(depth + 1);
    for (const auto &n : neighbours) {
        const int c = col + n[0];
        const int r = row + n[1];
        if (c >= 0 && r >= 0 && c < m_gridResolution && r < m_gridResolution)
            FillRegion(static_cast<std::int16_t>(c), static_cast<std::int16_t>(r), next, minCol, maxCol,
                       minRow, maxRow);
    }
}

void MotionAnalysis::DrawZones(const ViewImage &current, ViewImage &zones)
{
    zones.Cls();
    const int wc = current.width();
    const int hc = current.height();
    const double res = m_gridResolution;
    const std::int16_t stepX = int16(wc / res);
    const std::int16_t stepY = int16(hc / res);
    if (ShowGrid && stepX > 0 && stepY > 0) {
        const std::int16_t lastX = int16(wc - 1);
        for (int x = stepX; x <= lastX; x += stepX)
            zones.Line(x, 0, x, zones.height(), RGB(255, 0, 0));
        const std::int16_t lastY = int16(hc - 1);
        for (int y = stepY; y <= lastY; y += stepY)
            zones.Line(0, y, zones.width(), y, RGB(255, 255, 255));
    }
    for (int k = 0; k < RegionCount; ++k) {
        const MovementRegion &region = Regions[static_cast<size_t>(k)];
        zones.Box(int32(region.MinCol / res * wc), int32(region.MinRow / res * hc),
                  int32(region.MaxCol / res * wc), int32(region.MaxRow / res * hc), RGB(0, 255, 0));
        Triggered = true;
    }
}

void MotionAnalysis::DrawTarget(ViewImage &view, std::int16_t x, std::int16_t y, std::int16_t radius,
                                Colour colour)
{
    const double reach = 1.5 * radius;
    view.Circle(x, y, radius, colour);
    view.Line(x, y + reach, x, y - reach, colour);
    view.Line(x + reach, y, x - reach, y, colour);
}

void MotionAnalysis::ShowDetail(const ViewImage &current, ViewImage &detail, std::int32_t col,
                                std::int32_t row)
{
    detail.Cls();
    const double res = m_gridResolution;
    const std::int16_t dx = int16(res / 4);
    const std::int16_t dy = int16(res / 4);

    std::int32_t left = col - dx + 1;
    if (left < 0)
        left = 0;
    std::int32_t right = col + dx + 1;
    if (right > m_gridResolution - 1)
        right = m_gridResolution - 1;
    std::int32_t top = row - dy;
    if (top < 0) {
        // The stored row moves down so that the window starts at the top; seen from the next tick.
        TargetRow = add16(TargetRow, int16(-top));
        top = 0;
    }
    std::int32_t bottom = row + dy;
    if (bottom > m_gridResolution - 1)
        bottom = m_gridResolution - 1;

    const int wc = current.width();
    const int hc = current.height();
    const std::int32_t x = int32(left / res * wc);
    const std::int32_t y = int32(top / res * hc);
    const std::int32_t width = int32((right - left) / res * wc);
    const std::int32_t height = int32((bottom - top) / res * hc);
    // A target left outside the grid by a lower resolution gives an empty or negative window:
    // nothing is copied and the detail view stays black until the next region.
    detail.BitBlt(0, 0, width, height, current, x, y, ViewImage::RasterOp::SrcCopy);
}

QString MotionAnalysis::stampText(const QDateTime &when)
{
    return when.toString(QStringLiteral("MM-dd-yyyy HH:mm:ss"));
}

void MotionAnalysis::ShowIntruder(const ViewImage &current, ViewImage &intruder)
{
    intruder.setSize(current.width(), current.height());
    intruder.Cls();
    intruder.setBackColor(RGB(0, 0, 0));
    intruder.setForeColor(RGB(255, 255, 255));
    intruder.BitBlt(0, 0, current.width(), current.height(), current, 0, 0, ViewImage::RasterOp::SrcCopy);
    intruder.Print(10, 20, stampText(m_stampClock ? m_stampClock() : QDateTime::currentDateTime()));
}

bool MotionAnalysis::tick()
{
    DiffFrames(PictImageActuelle, PictImagePrecedente, PictImageAnalyse);
    const TargetZone target = ScanZones(PictImageAnalyse, PictImageActuelle, PictImageZones);
    ShowDetail(PictImageActuelle, picFovea, target.col, target.row);
    if (Triggered)
        ShowIntruder(PictImageActuelle, ImageIntrus);
    return Triggered;
}

} // namespace torv
