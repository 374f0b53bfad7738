#include "detector/capture/driver_menu.h"

#include "detector/capture/capture.h"

#include <optional>

namespace torv {

std::int32_t EnumerateDrivers(Capture &capture, QMenu &menu, std::vector<QAction *> &mnuDriver)
{
    if (mnuDriver.size() < static_cast<size_t>(Capture::MaxDrivers))
        mnuDriver.resize(static_cast<size_t>(Capture::MaxDrivers), nullptr);
    std::int32_t count = 0;
    for (int index = 0; index < Capture::MaxDrivers; ++index) {
        const std::optional<DriverDescription> driver = capture.GetDriverDescription(index);
        if (!driver)
            continue;
        QAction *&entry = mnuDriver[static_cast<size_t>(index)];
        if (!entry) {
            entry = menu.addAction(QString());
            entry->setObjectName(QStringLiteral("mnuDriver%1").arg(index));
        }
        // Each part up to its first NUL, as a driver's description buffers are read.
        const QString name = driver->name.left(driver->name.indexOf(QChar(0)));
        const QString version = driver->version.left(driver->version.indexOf(QChar(0)));
        QString caption = name + QLatin1Char(' ') + version;
        // An "&" of a device name is shown, not taken as a shortcut mark.
        entry->setText(caption.replace(QLatin1Char('&'), QStringLiteral("&&")));
        entry->setEnabled(true);
        ++count;
    }
    return count;
}

} // namespace torv
