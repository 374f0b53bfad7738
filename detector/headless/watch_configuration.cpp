#include "detector/headless/watch_configuration.h"

#include "common/runtime_error.h"
#include "detector/analysis/zone_mask.h"
#include "detector/capture/capture_driver.h"
#include "detector/capture/qt_capture.h"
#include "detector/settings/files.h"
#include "detector/sources/sources.h"

#include <QString>

#include <algorithm>

namespace torv {

DetectorSettings readWatchSettings(std::string &problem)
{
    DetectorSettings settings = DetectorSettings::defaults();
    SettingsFile file(settingsFilePath());
    if (!file.readable())
        return settings;
    DetectorSettings read;
    try {
        file.load(read);
        settings = read;
    } catch (const RuntimeError &e) {
        problem = "settings: " + file.path() + ": " + e.description() + "; the defaults apply";
    }
    return settings;
}

std::vector<std::unique_ptr<CaptureDriver>> sourceDrivers(const std::string &source)
{
    const QString given = QString::fromStdString(source).trimmed();
    SourceEntry entry{QString(), QString::fromStdString(source)};
    const std::vector<SourceEntry> saved = readSources(sourcesFilePath());
    for (const Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        const auto found = std::find_if(saved.begin(), saved.end(), [&](const SourceEntry &s) {
            return s.name.trimmed().compare(given, cs) == 0;
        });
        if (found != saved.end()) {
            entry = *found;
            break;
        }
    }
    std::vector<std::unique_ptr<CaptureDriver>> drivers;
    drivers.push_back(QtCapture::sourceDriver(entry));
    return drivers;
}

EventOptions watchOptions(const CommandLine &commandLine, std::vector<std::string> &problems,
                          bool &analysisGiven)
{
    EventOptions options = readOptionsFile(optionsFilePath(), &problems);
    analysisGiven = false;
    for (const auto &[name, value] : commandLine.eventOptions) {
        std::string unused;
        applyOptionArgument(options, name, value, unused);
        analysisGiven = analysisGiven || name == "analysis";
    }
    return options;
}

std::string savedMask(const DriverDescription &driver, const EventOptions &options, std::string &from)
{
    for (const SourceEntry &s : readSources(sourcesFilePath())) {
        const QString name = s.name.trimmed().isEmpty() ? QStringLiteral("Source") : s.name.trimmed();
        if (name == driver.name && hidePassword(s.url) == driver.version) {
            from = "saved with the source";
            return s.mask;
        }
    }
    from = "saved for the camera";
    return cameraMask(options, driver.name.toStdString());
}

std::string maskShare(const ZoneMask &mask)
{
    const int area = ZoneMask::Width * ZoneMask::Height;
    const int percent = std::max(1, (mask.maskedPixels() * 100 + area / 2) / area);
    return std::to_string(percent) + " % of the picture ignored";
}

} // namespace torv
