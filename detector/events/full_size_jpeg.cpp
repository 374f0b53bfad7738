#include "detector/events/full_size_jpeg.h"

#include "detector/analysis/motion_analysis.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QRectF>

#include <cstdio> // before jpeglib.h, which uses FILE

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace torv {

namespace {

// The capture area's stamp is drawn at (10, 20) of 320 pixels: the same place and size on a
// frame of any width.
double stampScale(int frameWidth)
{
    return std::max(1.0, frameWidth / 320.0);
}

QFont stampFont(QFont font, int frameWidth)
{
    font.setPointSizeF(font.pointSizeF() * stampScale(frameWidth));
    return font;
}

QPointF stampOrigin(const QFont &font, int frameWidth)
{
    const double scale = stampScale(frameWidth);
    return {10 * scale, 20 * scale + QFontMetricsF(font).ascent()};
}

// Draws the stamp of a frame of this width where it goes on the frame.
void drawStamp(QPainter &painter, int frameWidth, const QDateTime &when)
{
    const QFont font = stampFont(painter.font(), frameWidth);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(stampOrigin(font, frameWidth), MotionAnalysis::stampText(when));
}

// --- From the frame's matrix and range to the JPEG's (BT.601, full range).

constexpr double kJpegKr = 0.299;
constexpr double kJpegKb = 0.114;
constexpr int kFraction = 12; // bits of fraction of the conversion's fixed point

// out = M * (luma, blue difference, red difference), each normalised (luma 0..1, differences
// -0.5..0.5): the frame's matrix undone to R'G'B', then the JPEG's applied.
std::array<std::array<double, 3>, 3> toJpegMatrix(double kr, double kb)
{
    std::array<std::array<double, 3>, 3> m{};
    for (int j = 0; j < 3; ++j) {
        const double y = j == 0 ? 1 : 0, pb = j == 1 ? 1 : 0, pr = j == 2 ? 1 : 0;
        const double r = y + 2 * (1 - kr) * pr;
        const double b = y + 2 * (1 - kb) * pb;
        const double g = (y - kr * r - kb * b) / (1 - kr - kb);
        const double y2 = kJpegKr * r + (1 - kJpegKr - kJpegKb) * g + kJpegKb * b;
        m[0][j] = y2;
        m[1][j] = (b - y2) / (2 * (1 - kJpegKb));
        m[2][j] = (r - y2) / (2 * (1 - kJpegKr));
    }
    return m;
}

// The conversion in fixed point: each JPEG component from the frame's chroma differences
// (value - 128), kFraction bits of fraction; the luma's own line in 7 bits (16 bits are enough for
// its product: 8 lanes at a time).
struct Conversion {
    explicit Conversion(const YuvPlanes &f)
    {
        const auto m = toJpegMatrix(f.kr, f.kb);
        const double chroma = 255.0 / (f.fullRange ? 255.0 : 224.0);
        for (int out = 0; out < 3; ++out)
            for (int in = 1; in < 3; ++in)
                c[out][in - 1] = static_cast<std::int32_t>(std::lround(m[out][in] * chroma * (1 << kFraction)));
        const double scale = m[0][0] * (f.fullRange ? 1.0 : 255.0 / 219.0);
        lumaScale = static_cast<std::uint16_t>(std::lround(scale * 128));
        lumaOffset = static_cast<std::int32_t>(std::lround((f.fullRange ? 0 : -16 * scale) * 128));
    }
    std::int32_t c[3][2]{};
    std::uint16_t lumaScale = 128;
    std::int32_t lumaOffset = 0;
};

// A plane of the JPEG, padded to whole blocks of the encoder (the edge repeated).
struct Plane {
    int width = 0, height = 0; // padded
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint8_t *row(int y) { return bytes.get() + static_cast<std::size_t>(y) * width; }
    void resize(int w, int h)
    {
        width = w;
        height = h;
        bytes.reset(new std::uint8_t[static_cast<std::size_t>(w) * h]); // every byte is written
    }
    // The edge of the used part (w x h) repeated to the padded size.
    void pad(int w, int h)
    {
        for (int y = 0; y < h; ++y)
            std::fill(row(y) + w, row(y) + width, row(y)[w - 1]);
        for (int y = h; y < height; ++y)
            std::memcpy(row(y), row(h - 1), static_cast<std::size_t>(width));
    }
};

struct JpegPlanes {
    Plane y, cb, cr;
    int width = 0, height = 0, cWidth = 0, cHeight = 0; // used
};

// The per-pixel loops are vectorised, for AVX2 too where the processor has it (chosen when the
// program starts): baseline x86-64 lacks the 32-bit multiply and clamp that they use.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TORV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TORV_VECTOR_CLONES
#endif

// One row of chroma: both JPEG chroma samples and each sample's part of the luma (in 7 bits of
// fraction, the luma's offset in).
TORV_VECTOR_CLONES void convertChromaRow(const Conversion &k, const unsigned char *__restrict cbIn, const unsigned char *__restrict crIn,
                      int step, int width, std::int32_t *__restrict db, std::int32_t *__restrict dr,
                      std::uint8_t *__restrict cbOut, std::uint8_t *__restrict crOut, std::int32_t *__restrict lumaPart)
{
    for (int x = 0; x < width; ++x) {
        db[x] = cbIn[x * step] - 128;
        dr[x] = crIn[x * step] - 128;
    }
    constexpr std::int32_t half = 1 << (kFraction - 1);
    const std::int32_t bb = k.c[1][0], br = k.c[1][1], rb = k.c[2][0], rr = k.c[2][1];
    const std::int32_t yb = k.c[0][0], yr = k.c[0][1], offset = k.lumaOffset;
    for (int x = 0; x < width; ++x) {
        const int b = ((bb * db[x] + br * dr[x] + half) >> kFraction) + 128;
        const int r = ((rb * db[x] + rr * dr[x] + half) >> kFraction) + 128;
        cbOut[x] = static_cast<std::uint8_t>(b < 0 ? 0 : b > 255 ? 255 : b);
        crOut[x] = static_cast<std::uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
        const std::int32_t luma = ((yb * db[x] + yr * dr[x]) >> (kFraction - 7)) + offset;
        lumaPart[2 * x] = luma;
        lumaPart[2 * x + 1] = luma;
    }
}

// One row of luma: its own line plus the part of the chroma (per pixel), both in 7 bits of
// fraction, rounded once.
TORV_VECTOR_CLONES void convertLumaRow(const unsigned char *__restrict in, const std::int32_t *__restrict chromaPart,
                    std::uint16_t scale, int width, std::uint8_t *__restrict out)
{
    for (int x = 0; x < width; ++x) {
        const int v = (static_cast<std::uint16_t>(in[x] * scale) + chromaPart[x] + 64) >> 7;
        out[x] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

JpegPlanes convertPlanes(const YuvPlanes &f)
{
    JpegPlanes p;
    p.width = f.width;
    p.height = f.height;
    p.cWidth = (f.width + 1) / 2;
    p.cHeight = (f.height + 1) / 2;
    // 4:2:0 is encoded in units of 16 x 16 luma pixels.
    const int paddedW = (f.width + 15) / 16 * 16, paddedH = (f.height + 15) / 16 * 16;
    p.y.resize(paddedW, paddedH);
    p.cb.resize(paddedW / 2, paddedH / 2);
    p.cr.resize(paddedW / 2, paddedH / 2);
    const bool same = f.fullRange && f.kr == kJpegKr && f.kb == kJpegKb;
    const Conversion k(f);
    const auto cWidth = static_cast<std::size_t>(p.cWidth);
    std::vector<std::int32_t> db(cWidth), dr(cWidth), lumaPart(cWidth * 2);
    for (int cy = 0; cy < p.cHeight; ++cy) {
        const unsigned char *cbRow = f.cb + static_cast<std::ptrdiff_t>(cy) * f.cStride;
        const unsigned char *crRow = f.cr + static_cast<std::ptrdiff_t>(cy) * f.cStride;
        const int rows = std::min(cy * 2 + 2, f.height) - cy * 2; // of luma
        if (same) {
            for (int x = 0; x < p.cWidth; ++x) {
                p.cb.row(cy)[x] = cbRow[x * f.cStep];
                p.cr.row(cy)[x] = crRow[x * f.cStep];
            }
            for (int y = cy * 2; y < cy * 2 + rows; ++y)
                std::memcpy(p.y.row(y), f.y + static_cast<std::ptrdiff_t>(y) * f.yStride,
                            static_cast<std::size_t>(f.width));
            continue;
        }
        convertChromaRow(k, cbRow, crRow, f.cStep, p.cWidth, db.data(), dr.data(), p.cb.row(cy), p.cr.row(cy),
                         lumaPart.data());
        for (int y = cy * 2; y < cy * 2 + rows; ++y)
            convertLumaRow(f.y + static_cast<std::ptrdiff_t>(y) * f.yStride, lumaPart.data(), k.lumaScale, f.width,
                           p.y.row(y));
    }
    return p;
}

// The overlay (premultiplied) drawn over the planes: each pixel's colour plus what its alpha
// leaves of the frame's, in YCbCr (which is linear in RGB, so the same as drawing in RGB); the
// chroma of each 2 x 2 block from the mean of its four pixels.
void blend(JpegPlanes &p, const QImage &overlay, QPoint at)
{
    if (overlay.isNull())
        return;
    const QImage o = overlay.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRect area = QRect(at, o.size()).intersected(QRect(0, 0, p.width, p.height));
    if (area.isEmpty())
        return;
    constexpr double kg = 1 - kJpegKr - kJpegKb;
    constexpr double toCb = 1 / (2 * (1 - kJpegKb)), toCr = 1 / (2 * (1 - kJpegKr));
    auto source = [&](int x, int y) { return reinterpret_cast<const QRgb *>(o.constScanLine(y - at.y()))[x - at.x()]; };
    auto lumaOf = [](QRgb s) { return kJpegKr * qRed(s) + kg * qGreen(s) + kJpegKb * qBlue(s); };
    for (int y = area.top(); y <= area.bottom(); ++y) {
        std::uint8_t *row = p.y.row(y);
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb s = source(x, y);
            const int a = qAlpha(s);
            if (a == 0)
                continue;
            row[x] = static_cast<std::uint8_t>(std::clamp(std::lround(lumaOf(s) + row[x] * (255 - a) * (1 / 255.0)), 0L, 255L));
        }
    }
    for (int cy = area.top() / 2; cy <= area.bottom() / 2; ++cy) {
        for (int cx = area.left() / 2; cx <= area.right() / 2; ++cx) {
            double alpha = 0, blue = 0, red = 0;
            for (int y = cy * 2; y < cy * 2 + 2; ++y)
                for (int x = cx * 2; x < cx * 2 + 2; ++x) {
                    if (!area.contains(x, y))
                        continue;
                    const QRgb s = source(x, y);
                    const double luma = lumaOf(s);
                    alpha += qAlpha(s);
                    blue += (qBlue(s) - luma) * toCb;
                    red += (qRed(s) - luma) * toCr;
                }
            if (alpha == 0)
                continue;
            // The mean of the four.
            std::uint8_t &cb = p.cb.row(cy)[cx];
            std::uint8_t &cr = p.cr.row(cy)[cx];
            const double keep = 1 - alpha * (0.25 / 255.0);
            cb = static_cast<std::uint8_t>(std::clamp(std::lround(128 + blue * 0.25 + (cb - 128) * keep), 0L, 255L));
            cr = static_cast<std::uint8_t>(std::clamp(std::lround(128 + red * 0.25 + (cr - 128) * keep), 0L, 255L));
        }
    }
}

// --- libjpeg: its errors end the encoding (a jump back here), never the program.

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFailed(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegErrors *>(cinfo->err)->jump, 1);
}

void jpegQuiet(j_common_ptr) {}

// Only plain data lives here: the jump back skips no destructor.
bool compress(JpegPlanes &p, int quality, unsigned char **out, unsigned long *size)
{
    jpeg_compress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    JpegErrors errors;
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = &jpegFailed;
    errors.manager.output_message = &jpegQuiet;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, size);
    cinfo.image_width = static_cast<JDIMENSION>(p.width);
    cinfo.image_height = static_cast<JDIMENSION>(p.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.raw_data_in = TRUE;
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    // 96 dots per inch, as an image's default.
    cinfo.density_unit = 1;
    cinfo.X_density = 96;
    cinfo.Y_density = 96;
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPROW yRows[16], cbRows[8], crRows[8];
    JSAMPARRAY planes[3] = {yRows, cbRows, crRows};
    while (cinfo.next_scanline < cinfo.image_height) {
        const int top = static_cast<int>(cinfo.next_scanline);
        for (int i = 0; i < 16; ++i)
            yRows[i] = p.y.row(top + i);
        for (int i = 0; i < 8; ++i) {
            cbRows[i] = p.cb.row(top / 2 + i);
            crRows[i] = p.cr.row(top / 2 + i);
        }
        if (jpeg_write_raw_data(&cinfo, planes, 16) != 16) {
            jpeg_destroy_compress(&cinfo);
            return false;
        }
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

QImage stampedFullSize(QImage frame, const QDateTime &when)
{
    // Drawn in place: a frame given by move is not copied (a full-size copy costs more than the
    // stamp).
    QImage stamped = frame.format() == QImage::Format_RGB32 ? std::move(frame)
                                                            : frame.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&stamped);
    drawStamp(painter, stamped.width(), when);
    painter.end();
    return stamped;
}

QImage fullSizeStamp(const QSize &frame, const QDateTime &when, QPoint *at)
{
    // The font is the one a painter starts with, as on the frame.
    QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter measure(&probe);
    const QFont font = stampFont(measure.font(), frame.width());
    measure.end();
    const QRectF text = QFontMetricsF(font)
                            .boundingRect(MotionAnalysis::stampText(when))
                            .translated(stampOrigin(font, frame.width()))
                            .adjusted(-2, -2, 2, 2);
    // On whole 2 x 2 blocks of the chroma.
    const int left = static_cast<int>(std::floor(text.left() / 2)) * 2;
    const int top = static_cast<int>(std::floor(text.top() / 2)) * 2;
    const int right = static_cast<int>(std::ceil(text.right() / 2)) * 2;
    const int bottom = static_cast<int>(std::ceil(text.bottom() / 2)) * 2;
    const QRect where = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).intersected(QRect(QPoint(), frame));
    *at = where.topLeft();
    if (where.isEmpty())
        return {};
    QImage stamp(where.size(), QImage::Format_ARGB32_Premultiplied);
    stamp.fill(Qt::transparent);
    QPainter painter(&stamp);
    painter.translate(-where.topLeft());
    drawStamp(painter, frame.width(), when);
    painter.end();
    return stamp;
}

QByteArray planarJpeg(const YuvPlanes &frame, int quality, const QImage &overlay, QPoint at)
{
    if (frame.width <= 0 || frame.height <= 0 || !frame.y || !frame.cb || !frame.cr ||
        frame.width > JPEG_MAX_DIMENSION || frame.height > JPEG_MAX_DIMENSION)
        return {};
    JpegPlanes planes = convertPlanes(frame);
    blend(planes, overlay, at);
    planes.y.pad(planes.width, planes.height);
    planes.cb.pad(planes.cWidth, planes.cHeight);
    planes.cr.pad(planes.cWidth, planes.cHeight);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    const bool made = compress(planes, std::clamp(quality, 1, 100), &out, &size);
    QByteArray bytes;
    if (made && out)
        bytes = QByteArray(reinterpret_cast<const char *>(out), static_cast<qsizetype>(size));
    std::free(out);
    return bytes;
}

} // namespace torv
