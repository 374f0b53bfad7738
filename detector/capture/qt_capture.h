#pragma once

// QtCapture: the production Capture. Its drivers are the cameras Qt Multimedia lists, in the
// order it lists them, then the network and file sources of the sources file, then the built-in
// demo camera; at most nine: the ones beyond are not listed (UnlistedDrivers names them).
//
// Programs using it should call useGStreamerMedia() before creating the application object:
// Qt Multimedia's ffmpeg backend crashes on machines without a sound card.

#include "detector/capture/capture.h"
#include "detector/capture/capture_driver.h"
#include "detector/capture/preview_surface.h"
#include "detector/sources/sources.h"

#include <QPointer>

#include <memory>
#include <vector>

namespace torv {

// Selects Qt Multimedia's GStreamer backend for this process (QT_MEDIA_BACKEND), unless the
// environment already names one.
void useGStreamerMedia();

class QtCapture : public Capture {
  public:
    // The cameras of the system, the sources of the user's sources file, then the demo camera,
    // listed at the first call that needs them: asking the media framework for its cameras
    // takes a noticeable time, which need not come before the main window shows.
    QtCapture();
    // Given drivers, in index order (tests: the demo camera with a clock of their own).
    explicit QtCapture(std::vector<std::unique_ptr<CaptureDriver>> drivers);
    ~QtCapture() override;

    // The cameras and the sources come from the media module; when it cannot be loaded there are
    // no cameras, the sources fail when started, and *problem says why (empty otherwise).
    static std::vector<std::unique_ptr<CaptureDriver>> systemDrivers(const std::vector<SourceEntry> &sources,
                                                                     QString *problem = nullptr);
    // The driver of one network or file source (source_driver.h).
    static std::unique_ptr<CaptureDriver> sourceDriver(const SourceEntry &source);
    // Disconnects, then makes the driver list again with these sources (after they were edited).
    void setDrivers(std::vector<std::unique_ptr<CaptureDriver>> drivers);
    QStringList UnlistedDrivers() const override;
    QString CamerasUnavailable() const override;
    void SetSources(const std::vector<SourceEntry> &sources) override;

    std::optional<DriverDescription> GetDriverDescription(int index) override;
    bool OpenCapture(ViewWidget &view, std::int32_t period, std::int32_t width, std::int32_t height,
                     int driverIndex = 0) override;
    void DisconnectDriver() override;
    bool ShowFormatDialog() override;
    bool ShowSourceDialog() override;
    bool ShowDisplayDialog() override;
    bool ShowCompressionDialog() override;
    void GrabFrame(ViewImage &view) override;
    FullSizeFrame GrabbedFullSizeFrame() override;
    std::shared_ptr<ClipControl> Clips() override;

    // The capture window of the last OpenCapture (nullptr before the first one or when it failed).
    PreviewSurface *CaptureWindow() const { return m_window; }
    // The connected driver, nullptr when none.
    CaptureDriver *connectedDriver() const { return m_connected; }
    CaptureDriver *driver(int index) const;

  private:
    // Lists the system's drivers when that is still to be done (nothing is connected then).
    void listDrivers() const;
    // The first nine become the list; the others are named in m_unlisted.
    void takeDrivers(std::vector<std::unique_ptr<CaptureDriver>> drivers) const;

    // Made by the first call that needs them (listDrivers) when not given.
    mutable bool m_listed = false;
    mutable std::vector<std::unique_ptr<CaptureDriver>> m_drivers;
    mutable QStringList m_unlisted;
    mutable QString m_mediaProblem; // why the system's cameras could not be listed
    bool m_grabMissed = false;      // a grab since the open found no frame yet
    std::function<FullSizeFrame()> m_grabbedFullSize; // of the last grab, when it was scaled
    std::vector<QMetaObject::Connection> m_signalConnections;
    QPointer<PreviewSurface> m_window;
    CaptureDriver *m_connected = nullptr;
};

} // namespace torv
