#pragma once

// ViewWidget: shows a ViewImage on screen, in a thin sunken border. It follows the image's changes
// once the event loop is back (a tick draws a view in many steps) and repaints only when the
// picture then differs from the one it last showed. Its drawing area is exactly the image's size; the capture
// window of Capture::OpenCapture is placed at the drawing area's top-left corner, over the image. The widget
// may outlive its image (children are destroyed after their window's members): it then shows black.

#include <QFrame>
#include <QImage>
#include <QSize>
#include <QWidget>

#include <cstdint>
#include <memory>

namespace torv {

class ViewImage;

class ViewWidget : public QFrame {
    Q_OBJECT

  public:
    // The border is 2 pixels wide: the widget is the image's size plus 4 each way.
    static constexpr int BorderWidth = 2;

    explicit ViewWidget(ViewImage &image, QWidget *parent = nullptr);
    ~ViewWidget() override;

    ViewImage &image() { return m_image; }
    // The child that paints the image; children placed at (0, 0) cover its top-left corner.
    QWidget *drawingArea() { return m_area; }

    // How many times the view was asked to repaint because its picture changed.
    int repaintsAsked() const { return m_repaintsAsked; }

  private:
    void fitToImage();
    void imageChanged();
    void showIfChanged();
    void rememberShown();

    ViewImage &m_image;
    std::weak_ptr<const void> m_imageLifetime;
    QWidget *m_area = nullptr;
    QImage m_shown; // a copy of the picture last given to the screen
    // Or, when the view showed only its back colour, that colour (m_shown then holds no pixels).
    bool m_shownPlain = false;
    QSize m_shownPlainSize;
    std::uint32_t m_shownColour = 0;
    bool m_checkPosted = false;
    int m_repaintsAsked = 0;
};

} // namespace torv
