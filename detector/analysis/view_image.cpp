/*
 * Keeps a view's picture and a drawing surface of the view's own size, drawing the surface again
 * only when it is next asked for. setSize, setPicture, setBackColor and Cls each mark the
 * background as due, then call changed(). The next surface() call fills the surface with the back
 * colour and copies the picture's top-left part over it. Line, Box, Circle, Print and BitBlt then
 * draw on that surface. Later drawing stays until something marks the background due again.
 */
#include "detector/analysis/view_image.h"

#include "common/runtime_error.h"
#include "detector/analysis/raster.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QLineF>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QRect>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <utility>

namespace torv {

namespace {

// Colour keeps red in its low byte and blue in its third byte, so the bytes are reordered for
// qRgb, which takes red first.
QRgb toRgb32(Colour c)
{
    return qRgb(c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff);
}

QPen pixelPen(Colour c)
{
    QPen pen(QColor::fromRgb(toRgb32(c)));
    pen.setWidth(1);
    pen.setCosmetic(true);
    return pen;
}

} // namespace

ViewImage::ViewImage(int width, int height) : m_width(std::max(width, 0)), m_height(std::max(height, 0)) {}

ViewImage::ViewImage(const ViewImage &other)
    : m_picture(other.m_picture), m_width(other.m_width), m_height(other.m_height),
      m_surface(other.m_surface), m_backgroundDue(other.m_backgroundDue), m_backColor(other.m_backColor),
      m_foreColor(other.m_foreColor)
{
}

ViewImage &ViewImage::operator=(const ViewImage &other)
{
    m_picture = other.m_picture;
    m_width = other.m_width;
    m_height = other.m_height;
    m_surface = other.m_surface;
    m_backgroundDue = other.m_backgroundDue;
    m_backColor = other.m_backColor;
    m_foreColor = other.m_foreColor;
    // The surface is copied too, so the copy shows the same drawing without redrawing its
    // background.
    changed();
    return *this;
}

void ViewImage::setSize(int width, int height)
{
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    m_backgroundDue = true;
    changed();
}

void ViewImage::setPicture(const QImage &picture)
{
    m_picture = picture;
    m_backgroundDue = true;
    changed();
}

void ViewImage::setBackColor(Colour colour)
{
    m_backColor = colour & 0xffffff;
    m_backgroundDue = true;
    changed();
}

void ViewImage::Cls()
{
    m_backgroundDue = true;
    changed();
}

const QImage &ViewImage::surface() const
{
    // The flag is cleared before drawing, so a second surface() call returns the surface as it
    // stands, with any drawing made since.
    if (m_backgroundDue) {
        m_backgroundDue = false;
        drawBackground();
    }
    return m_surface;
}

QImage &ViewImage::surface()
{
    return const_cast<QImage &>(std::as_const(*this).surface());
}

void ViewImage::drawBackground() const
{
    // The surface is reallocated only when the size changed. At width or height 0 it is a null
    // image and nothing is drawn.
    if (m_surface.width() != m_width || m_surface.height() != m_height)
        m_surface = QImage(m_width, m_height, QImage::Format_RGB32);
    if (m_surface.isNull())
        return;
    m_surface.fill(toRgb32(m_backColor));
    if (m_picture.isNull())
        return;
    // Only the overlap is copied: a 640 x 480 picture in a 325 x 245 view gives its top-left 325 x
    // 245 pixels. A smaller picture leaves back colour to its right and below it.
    const int w = std::min(m_picture.width(), m_surface.width());
    const int h = std::min(m_picture.height(), m_surface.height());
    if (m_picture.format() == QImage::Format_RGB32) {
        // The usual case, a grabbed frame: rows are copied as they are.
        for (int y = 0; y < h; ++y)
            std::memcpy(m_surface.scanLine(y), m_picture.constScanLine(y), static_cast<size_t>(w) * 4);
        return;
    }
    // Cropping before the conversion converts only the pixels that are copied. RGB32 also makes
    // them opaque.
    const QImage opaque = m_picture.copy(0, 0, w, h).convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        std::memcpy(m_surface.scanLine(y), opaque.constScanLine(y), static_cast<size_t>(w) * 4);
}

Colour ViewImage::Point(int x, int y) const
{
    // A point outside the view reads as all bits set, which no in-range RGB value equals.
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0xffffffffu;
    // When isPlain() holds, the back colour is returned without drawing the surface.
    if (isPlain())
        return m_backColor;
    const QRgb p = reinterpret_cast<const QRgb *>(surface().constScanLine(y))[x];
    return RGB(qRed(p), qGreen(p), qBlue(p));
}

void ViewImage::BitBlt(int x, int y, int width, int height, const ViewImage &source, int xSrc, int ySrc,
                       RasterOp op)
{
    if (width <= 0 || height <= 0)
        return;
    // Clip the source rectangle to the source, then the destination to this view.
    if (xSrc < 0) {
        // Example: width 10, xSrc -3 and x 0 become width 7, x 3 and xSrc 0, so the part that fell
        // left of the source is skipped at both ends.
        width += xSrc;
        x -= xSrc;
        xSrc = 0;
    }
    if (ySrc < 0) {
        height += ySrc;
        y -= ySrc;
        ySrc = 0;
    }
    if (x < 0) {
        width += x;
        xSrc -= x;
        x = 0;
    }
    if (y < 0) {
        height += y;
        ySrc -= y;
        y = 0;
    }
    width = std::min({width, source.width() - xSrc, this->width() - x});
    height = std::min({height, source.height() - ySrc, this->height() - y});
    if (width <= 0 || height <= 0)
        return;

    const QImage &from = source.surface();
    QImage &to = surface();
    // A copy within one view that moves rows down would overwrite rows it has not yet read if it
    // went top-down. memmove covers overlap within a row.
    if (&source == this && op == RasterOp::SrcCopy && ySrc < y) {
        // Overlapping copy downwards within one view: go from the bottom row up.
        for (int row = height - 1; row >= 0; --row)
            std::memmove(reinterpret_cast<QRgb *>(to.scanLine(y + row)) + x,
                         reinterpret_cast<const QRgb *>(to.constScanLine(ySrc + row)) + xSrc,
                         static_cast<size_t>(width) * 4);
        changed();
        return;
    }
    // Both images must hold rows with no padding, so their pixels form one run of width x height
    // values.
    const bool wholeRows = x == 0 && xSrc == 0 && width == this->width() && width == source.width() &&
                           to.bytesPerLine() == from.bytesPerLine() && to.bytesPerLine() == width * 4;
    if (wholeRows && op == RasterOp::SrcInvert) {
        // Whole rows of two images laid out alike: one run over all of them.
        raster::xorColourBits(reinterpret_cast<std::uint32_t *>(to.scanLine(y)),
                              reinterpret_cast<const std::uint32_t *>(from.constScanLine(ySrc)),
                              static_cast<size_t>(width) * static_cast<size_t>(height));
        changed();
        return;
    }
    for (int row = 0; row < height; ++row) {
        const QRgb *s = reinterpret_cast<const QRgb *>(from.constScanLine(ySrc + row)) + xSrc;
        QRgb *d = reinterpret_cast<QRgb *>(to.scanLine(y + row)) + x;
        if (op == RasterOp::SrcCopy)
            std::memmove(d, s, static_cast<size_t>(width) * 4);
        else
            raster::xorColourBits(d, s, static_cast<size_t>(width));
    }
    changed();
}

template <typename Draw> void ViewImage::paint(Colour colour, Draw draw)
{
    if (m_width == 0 || m_height == 0)
        return;
    {
        // The painter is scoped so that it has finished on the surface before changed() is called.
        QPainter p(&surface());
        p.setPen(pixelPen(colour));
        p.setBrush(Qt::NoBrush);
        draw(p);
    }
    changed();
}

void ViewImage::Line(double x1, double y1, double x2, double y2, Colour colour)
{
    paint(colour, [&](QPainter &p) { p.drawLine(QLineF(x1, y1, x2, y2)); });
}

void ViewImage::Box(int x1, int y1, int x2, int y2, Colour colour)
{
    // Normalising lets the two corners be given in any order. Example: (2, 3) to (5, 7) gives
    // width 4 and height 5, so drawRect(2, 3, 3, 4) outlines x 2 to 5 and y 3 to 7.
    const QRect r = QRect(QPoint(x1, y1), QPoint(x2, y2)).normalized();
    // With a one-pixel pen, drawRect(x, y, w, h) covers x..x+w: both corners included.
    paint(colour, [&](QPainter &p) { p.drawRect(r.x(), r.y(), r.width() - 1, r.height() - 1); });
}

void ViewImage::Circle(double x, double y, double radius, Colour colour)
{
    paint(colour, [&](QPainter &p) { p.drawEllipse(QPointF(x, y), radius, radius); });
}

void ViewImage::Print(int x, int y, const QString &text)
{
    if (m_width == 0 || m_height == 0)
        return;
    {
        QPainter p(&surface());
        QFont font = QGuiApplication::font();
        font.setPixelSize(12);
        // Plain pixels in the fore colour, the way a bitmap font prints them.
        font.setStyleStrategy(QFont::NoAntialias);
        p.setFont(font);
        p.setPen(QColor::fromRgb(toRgb32(m_foreColor)));
        // The text is clipped to the view. The size is kept at least 1 so that a start at or past
        // the right or bottom edge still gives a valid rectangle.
        p.drawText(QRect(x, y, std::max(m_width - x, 1), std::max(m_height - y, 1)),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    }
    changed();
}

void ViewImage::SavePicture(const QString &path) const
{
    const QFileInfo info(path);
    // A missing folder is error 76. Any failure to open, encode or commit is error 75.
    if (!info.absoluteDir().exists())
        throw RuntimeError(76);
    // QSaveFile writes to a temporary file and replaces the path only on commit, so a failed save
    // leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw RuntimeError(75);
    // RGB888 makes the writer store 24 bits per pixel.
    if (!surface().convertToFormat(QImage::Format_RGB888).save(&file, "BMP") || !file.commit())
        throw RuntimeError(75);
}

} // namespace torv
