#pragma once

// What the headless watch reads and checks before it starts: the settings and their language,
// the options (the file's, then the command line's), the source of --source and the masks. A
// configuration that cannot be watched with is said here, in the language of the run, so that
// the watch ends at start rather than run without it.

#include "detector/capture/capture.h"
#include "detector/events/event_options.h"
#include "detector/headless/command_line.h"
#include "detector/settings/settings.h"
#include "detector/sources/sources.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace torv {

class ZoneMask;

struct WatchSettings {
    DetectorSettings settings;
    bool fromFile = false; // false: no settings file, the defaults of a first run apply
    // A settings file that does not read (the defaults apply): the program's error number, 0 when
    // it reads.
    std::int32_t problem = 0;
};

// The settings file's values; without a file, the defaults of a headless first run: alarm mode
// and a start delay of 1 s, so that a first watch saves pictures. A file that does not read is
// said in problem, and the window's defaults apply, in the system's language.
WatchSettings readWatchSettings();

// The command line's settings over these: --mode, --delay, --threshold, --resolution.
void applyCommandLineSettings(const CommandLine &commandLine, DetectorSettings &settings);

// The language of the run: --language (a language file's name, in any case), else the settings
// file's, else the system's. An unknown --language is said in error.
std::string watchLanguage(const CommandLine &commandLine, const WatchSettings &settings, std::string &error);

// The source of --source: a saved source of that name (its own case first, then any case), or
// else the URL or file itself, with --ca-file over its CA file. A name that is neither a saved
// source, a URL nor a file, and an address that cannot be watched (sourceProblem), are said in error.
bool findSource(const CommandLine &commandLine, SourceEntry &source, std::string &error);

// The options file with the command line's options over it. problems receives, one line each,
// what the watch cannot start with (the broker's options, the schedule, the masks, the files of
// MQTT); notes what only falls back to a default. analysisGiven says whether --analysis was given.
EventOptions watchOptions(const CommandLine &commandLine, std::vector<std::string> &problems,
                          std::vector<std::string> &notes, bool &analysisGiven);

// The mask of the watch: --mask, else the one saved with the source or for the camera. from is
// said before its share ("mask from ceiling.png: 12 % of the picture ignored"). False with the
// reason when it does not read.
bool watchMask(const CommandLine &commandLine, const DriverDescription &driver, const EventOptions &options,
               ZoneMask &mask, std::string &from, std::string &error);

// "12 % of the picture ignored".
std::string maskShare(const ZoneMask &mask);

// --write-settings: the settings file and the options file with the command line's values over
// what they hold, and the source of --save-source; one line each in lines. False with the reason
// in lines when a file cannot be written.
bool writeWatchSettings(const CommandLine &commandLine, const WatchSettings &settings,
                        std::vector<std::string> &lines);

} // namespace torv
