/*
 * Gathers and checks everything the headless watch needs from the settings, options and sources
 * files and the parsed command line, and turns each unusable value into a message in the run's
 * language. readWatchSettings supplies the base settings, and watchLanguage picks the run's
 * language. findSource, watchOptions and watchMask each fill an out value and report what would
 * stop the watch. writeWatchSettings performs its own merge: it reuses watchLanguage and
 * applyCommandLineSettings on the read settings and writes the three files in turn.
 */
#include "detector/headless/watch_configuration.h"

#include "common/runtime_error.h"
#include "detector/analysis/zone_mask.h"
#include "detector/events/option_problems.h"
#include "detector/headless/headless_texts.h"
#include "detector/settings/files.h"
#include "detector/settings/language.h"
#include "detector/settings/language_keys.h"

#include <QFileInfo>
#include <QString>

#include <algorithm>

namespace torv {

WatchSettings readWatchSettings()
{
    WatchSettings read;
    read.settings = DetectorSettings::defaults();
    SettingsFile file(settingsFilePath());
    if (!file.readable()) {
        read.settings.Alarme = true;
        read.settings.CAR = 1;
        read.settings.Langue = systemLanguage();
        return read;
    }
    // Set before the load, so it stays true when the file exists but fails to read; problem then
    // tells that case apart from a clean read.
    read.fromFile = true;
    // Loading into a separate record means a throw partway leaves read.settings at the defaults,
    // not half filled.
    DetectorSettings loaded;
    try {
        file.load(loaded);
        read.settings = loaded;
    } catch (const RuntimeError &e) {
        read.problem = e.number();
        read.settings.Langue = systemLanguage(); // its language is not known either
    }
    return read;
}

// Each option absent from the command line leaves the value read; the Settings mode choice keeps
// Alarme, and any other choice sets it true only for Alarm.
void applyCommandLineSettings(const CommandLine &commandLine, DetectorSettings &settings)
{
    if (commandLine.alarmMode != CommandLine::ModeChoice::Settings)
        settings.Alarme = commandLine.alarmMode == CommandLine::ModeChoice::Alarm;
    if (commandLine.delay)
        settings.CAR = static_cast<std::int16_t>(*commandLine.delay);
    if (commandLine.threshold)
        settings.Seuil = static_cast<std::int16_t>(*commandLine.threshold);
    if (commandLine.resolution)
        settings.Resolution = static_cast<std::int16_t>(*commandLine.resolution);
}

std::string watchLanguage(const CommandLine &commandLine, const WatchSettings &settings, std::string &error)
{
    const std::vector<std::string> shipped = shippedLanguages();
    // Without --language the settings' language is used as it stands, even one not among the
    // shipped files.
    if (commandLine.language.empty())
        return settings.settings.Langue;
    const QString given = QString::fromStdString(commandLine.language);
    // The match ignores case but returns the shipped spelling, so --language given in capitals
    // yields the file's own name.
    for (const std::string &name : shipped)
        if (QString::fromStdString(name).compare(given, Qt::CaseInsensitive) == 0)
            return name;
    // Builds "a, b, c" for the message: the first name gets no separator.
    std::string names;
    for (const std::string &name : shipped)
        names += (names.empty() ? "" : ", ") + name;
    error = headlessText("BadLanguage", {commandLine.language, names});
    // The language read is still returned, so a caller that ignores error runs in it.
    return settings.settings.Langue;
}

bool findSource(const CommandLine &commandLine, SourceEntry &source, std::string &error)
{
    const QString given = QString::fromStdString(commandLine.source).trimmed();
    const std::vector<SourceEntry> saved = readSources(sourcesFilePath());
    bool found = false;
    // Two passes: an exact-case match wins over a name that differs only in case, and the first
    // entry found in each pass is taken.
    for (const Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        const auto at = std::find_if(saved.begin(), saved.end(), [&](const SourceEntry &s) {
            return s.name.trimmed().compare(given, cs) == 0;
        });
        if (at != saved.end()) {
            source = *at;
            found = true;
            break;
        }
    }
    if (!found) {
        // The URL keeps the argument untrimmed, while the comparisons above used the trimmed text;
        // the name stays empty.
        source = SourceEntry{QString(), QString::fromStdString(commandLine.source)};
        // A bare name that is no file is a saved source's name mistyped, not a file to look for.
        if (isFileSource(given) && !given.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) &&
            !QFileInfo::exists(given)) {
            std::string names;
            for (const SourceEntry &s : saved)
                names += (names.empty() ? "" : ", ") + s.name.trimmed().toStdString();
            error = headlessText(
                "NoSuchSource", {commandLine.source, names.empty() ? headlessText("NoSavedSources") : names});
            return false;
        }
    }
    // An address that can never be watched is said now, not retried by a service for ever.
    if (const QString problem = sourceProblem(source.url); !problem.isEmpty()) {
        error = headlessText("BadSource", {hidePassword(source.url).toStdString(), problem.toStdString()});
        return false;
    }
    // --ca-file replaces a saved source's CA file; whichever one results is checked only when
    // non-empty.
    if (!commandLine.caFile.empty())
        source.caFile = QString::fromStdString(commandLine.caFile);
    if (!source.caFile.isEmpty())
        if (const std::string problem = caFileProblem(source.caFile.toStdString()); !problem.empty()) {
            error = problem;
            return false;
        }
    return true;
}

EventOptions watchOptions(const CommandLine &commandLine, std::vector<std::string> &problems,
                          std::vector<std::string> &notes, bool &analysisGiven)
{
    const std::string path = optionsFilePath();
    std::vector<OptionProblem> found;
    EventOptions options = readOptionsFile(path, found);
    // Each problem of the file goes either to notes, where the option only falls back, or to
    // problems, where the watch must not start.
    for (const OptionProblem &p : found) {
        if (!optionProblemStopsWatch(p.key)) {
            notes.push_back(languageTextWith(kMessagesSection, "OptionsFichier",
                                             {path, p.key, p.value, optionExpectedText(p.key)}));
            continue;
        }
        // A mask's problem names its camera; the others their value.
        problems.push_back(p.key.rfind("Mask", 0) == 0
                               ? path + ": " +
                                     headlessText("MaskSavedUnread", {p.value, optionExpectedText(p.key)})
                               : optionValueProblem(path + ": " + p.key, p.key, p.value));
    }
    analysisGiven = false;
    // The command line's options go over the file's, so they win. Their own messages are not kept
    // here.
    for (const auto &[name, value] : commandLine.eventOptions) {
        std::string unused;
        applyOptionArgument(options, name, value, unused);
        analysisGiven = analysisGiven || name == "analysis";
    }
    // Checked after the merge, so the MQTT values judged are the ones the watch will use.
    for (std::string &p : mqttOptionsProblems(options.mqtt))
        problems.push_back(std::move(p));
    return options;
}

bool watchMask(const CommandLine &commandLine, const DriverDescription &driver, const EventOptions &options,
               ZoneMask &mask, std::string &from, std::string &error)
{
    // A --mask file overrides every saved mask; from receives one of three key names telling where
    // the mask came from.
    if (!commandLine.maskFile.empty()) {
        MaskReadError why;
        if (!mask.fromFile(commandLine.maskFile, why)) {
            error = maskReadErrorText(commandLine.maskFile, why);
            return false;
        }
        from = "MaskFromFile";
        return true;
    }
    std::string line;
    from = "MaskForCamera";
    line = cameraMask(options, driver.name.toStdString());
    for (const SourceEntry &s : readSources(sourcesFilePath())) {
        // An unnamed saved source is compared as Source. It matches only when the driver's name
        // and version equal its name and password-hidden URL, and the first match wins.
        const QString name = s.name.trimmed().isEmpty() ? QStringLiteral("Source") : s.name.trimmed();
        if (name == driver.name && hidePassword(s.url) == driver.version) {
            from = "MaskWithSource";
            line = s.mask;
            break;
        }
    }
    // The line may come from the options or the source. A line that does not parse is reported
    // under the driver's name.
    if (!mask.fromLine(line)) {
        error = headlessText("MaskSavedUnread", {driver.name.toStdString(), optionExpectedText("Mask")});
        return false;
    }
    return true;
}

std::string maskShare(const ZoneMask &mask)
{
    const int area = ZoneMask::Width * ZoneMask::Height;
    // Rounded to the nearest percent and never below 1; with an area of 1000 pixels, 124 masked
    // give (12400 + 500) / 1000 = 12.
    const int percent = std::max(1, (mask.maskedPixels() * 100 + area / 2) / area);
    return languageTextWith(kMasksSection, "MaskShare", {std::to_string(percent)});
}

bool writeWatchSettings(const CommandLine &commandLine, const WatchSettings &read,
                        std::vector<std::string> &lines)
{
    DetectorSettings settings = read.settings;
    // An unknown --language keeps the language read; its message is discarded here.
    if (!commandLine.language.empty()) {
        std::string unused;
        settings.Langue = watchLanguage(commandLine, read, unused);
    }
    applyCommandLineSettings(commandLine, settings);
    // The files are written in order (settings, options, sources), and the first failure stops the
    // rest, leaving earlier files already written.
    SettingsFile file(settingsFilePath());
    try {
        file.write(settings);
    } catch (const RuntimeError &e) {
        lines.push_back(headlessText("NotWritten", {file.path(), e.description()}));
        return false;
    }
    lines.push_back(headlessText("SettingsWritten", {file.path()}));

    // The options file is read again from disk without its problem list, and the command line's
    // options go over it as in watchOptions.
    EventOptions options = readOptionsFile(optionsFilePath());
    for (const auto &[name, value] : commandLine.eventOptions) {
        std::string unused;
        applyOptionArgument(options, name, value, unused);
    }
    std::string error;
    if (!writeOptionsFile(optionsFilePath(), options, error)) {
        lines.push_back(headlessText("NotWritten", {optionsFilePath(), error}));
        return false;
    }
    lines.push_back(headlessText("SettingsWritten", {optionsFilePath()}));

    if (commandLine.saveSource.empty())
        return true;
    std::vector<SourceEntry> sources = readSources(sourcesFilePath());
    const QString name = QString::fromStdString(commandLine.saveSource).trimmed();
    // The name is matched exactly after trimming, without the case-insensitive pass of findSource.
    const auto same = std::find_if(sources.begin(), sources.end(),
                                   [&](const SourceEntry &s) { return s.name.trimmed() == name; });
    // Updating an existing entry keeps its other fields, such as its mask, and its CA file unless
    // --ca-file is given.
    SourceEntry entry = same != sources.end() ? *same : SourceEntry{name, {}};
    entry.url = QString::fromStdString(commandLine.source);
    if (!commandLine.caFile.empty())
        entry.caFile = QString::fromStdString(commandLine.caFile);
    if (same != sources.end())
        *same = entry;
    else
        sources.push_back(entry);
    try {
        writeSources(sourcesFilePath(), sources);
    } catch (const RuntimeError &e) {
        lines.push_back(headlessText("NotWritten", {sourcesFilePath(), e.description()}));
        return false;
    }
    lines.push_back(headlessText("SourceSaved", {sourceLabel(entry).toStdString(), sourcesFilePath()}));
    return true;
}

} // namespace torv
