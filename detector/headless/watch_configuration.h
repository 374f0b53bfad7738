#pragma once

// What the headless watch reads before it starts: the settings, the options (the file's, then the
// command line's), the driver of --source and the saved mask.

#include "detector/capture/capture.h"
#include "detector/events/event_options.h"
#include "detector/headless/command_line.h"
#include "detector/settings/settings.h"

#include <memory>
#include <string>
#include <vector>

namespace torv {

class CaptureDriver;
class ZoneMask;

// The settings file's values, or the defaults when it is missing. A file that does not read is
// said in problem, and the defaults apply.
DetectorSettings readWatchSettings(std::string &problem);

// The one driver of --source: a saved source of that name (its own case first, then any case),
// or else the URL or file itself.
std::vector<std::unique_ptr<CaptureDriver>> sourceDrivers(const std::string &source);

// The options file with the command line's options over it. problems receives the file's
// complaints; analysisGiven says whether --analysis was among the command line's.
EventOptions watchOptions(const CommandLine &commandLine, std::vector<std::string> &problems,
                          bool &analysisGiven);

// The mask saved for the watched driver: with its source in the sources file, or for the camera
// of that name in the options file. from says which.
std::string savedMask(const DriverDescription &driver, const EventOptions &options, std::string &from);

// "12 % of the picture ignored".
std::string maskShare(const ZoneMask &mask);

} // namespace torv
