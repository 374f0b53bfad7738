#pragma once

// CaptureDriver: one video source behind QtCapture (a camera, the demo camera). Internal to the
// capture module; the rest of the detector uses the Capture seam.

#include "detector/analysis/analysis_mode.h"
#include "detector/analysis/full_size_frame.h"
#include "detector/recording/picture_clips.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QWidget;

namespace torv {

class ClipControl;

// The clips of a driver whose frames are pictures (a camera, the demo camera). The recorder
// (PictureClips, in the media module) is made when clips are first turned on, so that a driver
// without clips never opens the module for them; before that, and when the module cannot be
// opened, there are no clips. Pictures are wanted only while clips are on and detection runs
// (from its settings, told at every tick, to its stop()). Used from the tick's thread and the
// picture writer's.
class CameraClips final : public PictureClips {
  public:
    bool wanted() const override;
    void picture(std::function<QImage()> make, std::int64_t ns) override;
    void lost() override;
    void setSettings(const ClipSettings &settings) override;
    std::optional<std::string> movement(const std::string &newPath, std::int64_t atNs) override;
    void stop() override;
    std::vector<ClipNews> takeNews() override;
    void drain() override;

  private:
    std::shared_ptr<PictureClips> recorder() const;

    mutable std::mutex m_mutex;
    std::shared_ptr<PictureClips> m_recorder;
    bool m_stopped = false; // detection stopped: nothing wanted until the next settings
};

class CaptureDriver : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;
    ~CaptureDriver() override = default;

    virtual QString name() const = 0;
    virtual QString version() const = 0;

    // Starts and stops delivering frames. start() answers false when the source cannot start.
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isStarted() const = 0;

    // The newest frame as a Format_RGB32 image; an empty image before the first one. A frame
    // larger than the capture area comes scaled down to fit it (frame_fit.h).
    virtual QImage newestFrame() = 0;
    // The frame last given by newestFrame() at the size it came in, when it was scaled down: made
    // only when called, so that only a saved picture pays for it. Empty when it was not scaled.
    virtual std::function<QImage()> fullSizeFrame() { return {}; }
    // The same frame as the driver holds it (an image, a decoder's planes, a camera's JPEG), for
    // the picture writer to encode; by default fullSizeFrame()'s image.
    virtual std::function<FullSizeFrame()> fullSizePicture();
    // The recorder of clips fed by this driver's encoded frames; none when it gives none.
    virtual std::shared_ptr<ClipControl> clips() { return nullptr; }
    // A network or file source's own analysis mode; none for a camera.
    virtual std::optional<AnalysisMode> analysisMode() const { return std::nullopt; }

    // The four set-up dialogs, modal over parent. False when there is nothing of that kind to
    // set; the driver then says so.
    virtual bool formatDialog(QWidget *parent) = 0;
    virtual bool sourceDialog(QWidget *parent) = 0;
    virtual bool displayDialog(QWidget *parent);
    virtual bool compressionDialog(QWidget *parent);

  signals:
    // A new frame is there (a surface showing live preview at every frame listens).
    void frameReady();
    // A live source stopped delivering (the text says which and why, password hidden); the
    // driver keeps trying and says signalBack() at its next frame.
    void signalLost(const QString &text);
    void signalBack(const QString &text);
    // The source could not be opened at all (bad address, refused, wrong password, not video):
    // the driver has stopped.
    void failed(const QString &text);

  protected:
    // The message of a dialog with nothing to set.
    bool nothingToSet(const QString &what) const;
};

// A text of the cameras' set-up dialogs and notes, in the chosen language.
QString cameraDialogText(const char *key);

} // namespace torv
