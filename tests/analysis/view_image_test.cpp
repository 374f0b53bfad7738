/*
 * Tests for ViewImage, the 325 x 245 drawing surface that lays a picture at its top-left over
 * black and lets code draw lines, boxes and text on top. Point answers pixels as BGR colours. Each
 * test builds fresh views, sets pictures made by filled, then draws or copies. It reads the result
 * back through Point, countColour, the kept picture or a saved BMP. Cls brings the surface back to
 * the picture alone, so the drawing and the picture are held apart.
 */
#include "detector/analysis/view_image.h"

#include "common/runtime_error.h"
#include "tests/support/test_server.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

using torv::Colour;
using torv::RGB;
using torv::ViewImage;

namespace {

// Builds a w x h picture of one colour. The default RGB32 format is the one the view itself
// reports; other formats exercise conversion.
QImage filled(int w, int h, QRgb rgb, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(w, h, format);
    image.fill(QColor::fromRgb(rgb));
    return image;
}

// Counts the pixels equal to c by asking Point for every coordinate inside the view, so it also
// checks Point against the view's own width and height.
int countColour(const ViewImage &view, Colour c)
{
    int n = 0;
    for (int y = 0; y < view.height(); ++y)
        for (int x = 0; x < view.width(); ++x)
            n += view.Point(x, y) == c ? 1 : 0;
    return n;
}

} // namespace

TEST(ViewImage, StartsBlackAtTheMainWindowSize)
{
    ViewImage view;
    EXPECT_EQ(view.width(), 325);
    EXPECT_EQ(view.height(), 245);
    EXPECT_EQ(countColour(view, RGB(0, 0, 0)), 325 * 245);
    // Coordinates outside the 325 x 245 surface answer all bits set rather than a colour, on
    // either side and along either axis.
    EXPECT_EQ(view.Point(-1, 0), 0xffffffffu);
    EXPECT_EQ(view.Point(325, 0), 0xffffffffu);
    EXPECT_EQ(view.Point(0, 245), 0xffffffffu);
}

TEST(ViewImage, PointAnswersBgrColours)
{
    ViewImage view;
    view.setPicture(filled(10, 10, qRgb(0x12, 0x34, 0x56)));
    // qRgb(0x12, 0x34, 0x56) reads back with red in the low byte and blue in the third,
    // 0x00563412, the same order RGB() builds.
    EXPECT_EQ(view.Point(3, 3), 0x00563412u);
}

// The picture is drawn from the top-left at its own size, clipped; black around it.
TEST(ViewImage, PictureOfAnySizeOrFormat)
{
    struct Case {
        int w, h;
        QImage::Format format;
    };
    // The cases are smaller, larger, narrow and tall, exact size with alpha, and a one-pixel
    // indexed picture, so both clipping and format conversion are exercised.
    const Case cases[] = {{320, 240, QImage::Format_RGB32},
                          {400, 300, QImage::Format_RGB32},
                          {10, 300, QImage::Format_RGB888},
                          {325, 245, QImage::Format_ARGB32},
                          {1, 1, QImage::Format_Indexed8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " format " << c.format);
        ViewImage view;
        // An indexed image has no colour table to fill from yet, so that case is filled as RGB32
        // and converted afterwards.
        QImage picture = filled(c.w, c.h, qRgb(200, 100, 50),
                                c.format == QImage::Format_Indexed8 ? QImage::Format_RGB32 : c.format);
        if (c.format == QImage::Format_Indexed8)
            picture = picture.convertToFormat(QImage::Format_Indexed8);
        view.setPicture(picture);
        // For 400 x 300 this gives 325 x 245, the whole view, so the black checks below are
        // skipped. For 10 x 300 it gives 10 x 245, and column 10 must be black.
        const int inW = std::min(c.w, 325), inH = std::min(c.h, 245);
        EXPECT_EQ(view.Point(inW - 1, inH - 1), RGB(200, 100, 50));
        EXPECT_EQ(view.Point(0, 0), RGB(200, 100, 50));
        if (inW < 325) {
            EXPECT_EQ(view.Point(inW, 0), RGB(0, 0, 0));
        }
        if (inH < 245) {
            EXPECT_EQ(view.Point(0, inH), RGB(0, 0, 0));
        }
        EXPECT_EQ(countColour(view, RGB(200, 100, 50)), inW * inH);
        // The picture is kept itself.
        EXPECT_EQ(view.picture().cacheKey(), picture.cacheKey());
    }
}

TEST(ViewImage, EmptyPictureShowsBlack)
{
    ViewImage view;
    view.setPicture(filled(325, 245, qRgb(255, 255, 255)));
    // A null picture replaces the earlier white one, and the whole surface falls back to black
    // rather than keeping the old pixels.
    view.setPicture(QImage());
    EXPECT_EQ(countColour(view, RGB(0, 0, 0)), 325 * 245);
}

TEST(ViewImage, ClsRemovesTheDrawingAndKeepsThePicture)
{
    ViewImage view;
    view.setPicture(filled(100, 100, qRgb(10, 20, 30)));
    // The box outline passes through (0, 0) over the picture, and the line passes through (150,
    // 150) outside the 100 x 100 picture. Cls is therefore checked both where the picture shows
    // again and where only black remains.
    view.Box(0, 0, 200, 200, RGB(0, 255, 0));
    view.Line(0, 150, 324, 150, RGB(255, 0, 0));
    ASSERT_EQ(view.Point(0, 0), RGB(0, 255, 0));
    ASSERT_EQ(view.Point(150, 150), RGB(255, 0, 0));
    view.Cls();
    EXPECT_EQ(view.Point(0, 0), RGB(10, 20, 30));
    EXPECT_EQ(view.Point(150, 150), RGB(0, 0, 0));
    EXPECT_EQ(countColour(view, RGB(10, 20, 30)), 100 * 100);
}

TEST(ViewImage, BitBltCopiesAndCombinesClipped)
{
    ViewImage source;
    source.setPicture(filled(325, 245, qRgb(127, 16, 100)));
    ViewImage dest;
    dest.setPicture(filled(325, 245, qRgb(128, 17, 101)));

    // Only columns 300 to 324 and rows 200 to 244 exist in dest. Each of those pixels becomes
    // source XOR dest: 127^128 = 255, 16^17 = 1, 100^101 = 1.
    dest.BitBlt(300, 200, 100, 100, source, 0, 0, ViewImage::RasterOp::SrcInvert);
    EXPECT_EQ(dest.Point(300, 200), RGB(255, 1, 1));
    EXPECT_EQ(dest.Point(324, 244), RGB(255, 1, 1));
    EXPECT_EQ(dest.Point(299, 200), RGB(128, 17, 101));
    EXPECT_EQ(dest.Point(300, 199), RGB(128, 17, 101));
    // The alpha byte stays opaque: the image remains a valid RGB32 image.
    EXPECT_EQ(qAlpha(dest.image().pixel(310, 210)), 255);

    // A source rectangle partly outside the source copies only what exists.
    ViewImage copy;
    // Only source columns 300 to 324 and rows 220 to 244 exist, so only the top-left 25 x 25 of
    // copy is filled, and column 25 and row 25 stay black.
    copy.BitBlt(0, 0, 50, 50, source, 300, 220, ViewImage::RasterOp::SrcCopy);
    EXPECT_EQ(copy.Point(24, 24), RGB(127, 16, 100));
    EXPECT_EQ(copy.Point(25, 0), RGB(0, 0, 0));
    EXPECT_EQ(copy.Point(0, 25), RGB(0, 0, 0));

    // Width or height of zero or less copies nothing.
    ViewImage untouched;
    untouched.BitBlt(0, 0, 0, 100, source, 0, 0, ViewImage::RasterOp::SrcCopy);
    untouched.BitBlt(0, 0, -20, 100, source, 0, 0, ViewImage::RasterOp::SrcCopy);
    untouched.BitBlt(0, 0, 100, -1, source, 0, 0, ViewImage::RasterOp::SrcCopy);
    // A destination lying wholly left of the view copies nothing, even with a valid width and
    // height.
    untouched.BitBlt(-400, 0, 100, 100, source, 0, 0, ViewImage::RasterOp::SrcCopy);
    EXPECT_EQ(countColour(untouched, RGB(0, 0, 0)), 325 * 245);
}

TEST(ViewImage, BoxIncludesBothCornersAndIsHollow)
{
    ViewImage view;
    // Both corners are inclusive: columns 32 to 81 and rows 86 to 98 carry the outline, while (50,
    // 90) inside stays black.
    view.Box(32, 86, 81, 98, RGB(0, 255, 0));
    for (auto [x, y] : {std::pair{32, 86}, {81, 86}, {32, 98}, {81, 98}, {50, 86}, {32, 90}})
        EXPECT_EQ(view.Point(x, y), RGB(0, 255, 0)) << x << "," << y;
    EXPECT_EQ(view.Point(82, 86), RGB(0, 0, 0));
    EXPECT_EQ(view.Point(32, 99), RGB(0, 0, 0));
    EXPECT_EQ(view.Point(50, 90), RGB(0, 0, 0));
    // A box one column wide is a vertical line.
    ViewImage line;
    line.Box(10, 10, 10, 20, RGB(255, 255, 255));
    // Rows 10 to 20 inclusive give 11 pixels. The two vertical sides fall on the same column and
    // count once.
    EXPECT_EQ(countColour(line, RGB(255, 255, 255)), 11);
}

TEST(ViewImage, SavePictureWritesA24BitBmp)
{
    torv::test::TempDir dir;
    ViewImage view;
    view.setPicture(filled(320, 240, qRgb(1, 2, 3)));
    view.Line(0, 0, 324, 0, RGB(255, 0, 0));
    const QString path = QString::fromStdString(dir.file("Intrus0.bmp"));
    // The file is written at the view's size, 325 x 245, with the drawing included, not at the 320
    // x 240 size of the picture.
    view.SavePicture(path);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_GT(bytes.size(), 54);
    EXPECT_EQ(bytes.left(2), QByteArray("BM"));
    EXPECT_EQ(static_cast<unsigned char>(bytes[28]), 24); // bits per pixel
    const QImage back(path);
    ASSERT_EQ(back.size(), QSize(325, 245));
    EXPECT_EQ(back.pixel(5, 0), qRgb(255, 0, 0));
    EXPECT_EQ(back.pixel(5, 5), qRgb(1, 2, 3));
    // Outside the 320 x 240 picture, the saved file shows the view's black strip.
    EXPECT_EQ(back.pixel(322, 242), qRgb(0, 0, 0));

    // A missing folder is "path not found", and nothing is left behind.
    const QString missing = QString::fromStdString(dir.file("no/such/Intrus1.bmp"));
    // The failure is reported by throwing RuntimeError, whose number is checked in the handler.
    try {
        view.SavePicture(missing);
        FAIL() << "no error";
    } catch (const torv::RuntimeError &e) {
        EXPECT_EQ(e.number(), 76);
    }
}

TEST(ViewImage, PrintDrawsForeColourTextWithoutBackground)
{
    ViewImage view;
    view.setPicture(filled(325, 245, qRgb(40, 40, 40)));
    view.setForeColor(RGB(255, 255, 255));
    // Text starts at (10, 20) in the fore colour. Only pixels of exactly that colour or of the
    // backdrop may appear.
    view.Print(10, 20, QStringLiteral("06-14-2005 21:07:33"));
    int white = 0, other = 0, minX = 999, minY = 999;
    for (int y = 0; y < view.height(); ++y)
        for (int x = 0; x < view.width(); ++x) {
            const Colour c = view.Point(x, y);
            if (c == RGB(255, 255, 255)) {
                ++white;
                minX = std::min(minX, x);
                minY = std::min(minY, y);
            } else if (c != RGB(40, 40, 40)) {
                ++other;
            }
        }
    EXPECT_GT(white, 40);
    EXPECT_EQ(other, 0); // no blending, no text background
    EXPECT_GE(minX, 10);
    EXPECT_GE(minY, 20);
    // The topmost glyph pixel must lie within six rows below y, so the given position marks the
    // top of the text rather than its baseline.
    EXPECT_LT(minY, 20 + 6);
}
