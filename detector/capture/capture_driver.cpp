#include "detector/capture/capture_driver.h"

#include "common/dialogs.h"
#include "detector/settings/language.h"
#include "detector/settings/language_keys.h"

#include <utility>

namespace torv {

std::function<FullSizeFrame()> CaptureDriver::fullSizePicture()
{
    std::function<QImage()> image = fullSizeFrame();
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

QString cameraDialogText(const char *key)
{
    return QString::fromStdString(LanguageTextOrFallback(kCameraDialogsSection, key));
}

bool CaptureDriver::nothingToSet(const QString &text) const
{
    Dialogs::current().messageBox(text.toStdString(), name().toStdString(), Dialogs::Icon::Information,
                                  Dialogs::Buttons::Ok, Dialogs::Answer::Ok);
    return false;
}

} // namespace torv
