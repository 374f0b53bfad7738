#pragma once

// ViewImage: one picture view of the detector (current frame, previous frame, difference,
// zones, intruder, detail) as a plain image that works without a window.
//
// A view has a background and a drawing layer. The background is the back colour (black), with
// the view's picture, when one is set, drawn from the top-left corner at its own size and
// clipped to the view. Cls() removes what was drawn and leaves the background; setting a new
// picture shows it whole (what was drawn before is gone). Point() and BitBlt() see background
// and drawing together, as the view shows them. Colours are 0x00BBGGRR values (RGB()).
//
// A ViewWidget (detector/capture/view_widget.h) shows a ViewImage on screen; it follows the
// image's changes through setChangedHook().

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace torv {

// A colour, red in the lowest byte, green in the second, blue in the third (0x00BBGGRR).
using Colour = std::uint32_t;

constexpr Colour RGB(int r, int g, int b)
{
    return static_cast<Colour>((r & 0xff) | ((g & 0xff) << 8) | ((b & 0xff) << 16));
}

class ViewImage {
  public:
    // The drawing area of every view of the main window, in pixels.
    static constexpr int DefaultWidth = 325;
    static constexpr int DefaultHeight = 245;

    // SrcCopy copies; SrcInvert combines source and destination by exclusive-or.
    enum class RasterOp { SrcCopy, SrcInvert };

    explicit ViewImage(int width = DefaultWidth, int height = DefaultHeight);
    // A copy shows the same; it has no changed hook of its own.
    ViewImage(const ViewImage &other);
    ViewImage &operator=(const ViewImage &other);

    int width() const { return m_width; }
    int height() const { return m_height; }
    // Gives the view a new size; the background is drawn again and the drawing is gone.
    void setSize(int width, int height);

    // The view's picture: the background image (an empty QImage for none). The image is kept
    // itself, not copied.
    const QImage &picture() const { return m_picture; }
    void setPicture(const QImage &picture);

    // The back colour clears the view; the fore colour is the colour of Print().
    void setBackColor(Colour colour);
    Colour backColor() const { return m_backColor; }
    void setForeColor(Colour colour) { m_foreColor = colour; }
    Colour foreColor() const { return m_foreColor; }

    // Removes what was drawn; the background stays.
    void Cls();

    // The colour of pixel (x, y); -1 (0xFFFFFFFF) outside the view.
    Colour Point(int x, int y) const;

    // Copies the rectangle (xSrc, ySrc, width, height) of source to (x, y) of this view, clipped
    // to both views. A width or height of 0 or less copies nothing.
    void BitBlt(int x, int y, int width, int height, const ViewImage &source, int xSrc, int ySrc,
                RasterOp op);

    // A line of one pixel from (x1, y1) to (x2, y2); end points may be real numbers.
    void Line(double x1, double y1, double x2, double y2, Colour colour);
    // The outline of the rectangle with corners (x1, y1) and (x2, y2), both included.
    void Box(int x1, int y1, int x2, int y2, Colour colour);
    // The outline of a circle.
    void Circle(double x, double y, double radius, Colour colour);
    // Text in the fore colour with its top-left corner at (x, y), without background. Needs a
    // QGuiApplication (fonts).
    void Print(int x, int y, const QString &text);

    // Saves what the view shows as a 24-bit BMP file, written whole or not at all. Throws
    // RuntimeError 76 when the folder does not exist and 75 when the file cannot be written.
    void SavePicture(const QString &path) const;

    // What the view shows, background and drawing together (QImage::Format_RGB32).
    const QImage &image() const { return surface(); }
    // True while the view shows nothing but its back colour (no picture, nothing drawn).
    bool isPlain() const { return m_backgroundDue && m_picture.isNull(); }

    // Called after every change of what the view shows (a widget repaints).
    void setChangedHook(std::function<void()> hook) { m_changed = std::move(hook); }
    // Expires when this view is destroyed: a widget that shows it may outlive it.
    std::weak_ptr<const void> lifetime() const { return m_lifetime; }

  private:
    // The surface is drawn when it is first needed: a view that nobody has drawn on or looked at
    // costs no memory, and a new background is drawn once however often it changes before use.
    const QImage &surface() const;
    QImage &surface();
    void drawBackground() const;
    // Draws with a one-pixel pen of the colour and no fill.
    template <typename Draw> void paint(Colour colour, Draw draw);
    void changed() const
    {
        if (m_changed)
            m_changed();
    }

    QImage m_picture;
    int m_width = 0;
    int m_height = 0;
    mutable QImage m_surface;
    mutable bool m_backgroundDue = true;
    Colour m_backColor = RGB(0, 0, 0);
    Colour m_foreColor = RGB(0, 0, 0);
    std::function<void()> m_changed;
    std::shared_ptr<const void> m_lifetime = std::make_shared<char>();
};

} // namespace torv
