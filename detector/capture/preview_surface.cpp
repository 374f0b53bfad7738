#include "detector/capture/preview_surface.h"

#include "detector/capture/capture_driver.h"
#include "detector/settings/language.h"
#include "detector/settings/language_keys.h"

#include <QColor>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

namespace torv {

PreviewSurface::PreviewSurface(QWidget *parent, int width, int height) : QWidget(parent)
{
    setObjectName(QStringLiteral("CaptureWindow"));
    setGeometry(0, 0, width, height);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_throttle.setSingleShot(true);
    connect(&m_throttle, &QTimer::timeout, this, &PreviewSurface::refresh);
}

void PreviewSurface::connectDriver(CaptureDriver *driver, int period)
{
    stopFollowing();
    QObject::disconnect(m_lostConnection);
    QObject::disconnect(m_backConnection);
    m_driver = driver;
    m_period = period;
    m_live = driver != nullptr;
    m_signalLost = false;
    m_lastShown.invalidate();
    if (driver) {
        m_lostConnection = connect(driver, &CaptureDriver::signalLost, this, [this] {
            m_signalLost = true;
            update();
        });
        m_backConnection = connect(driver, &CaptureDriver::signalBack, this, [this] {
            m_signalLost = false;
            update();
        });
    }
    follow();
    refresh();
}

void PreviewSurface::showGrabbed(const QImage &frame)
{
    // A grab ends the live preview: from now on the surface shows what the analysis takes.
    m_live = false;
    stopFollowing();
    if (frame.cacheKey() == m_frame.cacheKey())
        return; // the picture shown already
    m_frame = frame;
    update();
}

bool PreviewSurface::seen() const
{
    return isVisible() && !(window()->windowState() & Qt::WindowMinimized);
}

// Listens to the driver while live; refresh() takes no frame while nobody sees the surface (the
// headless watch, a panel in the back, a window in the notification area or minimised).
void PreviewSurface::follow()
{
    if (m_live && m_driver && !m_frameConnection)
        m_frameConnection = connect(m_driver, &CaptureDriver::frameReady, this, &PreviewSurface::frameReady);
}

void PreviewSurface::stopFollowing()
{
    QObject::disconnect(m_frameConnection);
    m_frameConnection = {};
    m_throttle.stop();
}

void PreviewSurface::frameReady()
{
    if (m_throttle.isActive())
        return; // the newest frame is taken when the period is over
    if (m_period > 0 && m_lastShown.isValid()) {
        const qint64 wait = m_period - m_lastShown.elapsed();
        if (wait > 0) {
            m_throttle.start(static_cast<int>(wait));
            return;
        }
    }
    refresh();
}

void PreviewSurface::refresh()
{
    if (!m_live || !m_driver || !seen())
        return;
    const QImage frame = m_driver->newestFrame();
    if (frame.isNull() || frame.cacheKey() == m_frame.cacheKey())
        return;
    m_frame = frame;
    m_lastShown.start();
    update();
}

void PreviewSurface::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    follow();
    refresh();
}

void PreviewSurface::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    // Black only where the frame does not reach.
    for (const QRect &r : QRegion(event->rect()).subtracted(m_frame.rect()))
        p.fillRect(r, Qt::black);
    if (!m_frame.isNull())
        p.drawImage(0, 0, m_frame);
    if (m_signalLost) {
        const QRect band(0, height() / 2 - 16, width(), 32);
        p.fillRect(band, QColor(0, 0, 0, 170));
        p.setPen(Qt::white);
        p.drawText(band, Qt::AlignCenter,
                   QString::fromStdString(LanguageTextOrFallback(kMessagesSection, "SignalPerduApercu")));
    }
}

} // namespace torv
