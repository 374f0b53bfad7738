#pragma once

// ZoneMask: the parts of the picture that the analysis ignores (a tree in the wind, a
// television), kept in the frame's own pixels, the 320 x 240 capture area at the top-left of the
// views, so that it stays where it was when the grid's resolution changes.
//
// A zone is masked when the majority of its cell is: the cell of zone (col, row) is the
// rectangle between the grid lines around it, (col * stepX, row * stepY) to ((col + 1) * stepX,
// (row + 1) * stepY), cut to the frame; more than half of its pixels masked masks the zone. A
// cell wholly outside the frame is never masked. A masked zone is never active. Besides, the
// analysis never counts what moves inside the mask (see MotionAnalysis::Mask).
//
// Two file forms, both read by fromFile():
//   - text: one rectangle of frame pixels a line, "x y width height"; blank lines and lines
//     starting with '#' are ignored; rectangles are cut to the frame;
//   - picture (PNG, or any format Qt reads): placed as a frame of its size is placed (see
//     frame_fit.h): a larger picture is scaled with its aspect kept and centred between bands,
//     so that a picture the size of the camera's frame lands exactly on it; a picture of 320 x
//     240 or less lies at the top-left at its own size. Dark pixels (grey level below 128, or
//     opaque below half transparency) are masked, light ones and the bands watched.
// The one-line form of the settings files is the same rectangles as "x,y,w,h;x,y,w,h".

#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace torv {

// The zone grid of a view as the analysis samples it: the steps between grid lines and the
// number of zones sampled each way.
struct ZoneGeometry {
    int stepX = 0;
    int stepY = 0;
    int cols = 0;
    int rows = 0;
    // For a view of that size at that resolution (zones per side), with the analysis's rounding.
    static ZoneGeometry of(int viewWidth, int viewHeight, int resolution);
    // The cell of a zone in view pixels (not cut to the frame).
    QRect cell(int col, int row) const { return QRect(col * stepX, row * stepY, stepX, stepY); }
    // The zone under a point of the view; -1 each way outside the sampled grid.
    bool zoneAt(QPoint p, int &col, int &row) const;
};

// Why a mask file does not read: its kind, the line of the text form, and the picture reader's
// own words.
struct MaskReadError {
    enum class Kind { None, Unreadable, Picture, NotFourNumbers, EmptySide };
    Kind kind = Kind::None;
    int line = 0;
    std::string detail;
};

class ZoneMask {
  public:
    static constexpr int Width = 320;
    static constexpr int Height = 240;

    bool isEmpty() const { return m_count == 0; }
    // Masked pixels, 0 to 320 * 240.
    int maskedPixels() const { return m_count; }
    bool isMasked(int x, int y) const;
    // The row y of the mask, Width values (1: masked); null for an empty mask or a row outside.
    const std::uint8_t *row(int y) const
    {
        return m_bits.empty() || y < 0 || y >= Height ? nullptr : m_bits.data() + static_cast<size_t>(y) * Width;
    }
    // Masks (or clears) the rectangle, cut to the frame.
    void set(const QRect &rect, bool masked);
    void clear();

    // Whether the zone whose cell this is counts as masked (the majority of its cell).
    bool masksCell(const QRect &cell) const;
    // The zone (col, row) of that grid.
    bool masksZone(const ZoneGeometry &grid, int col, int row) const
    {
        return masksCell(grid.cell(col, row));
    }

    // The masked pixels as rectangles: each row's runs, merged down while the next rows have the
    // same run.
    std::vector<QRect> rectangles() const;

    // The one-line form "x,y,w,h;..." (empty for an empty mask) and back. A text that does not
    // read gives false and leaves the mask as it was.
    std::string toLine() const;
    bool fromLine(const std::string &line);
    // The one-line form in an INI section, where a value holds 1023 characters at most: "key=",
    // then "key_2=", "key_3=" ... for what does not fit, each line ending between rectangles.
    static std::string iniLines(const std::string &key, const std::string &line);
    static std::string readIniLines(const std::string &text, const std::string &section,
                                    const std::string &key);

    // The text file form (with a comment line saying what it is).
    std::string toText() const;
    bool fromText(const std::string &text, MaskReadError &error);
    // A picture: black where masked, white elsewhere.
    QImage toImage() const;
    void fromImage(const QImage &picture);
    // Reads a text or picture file (the picture when its start is a picture's signature, else
    // text); false with the reason.
    bool fromFile(const std::string &path, MaskReadError &error);

    bool operator==(const ZoneMask &other) const { return m_bits == other.m_bits; }

  private:
    void ensure();
    void buildSums() const;

    std::vector<std::uint8_t> m_bits; // Width * Height when not empty; 1 = masked
    int m_count = 0;
    // Summed areas for the cell test, made again after a change.
    mutable std::vector<std::int32_t> m_sums;
    mutable bool m_sumsValid = false;
};

} // namespace torv
