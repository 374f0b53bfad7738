#pragma once

// The detector's command line. Without arguments the detector opens its window. With
// --headless it runs the detection cycle without a window: the driver chosen by --driver
// (default: the first, the demo camera on a machine without a camera), the parameters and the
// mode of the settings file, one line on standard output per event, until Ctrl+C or SIGTERM
// (or --seconds). The settings file is only read, never written, except by --write-settings.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace torv {

// Exit statuses besides 0 (done) and 1 (the source or the capture failed): a command line that
// does not read, and a configuration that cannot be watched with (sysexits' EX_CONFIG, which a
// service manager shows as such and need not restart).
inline constexpr int kExitUsage = 2;
inline constexpr int kExitConfiguration = 78;

struct CommandLine {
    enum class Mode { Window, Headless, WriteSettings, Help, Version, ListDrivers, Error };
    Mode mode = Mode::Window;
    int driver = 0;     // driver index, 0 to 8
    std::string source; // --source: a URL, a video file or the name of a saved source, instead of --driver
    std::string caFile; // --ca-file: the CA of an rtsps:// --source
    double seconds = 0; // headless run time; 0 runs until a signal
    enum class ModeChoice { Settings, Alarm, Ring };
    ModeChoice alarmMode = ModeChoice::Settings; // --mode alarm or ring: instead of the settings file
    std::string maskFile; // --mask: the parts of the picture to ignore, instead of the saved mask
    std::string language; // --language: instead of the settings file's or the system's
    // --delay, --threshold, --resolution: instead of the settings file's.
    std::optional<int> delay, threshold, resolution;
    std::string saveSource; // --save-source NAME: --write-settings also saves --source under NAME
    // Options of unattended watching given on the command line (name without "--", value),
    // applied over the options file in this order.
    std::vector<std::pair<std::string, std::string>> eventOptions;

    // With Mode::Error: what does not read. BadValue is a value that an option refuses (said with
    // the words of the options dialog); the others are a command line that does not read.
    struct Error {
        enum class Kind { None, Unknown, NoValue, BadValue, NotHeadless, DriverAndSource, SaveSourceAlone };
        Kind kind = Kind::None;
        std::string option;   // "--mqtt-port"
        std::string value;    // as given
        std::string key;      // BadValue: the options file's key of a watching option
        std::string expected; // BadValue of another option: the key of what it takes
    } error;
};

// The arguments after the program's name. Arguments the detector does not know are left to the
// window toolkit (-platform, -style ...) unless they start with "--".
CommandLine parseCommandLine(const std::vector<std::string> &args);

// The error of a Mode::Error command line in one line of the current language, and its status.
std::string commandLineErrorText(const CommandLine &commandLine);
int commandLineErrorStatus(const CommandLine &commandLine);

// The text of --help, in the current language.
std::string usageText();

} // namespace torv
