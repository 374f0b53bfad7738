#include "detector/headless/command_line.h"

#include "common/numbers.h"
#include "common/runtime_error.h"
#include "detector/events/event_options.h"
#include "detector/events/option_problems.h"
#include "detector/headless/headless_texts.h"
#include "detector/settings/language_keys.h"

#include <algorithm>
#include <optional>
#include <string>

namespace torv {

namespace {

bool parseNumber(const std::string &text, double &out)
{
    try {
        out = toDouble(text);
        return true;
    } catch (const RuntimeError &) {
        return false;
    }
}

// The option of unattended watching that an argument names ("--name" or "--name=value").
const OptionArgument *eventOption(const std::string &argument)
{
    for (const OptionArgument &o : optionArguments()) {
        const std::string name = std::string("--") + o.name;
        if (argument == name || (*o.value && argument.rfind(name + "=", 0) == 0))
            return &o;
    }
    return nullptr;
}

// The options file's key of a watching option's command-line name.
std::string optionKeyOfArgument(const std::string &argument)
{
    for (const OptionRule &r : optionRules())
        if (argument == r.argument)
            return r.key;
    return {};
}

} // namespace

CommandLine parseCommandLine(const std::vector<std::string> &args)
{
    using Kind = CommandLine::Error::Kind;
    CommandLine c;
    bool headless = false, help = false, version = false, list = false, write = false, driverGiven = false,
         watchGiven = false, sourceGiven = false;
    auto fail = [&c](Kind kind, std::string option, std::string value = {}, std::string expected = {}) {
        c.mode = CommandLine::Mode::Error;
        c.error = {kind, std::move(option), std::move(value), {}, std::move(expected)};
        return c;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        auto named = [&a](const char *name) { return a == name || a.rfind(std::string(name) + "=", 0) == 0; };
        auto value = [&](const char *name) -> std::optional<std::string> {
            const std::string prefix = std::string(name) + "=";
            if (a.rfind(prefix, 0) == 0)
                return a.substr(prefix.size());
            if (i + 1 < args.size())
                return args[++i];
            return std::nullopt;
        };
        // A whole number from low to high for an option of the settings.
        auto whole = [&](const char *name, int low, int high, const char *expected,
                         std::optional<int> &out) -> bool {
            const auto v = value(name);
            double d = 0;
            if (!v) {
                fail(Kind::NoValue, name);
                return false;
            }
            if (!parseNumber(*v, d) || d != static_cast<int>(d) || d < low || d > high) {
                fail(Kind::BadValue, name, *v, expected);
                return false;
            }
            out = static_cast<int>(d);
            watchGiven = true;
            return true;
        };
        if (a == "--headless") {
            headless = true;
        } else if (a == "--write-settings") {
            write = true;
        } else if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--version") {
            version = true;
        } else if (a == "--list-drivers") {
            list = true;
        } else if (named("--driver")) {
            std::optional<int> d;
            if (!whole("--driver", 0, 8, "ExpectDriver", d))
                return c;
            c.driver = *d;
            driverGiven = true;
        } else if (named("--delay")) {
            if (!whole("--delay", 0, 32767, "ExpectDelay", c.delay))
                return c;
        } else if (named("--threshold")) {
            if (!whole("--threshold", 1, 50, "ExpectThreshold", c.threshold))
                return c;
        } else if (named("--resolution")) {
            if (!whole("--resolution", 5, 40, "ExpectResolution", c.resolution))
                return c;
        } else if (named("--source") || named("--mask") || named("--ca-file") || named("--language") ||
                   named("--save-source")) {
            const std::string name = a.substr(0, a.find('='));
            const auto v = value(name.c_str());
            if (!v)
                return fail(Kind::NoValue, name);
            if (v->empty())
                return fail(Kind::BadValue, name, *v,
                            name == "--source" ? "ExpectSource"
                            : name == "--mask" ? "ExpectMask"
                                               : "ExpectName");
            if (name == "--source") {
                c.source = *v;
                sourceGiven = true;
            } else if (name == "--mask") {
                c.maskFile = *v;
            } else if (name == "--ca-file") {
                c.caFile = *v;
            } else if (name == "--language") {
                c.language = *v;
                continue; // the language goes with anything
            } else {
                c.saveSource = *v;
            }
            watchGiven = true;
        } else if (named("--seconds")) {
            const auto v = value("--seconds");
            double s = 0;
            if (!v)
                return fail(Kind::NoValue, "--seconds");
            if (!parseNumber(*v, s) || s <= 0 || s > 1e7)
                return fail(Kind::BadValue, "--seconds", *v, "ExpectSeconds");
            c.seconds = s;
            watchGiven = true;
        } else if (named("--mode")) {
            const auto v = value("--mode");
            if (!v)
                return fail(Kind::NoValue, "--mode");
            if (*v == "alarm")
                c.alarmMode = CommandLine::ModeChoice::Alarm;
            else if (*v == "ring")
                c.alarmMode = CommandLine::ModeChoice::Ring;
            else
                return fail(Kind::BadValue, "--mode", *v, "ExpectMode");
            watchGiven = true;
        } else if (const auto option = eventOption(a)) {
            const std::string name = option->name;
            const auto v = *option->value ? value(("--" + name).c_str()) : std::optional<std::string>("");
            if (!v)
                return fail(Kind::NoValue, "--" + name);
            EventOptions checked;
            std::string unused;
            if (!applyOptionArgument(checked, name, *v, unused)) {
                fail(Kind::BadValue, "--" + name, *v);
                c.error.key = optionKeyOfArgument(name);
                return c;
            }
            c.eventOptions.emplace_back(name, *v);
            watchGiven = true;
        } else if (a.rfind("--", 0) == 0) {
            return fail(Kind::Unknown, a);
        }
    }
    if (help)
        c.mode = CommandLine::Mode::Help;
    else if (version)
        c.mode = CommandLine::Mode::Version;
    else if (list)
        c.mode = CommandLine::Mode::ListDrivers;
    else if (write)
        c.mode = CommandLine::Mode::WriteSettings;
    else if (headless)
        c.mode = CommandLine::Mode::Headless;
    else if (watchGiven || driverGiven)
        return fail(Kind::NotHeadless, {});
    if (c.mode == CommandLine::Mode::Headless && driverGiven && sourceGiven)
        return fail(Kind::DriverAndSource, {});
    if (!c.saveSource.empty() && (c.mode != CommandLine::Mode::WriteSettings || !sourceGiven))
        return fail(Kind::SaveSourceAlone, "--save-source");
    return c;
}

std::string commandLineErrorText(const CommandLine &commandLine)
{
    using Kind = CommandLine::Error::Kind;
    const CommandLine::Error &e = commandLine.error;
    switch (e.kind) {
    case Kind::None:
        break;
    case Kind::Unknown:
        return headlessText("SeeHelp", {headlessText("UnknownOption", {e.option})});
    case Kind::NoValue:
        return headlessText("SeeHelp", {headlessText("NeedsValue", {e.option})});
    case Kind::BadValue:
        if (!e.key.empty())
            return optionValueProblem(e.option, e.key, e.value);
        return languageTextWith(kOptionsSection, "NonValide",
                                {e.option, e.value, headlessText(e.expected.c_str())});
    case Kind::NotHeadless:
        return headlessText("SeeHelp", {headlessText("NeedsHeadless")});
    case Kind::DriverAndSource:
        return headlessText("SeeHelp", {headlessText("DriverAndSource")});
    case Kind::SaveSourceAlone:
        return headlessText("SeeHelp", {headlessText("SaveSourceAlone")});
    }
    return {};
}

int commandLineErrorStatus(const CommandLine &commandLine)
{
    return commandLine.error.kind == CommandLine::Error::Kind::BadValue ? kExitConfiguration : kExitUsage;
}

std::string usageText()
{
    std::string options;
    for (const OptionArgument &o : optionArguments()) {
        std::string head = std::string("  --") + o.name + (*o.value ? std::string(" ") + o.value : "");
        head.resize(std::max<std::size_t>(head.size() + 2, 26), ' ');
        std::string help = o.help;
        for (std::size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
            help.insert(at + 1, std::string(26, ' '));
        options += head + help + "\n";
    }
    return "Usage: TorvDetect [--headless [--driver N | --source URL_OR_FILE [--ca-file FILE]]\n"
           "                  [--mode alarm|ring] [--seconds S] [--mask FILE] [settings] [options]]\n"
           "                  [--write-settings [settings] [options] [--source URL --save-source NAME]]\n"
           "                  [--list-drivers] [--version] [--help]\n"
           "\n"
           "Without arguments Torv Detect opens its window.\n"
           "\n"
           "  --headless      watch without a window: the detection cycle runs on a capture\n"
           "                  driver with the parameters and the mode of the settings file\n"
           "                  (start delay, resolution, threshold, alarm or ring mode), and prints\n"
           "                  one line per event; Ctrl+C or SIGTERM stops it. Without a settings\n"
           "                  file: alarm mode, a start delay of 1 s, the system's language\n"
           "  --driver N      the driver to watch with, a number of --list-drivers (0 to 8;\n"
           "                  default 0: the first camera; with no camera, the first saved\n"
           "                  source; with neither, the demo camera)\n"
           "  --source S      watch a network camera or a video file instead: an rtsp://,\n"
           "                  rtsps://, http:// or https:// URL (user:password@ in it if needed),\n"
           "                  a video file (played in a loop), or the name of a saved source\n"
           "                  (in any case: 'porch' finds \"Porch\")\n"
           "  --ca-file FILE  the PEM file of the CA (or the certificate) of an rtsps:// --source,\n"
           "                  trusted besides the system's\n"
           "  --mode M        alarm (save pictures) or ring (play the sound), instead of the\n"
           "                  mode of the settings file\n"
           "  --seconds S     stop by itself after S seconds\n"
           "  --mask FILE     ignore movement in the parts of the picture this file masks,\n"
           "                  instead of the mask saved for the camera or the source: a text\n"
           "                  of rectangles of the 320x240 frame, one a line \"x y width height\",\n"
           "                  or a PNG picture, black where masked, placed as the frame is\n"
           "                  (a picture of the camera's full size lands exactly on it)\n"
           "  --write-settings  write the settings file and the options file with the settings\n"
           "                  and options given, over what they hold, then end; with --source\n"
           "                  and --save-source NAME, also save the source under NAME\n"
           "  --list-drivers  list the capture drivers and their numbers (cameras, the saved\n"
           "                  network and file sources, the demo camera)\n"
           "  --version       the program's version\n"
           "  --help          this text\n"
           "\n"
           "Settings, over those of the settings file:\n"
           "  --language L    the language of the printed lines: the name of a language file\n"
           "                  (Anglais, Francais)\n"
           "  --delay S       the start delay in seconds (0 to 32767)\n"
           "  --threshold N   the trigger threshold (1 to 50)\n"
           "  --resolution N  the zones per side of the grid (5 to 40)\n"
           "\n"
           "A value that an option refuses, a mask, a schedule, an MQTT option or a --source that\n"
           "cannot be used ends the watch at start with one line and the exit status 78.\n"
           "\n"
           "Options of the headless watch, over those of the options file\n"
           "(" +
           optionsFilePath() + "):\n" + options +
           "\n"
           "In alarm mode pictures go to the folder MM-DD-YYYY/ of the day (beside the program, or\n"
           "as --pictures says), named Intrus<n>.bmp with n above every picture already there; in ring\n"
           "mode Son/Torv.mp3 plays.\n";
}

} // namespace torv
