#include "detector/capture/capture_driver.h"

#include "common/dialogs.h"

namespace torv {

bool CaptureDriver::displayDialog(QWidget *)
{
    return nothingToSet(QStringLiteral("Ce pilote n'a aucun réglage d'affichage."));
}

bool CaptureDriver::compressionDialog(QWidget *)
{
    return nothingToSet(QStringLiteral("Ce pilote ne compresse pas les images : il n'y a rien à régler."));
}

bool CaptureDriver::nothingToSet(const QString &text) const
{
    Dialogs::current().messageBox(text.toStdString(), name().toStdString(), Dialogs::Icon::Information,
                                  Dialogs::Buttons::Ok, Dialogs::Answer::Ok);
    return false;
}

} // namespace torv
