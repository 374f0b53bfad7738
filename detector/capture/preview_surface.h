#pragma once

// PreviewSurface: the capture window, a video surface at the top-left of the current-image
// view. While live it follows the frames the driver announces, at most one every `period`
// milliseconds (0: every frame), and takes none while nobody can see it (hidden, or in a
// minimised window); once a frame has been grabbed it shows the grabbed frames only. Frames are
// drawn at their own size from the top-left, clipped, never scaled.

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace torv {

class CaptureDriver;

class PreviewSurface : public QWidget {
    Q_OBJECT

  public:
    PreviewSurface(QWidget *parent, int width, int height);

    // Connects to a driver with live preview at the period; nullptr disconnects (the surface
    // keeps what it shows).
    void connectDriver(CaptureDriver *driver, int period);
    CaptureDriver *driver() const { return m_driver; }

    // Ends the live preview and shows a grabbed frame.
    void showGrabbed(const QImage &frame);

    bool isLive() const { return m_live; }
    int period() const { return m_period; }
    // What the surface shows now.
    const QImage &shownFrame() const { return m_frame; }
    // The driver's signal is lost: the surface says so over the last frame.
    bool showsSignalLost() const { return m_signalLost; }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

  private:
    bool seen() const;
    void follow();
    void stopFollowing();
    void frameReady();
    void refresh();

    QPointer<CaptureDriver> m_driver;
    QMetaObject::Connection m_frameConnection;
    QMetaObject::Connection m_lostConnection;
    QMetaObject::Connection m_backConnection;
    bool m_signalLost = false;
    QTimer m_throttle; // the rest of the period, when a frame comes too early
    QElapsedTimer m_lastShown;
    QImage m_frame;
    int m_period = 0;
    bool m_live = false;
};

} // namespace torv
