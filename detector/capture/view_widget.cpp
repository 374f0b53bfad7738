/*
 * ViewWidget is a sunken frame sized to its ViewImage plus the border, with a DrawingArea child
 * that paints the image. The image's changed hook calls imageChanged, which resizes at once and
 * posts at most one queued showIfChanged per event-loop turn; that compares the picture with a
 * private copy (or the remembered plain size and colour) and asks for a repaint only when they
 * differ. Both classes hold a weak pointer from image.lifetime() and touch the image only while it
 * lives.
 */
#include "detector/capture/view_widget.h"

#include "detector/analysis/view_image.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

#include <cstring>

namespace torv {

namespace {

QColor plainColour(const ViewImage &image)
{
    const Colour c = image.backColor();
    // Colour keeps red in its low byte, then green, then blue: 0x00336699 gives red 0x99, green
    // 0x66, blue 0x33.
    return QColor(c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff);
}

class DrawingArea : public QWidget {
  public:
    DrawingArea(QWidget *parent, ViewImage &image)
        : QWidget(parent), m_image(image), m_lifetime(image.lifetime())
    {
        setObjectName(QStringLiteral("drawingArea"));
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

  protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        // A view that shows only its back colour is filled with it, without making its picture.
        if (!m_lifetime.expired() && m_image.isPlain()) {
            p.fillRect(event->rect(), plainColour(m_image));
            return;
        }
        // The picture covers what it can; black only where it does not reach.
        const QImage *picture = m_lifetime.expired() ? nullptr : &m_image.image();
        const QRect covered = picture ? picture->rect() : QRect();
        const QRegion uncovered = QRegion(event->rect()).subtracted(covered);
        for (const QRect &r : uncovered)
            p.fillRect(r, Qt::black);
        // Only the damaged part of the picture is drawn, at its own position.
        const QRect drawn = event->rect() & covered;
        if (picture && !drawn.isEmpty())
            p.drawImage(drawn.topLeft(), *picture, drawn);
    }

  private:
    ViewImage &m_image;
    std::weak_ptr<const void> m_lifetime;
};

} // namespace

ViewWidget::ViewWidget(ViewImage &image, QWidget *parent)
    : QFrame(parent), m_image(image), m_imageLifetime(image.lifetime())
{
    rememberShown();
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(BorderWidth);
    m_area = new DrawingArea(this, image);
    fitToImage();
    // The hook captures this, so the destructor removes it while the image still lives.
    m_image.setChangedHook([this] { imageChanged(); });
}

ViewWidget::~ViewWidget()
{
    if (!m_imageLifetime.expired())
        m_image.setChangedHook({});
}

void ViewWidget::imageChanged()
{
    if (m_area->size() != QSize(m_image.width(), m_image.height()))
        fitToImage();
    // Many changes within one tick collapse into a single check.
    if (m_checkPosted)
        return;
    m_checkPosted = true;
    QMetaObject::invokeMethod(this, &ViewWidget::showIfChanged, Qt::QueuedConnection);
}

// Whole rows compared and copied: a view is a few hundred kilobytes, far less than a repaint.
void ViewWidget::showIfChanged()
{
    m_checkPosted = false;
    if (m_imageLifetime.expired())
        return;
    if (m_image.isPlain()) {
        if (m_shownPlain && m_shownPlainSize == QSize(m_image.width(), m_image.height()) &&
            m_shownColour == m_image.backColor())
            return;
        rememberShown();
        ++m_repaintsAsked;
        m_area->update();
        return;
    }
    const QImage &now = m_image.image();
    const bool alike =
        !m_shownPlain && m_shown.size() == now.size() && m_shown.format() == now.format() && [&] {
            const auto rowBytes = static_cast<size_t>(now.bytesPerLine());
            for (int y = 0; y < now.height(); ++y)
                if (std::memcmp(m_shown.constScanLine(y), now.constScanLine(y), rowBytes) != 0)
                    return false;
            return true;
        }();
    if (alike)
        return;
    m_shownPlain = false;
    // The copy is reallocated only when size or format change, then filled row by row.
    if (m_shown.size() != now.size() || m_shown.format() != now.format() || m_shown.isNull())
        m_shown = QImage(now.size(), now.format());
    for (int y = 0; y < now.height(); ++y)
        std::memcpy(m_shown.scanLine(y), now.constScanLine(y), static_cast<size_t>(now.bytesPerLine()));
    ++m_repaintsAsked;
    m_area->update();
}

// What the screen is given now: a plain view is kept as its size and colour, not as pixels.
void ViewWidget::rememberShown()
{
    m_shownPlain = m_image.isPlain();
    if (m_shownPlain) {
        m_shown = QImage();
        m_shownPlainSize = QSize(m_image.width(), m_image.height());
        m_shownColour = m_image.backColor();
    } else {
        m_shown = m_image.image().copy();
    }
}

void ViewWidget::fitToImage()
{
    m_area->setGeometry(BorderWidth, BorderWidth, m_image.width(), m_image.height());
    setFixedSize(m_image.width() + 2 * BorderWidth, m_image.height() + 2 * BorderWidth);
}

} // namespace torv
