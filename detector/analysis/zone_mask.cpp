/*
 * Implements the zone grid's arithmetic and the frame-pixel mask: one byte per pixel of the 320 x
 * 240 frame, with no storage at all while nothing is masked, and a masked-pixel count that every
 * change keeps in step. The majority test on a zone's cell uses a summed-area table that is built
 * when first needed after a change. For writing, rectangles() turns the bytes into rectangles,
 * which feed the one-line, INI and text forms. For reading, the readers build a fresh mask and
 * assign it only once everything has read, and fromFile() picks the picture or text reader by the
 * file's first bytes.
 */
#include "detector/analysis/zone_mask.h"

#include "common/ini.h"
#include "common/numbers.h"
#include "detector/analysis/frame_fit.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <sstream>

namespace torv {

ZoneGeometry ZoneGeometry::of(int viewWidth, int viewHeight, int resolution)
{
    // As ScanZones: the steps rounded as the analysis rounds them, samples from one step to the
    // last pixel, never more zones than the grid holds.
    ZoneGeometry g;
    // Without a resolution the geometry stays all zero, so zoneAt() answers false for every point.
    if (resolution <= 0)
        return g;
    g.stepX = int16(static_cast<double>(viewWidth) / resolution);
    g.stepY = int16(static_cast<double>(viewHeight) / resolution);
    // A view narrower or lower than the resolution gives a step of 0; returning here keeps cols
    // and rows at 0 and avoids dividing by zero below.
    if (g.stepX <= 0 || g.stepY <= 0)
        return g;
    // These are the grid lines that fit before the last pixel, capped at resolution + 2; with
    // stepX 32 and width 325, 324 / 32 = 10 columns.
    g.cols = std::min((viewWidth - 1) / g.stepX, resolution + 2);
    g.rows = std::min((viewHeight - 1) / g.stepY, resolution + 2);
    return g;
}

bool ZoneGeometry::zoneAt(QPoint p, int &col, int &row) const
{
    // Set first, so a caller sees -1 after every false return.
    col = row = -1;
    // Negative coordinates are refused before dividing: integer division truncates toward zero, so
    // -5 / 32 would give column 0.
    if (stepX <= 0 || stepY <= 0 || p.x() < 0 || p.y() < 0)
        return false;
    const int c = p.x() / stepX;
    const int r = p.y() / stepY;
    // This refuses points in the strip beyond the sampled zones at the right or bottom.
    if (c >= cols || r >= rows)
        return false;
    col = c;
    row = r;
    return true;
}

bool ZoneMask::isMasked(int x, int y) const
{
    // Empty storage means nothing is masked, so every pixel reads as watched.
    if (m_bits.empty() || x < 0 || y < 0 || x >= Width || y >= Height)
        return false;
    return m_bits[static_cast<size_t>(y * Width + x)] != 0;
}

void ZoneMask::ensure()
{
    if (m_bits.empty())
        m_bits.assign(static_cast<size_t>(Width * Height), 0);
}

void ZoneMask::set(const QRect &rect, bool masked)
{
    const QRect r = rect.intersected(QRect(0, 0, Width, Height));
    // Clearing pixels on a mask with no storage changes nothing, so it returns without allocating
    // the 76800 bytes.
    if (r.isEmpty() || (!masked && m_bits.empty()))
        return;
    ensure();
    const std::uint8_t v = masked ? 1 : 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            std::uint8_t &bit = m_bits[static_cast<size_t>(y * Width + x)];
            // This adds +1 when an unmasked pixel is masked, -1 when a masked one is cleared, and
            // 0 otherwise, so overlapping or repeated rectangles are never counted twice.
            m_count += v - bit;
            bit = v;
        }
    if (m_count == 0)
        m_bits.clear(); // an empty mask is no mask: equal to one never set
    // Any change makes the summed areas stale; masksCell() rebuilds them on its next call.
    m_sumsValid = false;
}

void ZoneMask::clear()
{
    m_bits.clear();
    m_count = 0;
    m_sumsValid = false;
}

void ZoneMask::buildSums() const
{
    // sums[(y) * (Width + 1) + x]: masked pixels above and left of (x, y).
    const int w1 = Width + 1;
    // The table has one extra row and column of zeros, so a query at the frame's top or left edge
    // needs no special case.
    m_sums.assign(static_cast<size_t>(w1 * (Height + 1)), 0);
    for (int y = 0; y < Height; ++y) {
        std::int32_t row = 0;
        for (int x = 0; x < Width; ++x) {
            row += m_bits[static_cast<size_t>(y * Width + x)];
            // Each entry is the entry above plus this row's running sum. If only pixel (0,0) is
            // masked, every entry with x >= 1 and y >= 1 holds 1.
            m_sums[static_cast<size_t>((y + 1) * w1 + x + 1)] =
                m_sums[static_cast<size_t>(y * w1 + x + 1)] + row;
        }
    }
    m_sumsValid = true;
}

bool ZoneMask::masksCell(const QRect &cell) const
{
    // This check also keeps buildSums() from reading m_bits while it is empty.
    if (m_count == 0)
        return false;
    // A cell that runs past the frame is judged on its inside part only; a cell wholly outside
    // gives an empty rectangle.
    const QRect r = cell.intersected(QRect(0, 0, Width, Height));
    if (r.isEmpty())
        return false;
    if (!m_sumsValid)
        buildSums();
    const int w1 = Width + 1;
    auto at = [&](int x, int y) { return m_sums[static_cast<size_t>(y * w1 + x)]; };
    // Inclusion-exclusion of four corners gives the masked pixels inside r in constant time.
    const std::int64_t masked = at(r.right() + 1, r.bottom() + 1) - at(r.left(), r.bottom() + 1) -
                                at(r.right() + 1, r.top()) + at(r.left(), r.top());
    const std::int64_t area = static_cast<std::int64_t>(r.width()) * r.height();
    // Strictly more than half is required: a 32 x 24 cell (768 pixels) needs 385 masked pixels,
    // and 384 does not mask it.
    return 2 * masked > area;
}

std::vector<QRect> ZoneMask::rectangles() const
{
    std::vector<QRect> done;
    if (m_count == 0)
        return done;
    std::vector<QRect> open; // rectangles that reach the previous row
    for (int y = 0; y < Height; ++y) {
        std::vector<QRect> next;
        for (int x = 0; x < Width;) {
            if (!m_bits[static_cast<size_t>(y * Width + x)]) {
                ++x;
                continue;
            }
            int end = x;
            // The run is [x, end): the maximal stretch of masked pixels starting at x.
            while (end < Width && m_bits[static_cast<size_t>(y * Width + end)])
                ++end;
            // A run continues an open rectangle only when its left and right edges are exactly the
            // same; anything else starts a new one-row rectangle.
            const auto same = std::find_if(open.begin(), open.end(), [&](const QRect &r) {
                return r.left() == x && r.right() == end - 1;
            });
            if (same != open.end()) {
                QRect grown = *same;
                grown.setBottom(y);
                next.push_back(grown);
                open.erase(same);
            } else {
                next.emplace_back(x, y, end - x, 1);
            }
            x = end;
        }
        done.insert(done.end(), open.begin(), open.end());
        open = std::move(next);
    }
    done.insert(done.end(), open.begin(), open.end());
    // Sorting by top, then left, fixes the order of the written forms. With row 0 and row 1 masked
    // at x 2..4 and row 2 at x 2..3, the result is (2,0,3,2) and then (2,2,2,1).
    std::sort(done.begin(), done.end(), [](const QRect &a, const QRect &b) {
        return std::pair(a.top(), a.left()) < std::pair(b.top(), b.left());
    });
    return done;
}

namespace {

// Whole numbers separated by any of the separators; false on anything else.
bool readNumbers(const std::string &text, const char *separators, std::vector<int> &out)
{
    out.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        // Separators may repeat, so "1,,2" reads as two numbers.
        if (std::strchr(separators, text[i])) {
            ++i;
            continue;
        }
        int v = 0;
        // from_chars takes an optional '-' but no '+'; it fails on any other character and on
        // values that do not fit in an int.
        const auto [p, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v);
        if (ec != std::errc())
            return false;
        out.push_back(v);
        // Reading resumes right after the number, so "12x" reads 12 and then fails on 'x'.
        i = static_cast<std::size_t>(p - text.data());
    }
    return true;
}

bool addRectangle(ZoneMask &mask, const std::vector<int> &n, MaskReadError &error)
{
    if (n.size() != 4) {
        error.kind = MaskReadError::Kind::NotFourNumbers;
        return false;
    }
    // A rectangle with no area is reported instead of being dropped silently; negative x or y is
    // allowed, because set() cuts the rectangle to the frame.
    if (n[2] <= 0 || n[3] <= 0) {
        error.kind = MaskReadError::Kind::EmptySide;
        return false;
    }
    mask.set(QRect(n[0], n[1], n[2], n[3]), true);
    return true;
}

} // namespace

std::string ZoneMask::toLine() const
{
    std::string line;
    for (const QRect &r : rectangles()) {
        if (!line.empty())
            line += ';';
        // The separator is written before every rectangle but the first, so an empty mask gives an
        // empty string.
        line += std::to_string(r.x()) + ',' + std::to_string(r.y()) + ',' + std::to_string(r.width()) + ',' +
                std::to_string(r.height());
    }
    return line;
}

bool ZoneMask::fromLine(const std::string &line)
{
    ZoneMask read;
    MaskReadError error;
    std::stringstream in(line);
    std::string item;
    std::vector<int> n;
    while (std::getline(in, item, ';')) {
        // Blank items, such as those left by ";;" or a trailing ';', are skipped.
        if (item.find_first_not_of(" \t") == std::string::npos)
            continue;
        // The reason for a failure is dropped here; only the bool reaches the caller.
        if (!readNumbers(item, ", \t", n) || !addRectangle(read, n, error))
            return false;
    }
    *this = read;
    return true;
}

std::string ZoneMask::iniLines(const std::string &key, const std::string &line)
{
    constexpr std::size_t kRoom = 1000;
    std::string out;
    std::size_t from = 0;
    int part = 1;
    do {
        std::size_t to = line.size();
        // A part is at most 1000 characters, below the 1023 that an INI value holds.
        if (to - from > kRoom) {
            // The part ends at the last ';' within reach, so it ends between rectangles; with no
            // ';' in reach it is cut at exactly 1000 characters.
            to = line.rfind(';', from + kRoom);
            if (to == std::string::npos || to <= from)
                to = from + kRoom;
        }
        out +=
            key + (part == 1 ? "" : "_" + std::to_string(part)) + "=" + line.substr(from, to - from) + "\n";
        // The ';' at the cut is dropped, and readIniLines() puts it back. An empty line still
        // writes a single "key=".
        from = to < line.size() && line[to] == ';' ? to + 1 : to;
        ++part;
    } while (from < line.size());
    return out;
}

std::string ZoneMask::readIniLines(const std::string &text, const std::string &section,
                                   const std::string &key)
{
    std::string line = iniValueInText(text, section, key);
    // The chain of key_2, key_3 ... ends at the first empty value; an empty first value reads
    // nothing more.
    for (int part = 2; !line.empty(); ++part) {
        const std::string more = iniValueInText(text, section, key + "_" + std::to_string(part));
        if (more.empty())
            break;
        line += ";" + more;
    }
    return line;
}

std::string ZoneMask::toText() const
{
    // The heading starts with '#', so fromText() skips it when the file is read back.
    std::string text = "# Torv Detect mask: rectangles of the 320x240 frame to ignore, one a line: x y width "
                       "height\n";
    for (const QRect &r : rectangles())
        text += std::to_string(r.x()) + ' ' + std::to_string(r.y()) + ' ' + std::to_string(r.width()) + ' ' +
                std::to_string(r.height()) + '\n';
    return text;
}

bool ZoneMask::fromText(const std::string &text, MaskReadError &error)
{
    ZoneMask read;
    std::stringstream in(text);
    std::string line;
    std::vector<int> n;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // '\r' is treated as blank so that files with CRLF line ends read.
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        // The error is reset for each line, so a failure reports only what went wrong on that
        // line.
        error = {};
        if (!readNumbers(line, " \t\r", n) || !addRectangle(read, n, error)) {
            // A failure in readNumbers() leaves the kind at None, and it is reported as
            // NotFourNumbers.
            if (error.kind == MaskReadError::Kind::None)
                error.kind = MaskReadError::Kind::NotFourNumbers;
            // The line number counts from 1 and includes blank and comment lines, so it matches
            // the line in the file.
            error.line = number;
            return false;
        }
    }
    *this = read;
    return true;
}

QImage ZoneMask::toImage() const
{
    QImage picture(Width, Height, QImage::Format_Grayscale8);
    picture.fill(255);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            if (isMasked(x, y))
                picture.setPixel(x, y, 0);
    return picture;
}

void ZoneMask::fromImage(const QImage &picture)
{
    ZoneMask read;
    if (!picture.isNull()) {
        const QRect where = fittedRect(picture.size());
        const QImage scaled =
            where.size() == picture.size()
                ? picture
                : picture.scaled(where.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        // ARGB32 gives every source format the same QRgb scan lines, alpha included.
        const QImage frame = scaled.convertToFormat(QImage::Format_ARGB32);
        read.ensure();
        // The loop is limited to the part of the placed picture that lies inside the frame.
        const int rows = std::min(frame.height(), Height - where.y());
        const int cols = std::min(frame.width(), Width - where.x());
        for (int y = 0; y < rows; ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(frame.constScanLine(y));
            for (int x = 0; x < cols; ++x) {
                const QRgb p = line[x];
                // Both conditions are needed: a black pixel that is more than half transparent
                // stays watched.
                const bool masked = qAlpha(p) >= 128 && qGray(p) < 128;
                read.m_bits[static_cast<size_t>((where.y() + y) * Width + where.x() + x)] = masked ? 1 : 0;
                read.m_count += masked ? 1 : 0;
            }
        }
        // With nothing masked the storage is dropped, so the result equals a mask that was never
        // set; a null picture also ends in an empty mask.
        if (read.m_count == 0)
            read.m_bits.clear();
    }
    *this = read;
}

bool ZoneMask::fromFile(const std::string &path, MaskReadError &error)
{
    error = {};
    std::string bytes;
    if (!readFileBytes(path, bytes)) {
        error.kind = MaskReadError::Kind::Unreadable;
        return false;
    }
    // The bytes are put in a buffer so that QImageReader can look at their signature in memory.
    const QByteArray data = QByteArray::fromStdString(bytes);
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) {
        error.kind = MaskReadError::Kind::Unreadable;
        return false;
    }
    // A picture is known by its signature; anything else must be the text form.
    if (!QImageReader::imageFormat(&buffer).isEmpty()) {
        QImageReader reader(&buffer);
        const QImage picture = reader.read();
        if (picture.isNull()) {
            error.kind = MaskReadError::Kind::Picture;
            error.detail = reader.errorString().toStdString();
            return false;
        }
        fromImage(picture);
        return true;
    }
    // Whatever is not a known picture is read as text, and fromText() fills in the error.
    return fromText(bytes, error);
}

} // namespace torv
