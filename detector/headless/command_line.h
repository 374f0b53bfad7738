#pragma once

// The detector's command line. Without arguments the detector opens its window. With
// --headless it runs the detection cycle without a window: the driver chosen by --driver
// (default: the first, the demo camera on a machine without a camera), the parameters and the
// mode of the settings file, one line on standard output per event, until Ctrl+C or SIGTERM
// (or --seconds). The settings file is only read, never written.

#include <string>
#include <utility>
#include <vector>

namespace torv {

struct CommandLine {
    enum class Mode { Window, Headless, Help, Version, ListDrivers, Error };
    Mode mode = Mode::Window;
    int driver = 0;     // driver index, 0 to 8
    std::string source; // --source: a URL, a video file or the name of a saved source, instead of --driver
    double seconds = 0; // headless run time; 0 runs until a signal
    enum class ModeChoice { Settings, Alarm, Ring };
    ModeChoice alarmMode = ModeChoice::Settings; // --mode alarm or ring: instead of the settings file
    std::string maskFile; // --mask: the parts of the picture to ignore, instead of the saved mask
    std::string error;    // with Mode::Error
    // Options of unattended watching given on the command line (name without "--", value),
    // applied over the options file in this order.
    std::vector<std::pair<std::string, std::string>> eventOptions;
};

// The arguments after the program's name. Arguments the detector does not know are left to the
// window toolkit (-platform, -style ...) unless they start with "--".
CommandLine parseCommandLine(const std::vector<std::string> &args);

std::string usageText();

} // namespace torv
