#pragma once

// The options of unattended watching: where pictures go and how much disk they may take, the
// burst's quiet period, the desktop notification and the MQTT broker. They live in an INI file
// of their own beside the settings file; the headless command line takes the same options.

#include "detector/analysis/analysis_mode.h"
#include "detector/events/arming_schedule.h"

#include <cstdint>
#include <string>
#include <vector>

namespace torv {

struct MqttOptions {
    // Whether ON/OFF on the command topic arm and disarm detection. Auto: only when the broker
    // authenticates this client with a password (a password file). A CA file proves who the
    // broker is, not who publishes on it, and a user name without a password proves nothing:
    // with either alone, or on an open broker, MQTT is read-only.
    enum class Commands { Auto, On, Off };

    std::string host; // empty: no MQTT
    int port = 1883;
    std::string user;
    std::string passwordFile; // a file readable by its owner only, holding the password
    std::string caFile;       // TLS with this CA certificate file; empty: no TLS
    std::string id;           // the device's name in topics and discovery; empty: the host name
    std::string topic;        // the base topic; empty: torvdetect/<id>
    bool discovery = true;    // Home Assistant's discovery messages under homeassistant/
    Commands commands = Commands::Auto;
    int keepalive = 30; // seconds; also how long a connection attempt waits for the broker's answer
    bool enabled() const { return !host.empty(); }
    bool commandsAccepted() const
    {
        return commands == Commands::On ||
               (commands == Commands::Auto && !passwordFile.empty());
    }
    bool operator==(const MqttOptions &) const = default;
};

struct EventOptions {
    std::string picturesFolder;     // the folder of the dated folders; empty: the program folder
    std::int64_t reserveMiB = 1024; // no picture is saved while less is free; 0: no reserve
    int keepDays = 0;               // dated folders of the last N days are kept; 0: all
    int quietSeconds = 10;          // a burst of movement ends after this long without movement
    bool notify = true;             // desktop notification while the window is hidden in the tray
    // How the cameras and the demo camera are analysed (network and file sources have their own).
    AnalysisMode cameraAnalysis = AnalysisMode::Classic;
    bool fullSizePictures = true; // a scaled frame's picture keeps the full-size frame beside it
    // Clips of the bursts (alarm mode): the video from the pre-roll before the first movement to
    // the post-roll after the last, at most the maximum length each.
    bool clips = true;
    int clipPreRollS = 3;     // 0 to 30
    int clipPostRollS = 5;    // 0 to 60
    int clipMaxLengthS = 120; // 10 to 3600
    int totalSizeCapMB = 0;   // pictures and clips together, oldest days removed first; 0: no cap
    MqttOptions mqtt;
    // Masks and schedule.
    ArmingSchedule schedule; // when detection is armed
    struct CameraMask {
        std::string camera; // the driver's name
        std::string mask;   // ZoneMask's one-line form
        bool operator==(const CameraMask &) const = default;
    };
    std::vector<CameraMask> cameraMasks; // the [Masks] section: one per camera that has one

    bool operator==(const EventOptions &) const = default;
};

// How one option reads, the same in the file, on the command line and in the options dialog:
// a whole number from low to high, a switch (0 or 1), or any text.
struct OptionRule {
    enum class Kind { Text, Integer, Switch };
    const char *key;      // in the options file
    const char *argument; // on the command line, without "--"
    Kind kind;
    std::int64_t low = 0, high = 0; // Integer: the range, both included
};
const std::vector<OptionRule> &optionRules();

// Whether a value reads under the rule of the option with this file key (false for a key that
// is no option).
bool optionValueFits(const std::string &key, const std::string &value);

// A value of the options file that does not read: its key and value; the default applies.
struct OptionProblem {
    std::string key, value;
};

// Why a password file cannot be used: it is missing, a folder, unreadable, or others may read it.
struct PasswordFileCheck {
    enum class State { Ok, Missing, Folder, Unreadable, Shared } state = State::Ok;
    std::string reason; // Unreadable: the system's words
    unsigned mode = 0;  // Shared: the file's permission bits
};
PasswordFileCheck checkPasswordFile(const std::string &path);
// The mask of a camera (the one-line form; empty for none), and setting it (an empty line
// removes it).
std::string cameraMask(const EventOptions &options, const std::string &camera);
void setCameraMask(EventOptions &options, const std::string &camera, const std::string &mask);

// The options file: "TorvDetect v2 options.ini" beside the settings file.
std::string optionsFilePath();

// Reads the options file; keys that are missing or do not read keep their defaults, and each
// such value is described in problems (when given).
EventOptions readOptionsFile(const std::string &path, std::vector<std::string> *problems = nullptr);
EventOptions readOptionsFile(const std::string &path, std::vector<OptionProblem> &problems);

// Writes the whole options file through a temporary file renamed over it. False, with the reason,
// when it cannot; the earlier file is then left as it was.
bool writeOptionsFile(const std::string &path, const EventOptions &options, std::string &error);

// One option of the command line, "--name value": the long names (without "--") and what they
// take, in the order of the usage text (whose words are in the language files).
struct OptionArgument {
    const char *name;
    const char *value; // empty for a switch
};
const std::vector<OptionArgument> &optionArguments();

// Applies one command-line option (name without "--"); false with the reason for a value that
// does not fit.
bool applyOptionArgument(EventOptions &options, const std::string &name, const std::string &value,
                         std::string &error);

} // namespace torv
