#pragma once

// Capture: the detector's one contact with the video capture service.
//
//   GetDriverDescription(i)  name and version of driver index i (0 to 8), or nothing
//   OpenCapture(view, period, 320, 240, driver)
//                            a new capture window (a live video surface) at the top-left of
//                            the view's drawing area, connected to the driver, live preview
//                            every `period` ms (0: every frame); when it cannot be made, the
//                            message "Impossible d'ouvrir la fenetre de capture" and false
//   DisconnectDriver()       the capture window stays, unconnected
//   Show...Dialog()          the connected driver's four modal set-up dialogs
//   GrabFrame(view)          the newest frame becomes the view's picture; the capture window
//                            shows the grabbed frames from then on, until the next OpenCapture
//
// QtCapture (qt_capture.h) is the production form: the cameras Qt Multimedia lists, then the
// built-in demo camera (demo_camera.h), at most nine drivers. The clipboard is never used.
// EnumerateDrivers (driver_menu.h) lists the drivers in the main window's menu.

#include "detector/analysis/analysis_mode.h"
#include "detector/analysis/full_size_frame.h"
#include "detector/sources/sources.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace torv {

class ClipControl;
class ViewImage;
class ViewWidget;

struct DriverDescription {
    QString name;
    QString version;
    // A network or file source's own analysis mode; none for the cameras and the demo camera,
    // which take the cameras' mode of the options.
    std::optional<AnalysisMode> analysis;
};

class Capture {
  public:
    // Driver indexes 0 to 8 are asked; index 9 never is.
    static constexpr int MaxDrivers = 9;

    virtual ~Capture() = default;

    virtual std::optional<DriverDescription> GetDriverDescription(int index) = 0;
    virtual bool OpenCapture(ViewWidget &view, std::int32_t period, std::int32_t width, std::int32_t height,
                             int driverIndex = 0) = 0;
    virtual void DisconnectDriver() = 0;
    // Each answers true when the driver showed its dialog, false when nothing is connected or
    // the driver has nothing of that kind to set (it then says so).
    virtual bool ShowFormatDialog() = 0;
    virtual bool ShowSourceDialog() = 0;
    virtual bool ShowDisplayDialog() = 0;
    virtual bool ShowCompressionDialog() = 0;
    virtual void GrabFrame(ViewImage &view) = 0;
    // The frame of the last GrabFrame at the size the driver gave it, when it was scaled down to
    // fit the capture area (a null image otherwise): the full-size evidence of a saved picture.
    // It comes as the driver holds it (an image, a decoder's planes, a camera's JPEG).
    virtual FullSizeFrame GrabbedFullSizeFrame() { return {}; }

    // The clips of the connected driver: its encoded frames kept for a clip of each burst. None
    // when nothing is connected or the driver gives no frames for clips.
    virtual std::shared_ptr<ClipControl> Clips() { return nullptr; }

    // The drivers beyond the ninth, which are not listed ("name version" each).
    virtual QStringList UnlistedDrivers() const { return {}; }
    // Why the system's cameras are not listed and the network sources cannot be opened (the
    // media framework cannot be loaded); empty when they can.
    virtual QString CamerasUnavailable() const { return {}; }
    // Disconnects and makes the driver list again with these network and file sources.
    virtual void SetSources(const std::vector<SourceEntry> &) {}

    // What a network or file source says about its signal (the text names the source, password
    // hidden, and the cause). Lost and Back come while it runs; Failed ends it (it could not be
    // opened), and the capture is then disconnected. FirstFrame comes from within GrabFrame when
    // it gets a frame after grabs that found none (a source still connecting): what the view
    // held before is no picture of the scene, and is not to be compared with it.
    enum class SignalEvent { Lost, Back, Failed, FirstFrame };
    using SignalHandler = std::function<void(SignalEvent, const QString &text)>;
    void setSignalHandler(SignalHandler handler) { m_signalHandler = std::move(handler); }

  protected:
    void reportSignal(SignalEvent event, const QString &text)
    {
        if (m_signalHandler)
            m_signalHandler(event, text);
    }

  private:
    SignalHandler m_signalHandler;
};

// The message of a capture window that cannot be made.
inline const char *const CannotOpenCaptureText = "Impossible d'ouvrir la fenetre de capture";

} // namespace torv
