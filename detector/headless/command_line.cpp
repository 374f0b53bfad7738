#include "detector/headless/command_line.h"

#include "common/numbers.h"
#include "common/runtime_error.h"
#include "detector/events/event_options.h"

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

} // namespace

CommandLine parseCommandLine(const std::vector<std::string> &args)
{
    CommandLine c;
    bool headless = false, help = false, version = false, list = false, driverGiven = false,
         secondsGiven = false, modeGiven = false, sourceGiven = false, maskGiven = false;
    EventOptions checked;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        auto value = [&](const char *name) -> std::optional<std::string> {
            const std::string prefix = std::string(name) + "=";
            if (a.rfind(prefix, 0) == 0)
                return a.substr(prefix.size());
            if (i + 1 < args.size())
                return args[++i];
            return std::nullopt;
        };
        if (a == "--headless") {
            headless = true;
        } else if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--version") {
            version = true;
        } else if (a == "--list-drivers") {
            list = true;
        } else if (a == "--driver" || a.rfind("--driver=", 0) == 0) {
            const auto v = value("--driver");
            double d = 0;
            if (!v || !parseNumber(*v, d) || d != static_cast<int>(d) || d < 0 || d > 8) {
                c.mode = CommandLine::Mode::Error;
                c.error = "--driver takes a driver number from 0 to 8";
                return c;
            }
            c.driver = static_cast<int>(d);
            driverGiven = true;
        } else if (a == "--source" || a.rfind("--source=", 0) == 0) {
            const auto v = value("--source");
            if (!v || v->empty()) {
                c.mode = CommandLine::Mode::Error;
                c.error = "--source takes a URL, a video file or the name of a saved source";
                return c;
            }
            c.source = *v;
            sourceGiven = true;
        } else if (a == "--mask" || a.rfind("--mask=", 0) == 0) {
            const auto v = value("--mask");
            if (!v || v->empty()) {
                c.mode = CommandLine::Mode::Error;
                c.error = "--mask takes a mask file (text or PNG)";
                return c;
            }
            c.maskFile = *v;
            maskGiven = true;
        } else if (a == "--seconds" || a.rfind("--seconds=", 0) == 0) {
            const auto v = value("--seconds");
            double s = 0;
            if (!v || !parseNumber(*v, s) || s <= 0 || s > 1e7) {
                c.mode = CommandLine::Mode::Error;
                c.error = "--seconds takes a positive number of seconds";
                return c;
            }
            c.seconds = s;
            secondsGiven = true;
        } else if (a == "--mode" || a.rfind("--mode=", 0) == 0) {
            const auto v = value("--mode");
            if (v && *v == "alarm") {
                c.alarmMode = CommandLine::ModeChoice::Alarm;
            } else if (v && *v == "ring") {
                c.alarmMode = CommandLine::ModeChoice::Ring;
            } else {
                c.mode = CommandLine::Mode::Error;
                c.error = "--mode takes alarm or ring";
                return c;
            }
            modeGiven = true;
        } else if (const auto option = eventOption(a)) {
            const std::string name = option->name;
            const auto v = *option->value ? value(("--" + name).c_str()) : std::optional<std::string>("");
            if (!v || !applyOptionArgument(checked, name, *v, c.error)) {
                if (!v)
                    c.error = "--" + name + " takes a value";
                c.mode = CommandLine::Mode::Error;
                return c;
            }
            c.eventOptions.emplace_back(name, *v);
        } else if (a.rfind("--", 0) == 0) {
            c.mode = CommandLine::Mode::Error;
            c.error = "unknown option " + a;
            return c;
        }
    }
    if (help)
        c.mode = CommandLine::Mode::Help;
    else if (version)
        c.mode = CommandLine::Mode::Version;
    else if (list)
        c.mode = CommandLine::Mode::ListDrivers;
    else if (headless)
        c.mode = CommandLine::Mode::Headless;
    else if (driverGiven || secondsGiven || modeGiven || sourceGiven || maskGiven ||
             !c.eventOptions.empty()) {
        c.mode = CommandLine::Mode::Error;
        c.error = "--driver, --source, --seconds, --mode, --mask and the watching options go with --headless";
    }
    if (c.mode == CommandLine::Mode::Headless && driverGiven && sourceGiven) {
        c.mode = CommandLine::Mode::Error;
        c.error = "--driver and --source cannot go together";
    }
    return c;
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
    return "Usage: TorvDetect [--headless [--driver N | --source URL_OR_FILE] [--mode alarm|ring] [--seconds "
           "S] [--mask FILE] [options]] "
           "[--list-drivers] [--version] [--help]\n"
           "\n"
           "Without arguments Torv Detect opens its window.\n"
           "\n"
           "  --headless      watch without a window: the detection cycle runs on a capture\n"
           "                  driver with the parameters and the mode of the settings file\n"
           "                  (start delay, resolution, threshold, alarm or ring mode), and prints\n"
           "                  one line per event; Ctrl+C or SIGTERM stops it\n"
           "  --driver N      the driver to watch with, a number of --list-drivers (0 to 8;\n"
           "                  default 0: the first camera; with no camera, the first saved\n"
           "                  source; with neither, the demo camera)\n"
           "  --source S      watch a network camera or a video file instead: an rtsp://,\n"
           "                  http:// or https:// URL (user:password@ in it if needed), a\n"
           "                  video file (played in a loop), or the name of a saved source\n"
           "                  (in any case: 'porch' finds \"Porch\")\n"
           "  --mode M        alarm (save pictures) or ring (play the sound), instead of the\n"
           "                  mode of the settings file\n"
           "  --seconds S     stop by itself after S seconds\n"
           "  --mask FILE     ignore movement in the parts of the picture this file masks,\n"
           "                  instead of the mask saved for the camera or the source: a text\n"
           "                  of rectangles of the 320x240 frame, one a line \"x y width height\",\n"
           "                  or a PNG picture, black where masked\n"
           "  --list-drivers  list the capture drivers and their numbers (cameras, the saved\n"
           "                  network and file sources, the demo camera)\n"
           "  --version       the program's version\n"
           "  --help          this text\n"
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
