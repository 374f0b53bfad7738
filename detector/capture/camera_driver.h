#pragma once

// Camera drivers over Qt Multimedia: a camera that QMediaDevices lists, shown through a
// QMediaCaptureSession into a QVideoSink. VideoFrameSource keeps the newest frame of a sink; it
// works with any producer (a camera, or a media player in tests).

#include "detector/capture/capture_driver.h"

#include <QCameraDevice>
#include <QCameraFormat>
#include <QImage>
#include <QMediaCaptureSession>
#include <QObject>
#include <QVideoFrame>
#include <QVideoSink>

#include <memory>

class QCamera;

namespace torv {

// The newest frame of a video sink, converted once to Format_RGB32 when asked for.
class VideoFrameSource : public QObject {
    Q_OBJECT

  public:
    explicit VideoFrameSource(QObject *parent = nullptr);

    QVideoSink *sink() { return &m_sink; }
    QImage newestFrame();
    // The frame of newestFrame() at its own size when it was scaled, else a null image.
    const QImage &fullSizeFrame() const { return m_full; }
    // The newest frame as it came (empty before the first one).
    const QVideoFrame &frame() const { return m_frame; }
    // Frames received since creation or the last clear().
    int framesSeen() const { return m_framesSeen; }
    void clear();

  signals:
    void frameReady();

  private:
    void take(const QVideoFrame &frame);

    QVideoSink m_sink;
    QVideoFrame m_frame;
    QImage m_image;
    QImage m_full;
    bool m_converted = true;
    int m_framesSeen = 0;
};

class CameraDriver : public CaptureDriver {
    Q_OBJECT

  public:
    explicit CameraDriver(const QCameraDevice &device, QObject *parent = nullptr);
    ~CameraDriver() override;

    // The camera's description; its version text is the platform's id of the device, which
    // tells two cameras of the same model apart.
    QString name() const override;
    QString version() const override;
    bool start() override;
    void stop() override;
    bool isStarted() const override { return m_camera != nullptr; }
    QImage newestFrame() override { return m_frames.newestFrame(); }
    std::function<QImage()> fullSizeFrame() override
    {
        const QImage full = m_frames.fullSizeFrame();
        if (full.isNull())
            return {};
        return [full] { return full; };
    }
    std::shared_ptr<ClipControl> clips() override { return m_clips; }
    // Chooses among the camera's formats.
    bool formatDialog(QWidget *parent) override;
    // Sets the controls the camera has (white balance, exposure, focus, zoom).
    bool sourceDialog(QWidget *parent) override;

    // The format used when none was chosen: the one closest to 320 x 240, so that a frame fills
    // the capture window without being cut.
    static QCameraFormat preferredFormat(const QList<QCameraFormat> &formats);
    static QString formatText(const QCameraFormat &format);

  private:
    QCameraDevice m_device;
    QCameraFormat m_format;
    VideoFrameSource m_frames; // outlives the session that feeds it
    QMediaCaptureSession m_session;
    std::unique_ptr<QCamera> m_camera;
    std::shared_ptr<CameraClips> m_clips = std::make_shared<CameraClips>();
};

} // namespace torv
