#include "detector/capture/preview_surface.h"

#include "detector/capture/capture_driver.h"

#include <QColor>
#include <QPaintEvent>
#include <QPainter>

namespace torv {

PreviewSurface::PreviewSurface(QWidget *parent, int width, int height) : QWidget(parent)
{
    setObjectName(QStringLiteral("CaptureWindow"));
    setGeometry(0, 0, width, height);
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&m_timer, &QTimer::timeout, this, &PreviewSurface::refresh);
}

void PreviewSurface::connectDriver(CaptureDriver *driver, int period)
{
    m_timer.stop();
    QObject::disconnect(m_frameConnection);
    QObject::disconnect(m_lostConnection);
    QObject::disconnect(m_backConnection);
    m_driver = driver;
    m_period = period;
    m_live = driver != nullptr;
    m_signalLost = false;
    if (!driver)
        return;
    m_lostConnection = connect(driver, &CaptureDriver::signalLost, this, [this] {
        m_signalLost = true;
        update();
    });
    m_backConnection = connect(driver, &CaptureDriver::signalBack, this, [this] {
        m_signalLost = false;
        update();
    });
    if (period > 0)
        m_timer.start(period);
    else
        m_frameConnection = connect(driver, &CaptureDriver::frameReady, this, &PreviewSurface::refresh);
    refresh();
}

void PreviewSurface::showGrabbed(const QImage &frame)
{
    // A grab ends the live preview: from now on the surface shows what the analysis takes.
    m_live = false;
    m_timer.stop();
    QObject::disconnect(m_frameConnection);
    m_frame = frame;
    update();
}

void PreviewSurface::refresh()
{
    if (!m_live || !m_driver)
        return;
    const QImage frame = m_driver->newestFrame();
    if (frame.isNull() || frame.cacheKey() == m_frame.cacheKey())
        return;
    m_frame = frame;
    update();
}

void PreviewSurface::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.fillRect(event->rect(), Qt::black);
    if (!m_frame.isNull())
        p.drawImage(0, 0, m_frame);
    if (m_signalLost) {
        const QRect band(0, height() / 2 - 16, width(), 32);
        p.fillRect(band, QColor(0, 0, 0, 170));
        p.setPen(Qt::white);
        p.drawText(band, Qt::AlignCenter, QStringLiteral("Signal perdu - nouvel essai"));
    }
}

} // namespace torv
