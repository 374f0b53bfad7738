/*
 * Gives CaptureDriver its default full-size picture and the message for set-up dialogs with
 * nothing to set, and implements CameraClips by forwarding to a PictureClips recorder made on
 * demand. Each CameraClips call copies the recorder pointer under the mutex and then calls it with
 * the lock released, so the recorder's own work never runs while m_mutex is held. With no
 * recorder, each call does nothing or answers false, nothing or an empty list.
 */
#include "detector/capture/capture_driver.h"

#include "common/dialogs.h"
#include "detector/media/media_module.h"
#include "detector/settings/language.h"
#include "detector/settings/language_keys.h"

#include <utility>

namespace torv {

std::function<FullSizeFrame()> CaptureDriver::fullSizePicture()
{
    std::function<QImage()> image = fullSizeFrame();
    // When there is no full-size frame (the newest frame was not scaled), this returns an empty
    // function rather than one that makes a null picture.
    if (!image)
        return {};
    return [image = std::move(image)]() -> FullSizeFrame { return image(); };
}

bool CaptureDriver::displayDialog(QWidget *)
{
    return nothingToSet(cameraDialogText("NoDisplaySetting"));
}

bool CaptureDriver::compressionDialog(QWidget *)
{
    return nothingToSet(cameraDialogText("NoCompression"));
}

std::shared_ptr<PictureClips> CameraClips::recorder() const
{
    std::lock_guard lock(m_mutex);
    return m_recorder;
}

bool CameraClips::wanted() const
{
    std::shared_ptr<PictureClips> r;
    {
        std::lock_guard lock(m_mutex);
        // After stop(), nothing is wanted even though the recorder still exists, until setSettings
        // clears the flag.
        if (m_stopped)
            return false;
        r = m_recorder;
    }
    return r && r->wanted();
}

void CameraClips::picture(std::function<QImage()> make, std::int64_t ns)
{
    if (const std::shared_ptr<PictureClips> r = recorder())
        r->picture(std::move(make), ns);
}

void CameraClips::lost()
{
    if (const std::shared_ptr<PictureClips> r = recorder())
        r->lost();
}

void CameraClips::setSettings(const ClipSettings &settings)
{
    std::shared_ptr<PictureClips> r;
    {
        std::lock_guard lock(m_mutex);
        m_stopped = false; // told again at every tick of a running detection
        // The recorder is made once, and only when clips are on. If the module or its factory is
        // missing, it is tried again at the next settings with clips on.
        if (!m_recorder && settings.on) {
            const MediaModule *module = mediaModule();
            if (module && module->pictureClips)
                m_recorder = module->pictureClips();
        }
        r = m_recorder;
    }
    if (r)
        r->setSettings(settings);
}

std::optional<std::string> CameraClips::movement(const std::string &newPath, std::int64_t atNs)
{
    const std::shared_ptr<PictureClips> r = recorder();
    return r ? r->movement(newPath, atNs) : std::nullopt;
}

void CameraClips::stop()
{
    std::shared_ptr<PictureClips> r;
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        r = m_recorder;
    }
    if (r) {
        // Detection stopped: no picture is compressed for clips until it runs again, and the
        // pictures kept go.
        r->stop();
        r->lost();
    }
}

std::vector<ClipNews> CameraClips::takeNews()
{
    const std::shared_ptr<PictureClips> r = recorder();
    return r ? r->takeNews() : std::vector<ClipNews>{};
}

void CameraClips::drain()
{
    if (const std::shared_ptr<PictureClips> r = recorder())
        r->drain();
}

QString cameraDialogText(const char *key)
{
    return QString::fromStdString(LanguageTextOrFallback(kCameraDialogsSection, key));
}

bool CaptureDriver::nothingToSet(const QString &text) const
{
    // The driver's name is the box's title, and the answer is always false, as for a dialog that
    // had nothing to set.
    Dialogs::current().messageBox(text.toStdString(), name().toStdString(), Dialogs::Icon::Information,
                                  Dialogs::Buttons::Ok, Dialogs::Answer::Ok);
    return false;
}

} // namespace torv
