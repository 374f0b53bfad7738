#include "detector/capture/view_widget.h"

#include "detector/analysis/view_image.h"

#include <QPaintEvent>
#include <QPainter>

namespace torv {

namespace {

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
        p.fillRect(event->rect(), Qt::black);
        if (!m_lifetime.expired())
            p.drawImage(0, 0, m_image.image());
    }

  private:
    ViewImage &m_image;
    std::weak_ptr<const void> m_lifetime;
};

} // namespace

ViewWidget::ViewWidget(ViewImage &image, QWidget *parent)
    : QFrame(parent), m_image(image), m_imageLifetime(image.lifetime())
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(BorderWidth);
    m_area = new DrawingArea(this, image);
    fitToImage();
    m_image.setChangedHook([this] {
        if (m_area->size() != QSize(m_image.width(), m_image.height()))
            fitToImage();
        m_area->update();
    });
}

ViewWidget::~ViewWidget()
{
    if (!m_imageLifetime.expired())
        m_image.setChangedHook({});
}

void ViewWidget::fitToImage()
{
    m_area->setGeometry(BorderWidth, BorderWidth, m_image.width(), m_image.height());
    setFixedSize(m_image.width() + 2 * BorderWidth, m_image.height() + 2 * BorderWidth);
}

} // namespace torv
