/*
 * Runs every windowless mode of the detector: version, help, command-line errors, driver listing,
 * writing settings and the headless watch. The language is set first so every line is translated.
 * Then Qt starts offscreen and the source, options and mask are resolved, with configuration
 * problems ending the run with status 78. The watch wires capture, MotionAnalysis and
 * DetectionEvents to timers: a start delay, then a 500 ms analysis tick, armed and disarmed by the
 * schedule or by MQTT. stop() ends everything once, whether from a signal, --seconds or a source
 * failure, and prints a summary line.
 */
#include "detector/headless/headless.h"

#include "common/dialogs.h"
#include "common/numbers.h"
#include "common/paths.h"
#include "common/runtime_error.h"
#include "common/termination_signals.h"
#include "detector/analysis/motion_analysis.h"
#include "detector/capture/qt_capture.h"
#include "detector/capture/view_widget.h"
#include "detector/events/arming_schedule.h"
#include "detector/events/detection_events.h"
#include "detector/events/mqtt_publisher.h"
#include "detector/events/mqtt_texts.h"
#include "detector/headless/headless_texts.h"
#include "detector/headless/watch_configuration.h"
#include "detector/settings/files.h"
#include "detector/settings/language.h"
#include "detector/settings/settings.h"
#include "detector/shell/detection_rules.h"
#include "detector/shell/sound.h"
#include "detector/shell/texts.h"
#include "detector/shell/window_events.h"
#include "detector/sources/sources.h"
#include "torv/version.h"

#include <QApplication>
#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <functional>
#include <memory>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torv {

namespace {

constexpr int kAnalysisPeriodMs = 500;

// Each line carries the local time, and stdout is flushed so a pipe or a log shows events as they
// happen.
void say(const std::string &line)
{
    const std::string stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    std::printf("%s  %s\n", stamp.c_str(), line.c_str());
    std::fflush(stdout);
}

// Errors of the cycle are printed, the caption before the text; a box would wait for a person who
// is not there.
class PrintedDialogs : public Dialogs {
  public:
    // The box is never shown: the line goes to standard error and the answer is always No. The
    // caption, when given, is joined to the text through "Boxed".
    Answer messageBox(const std::string &text, const std::string &caption, Icon, Buttons, Answer) override
    {
        const std::string line = caption.empty() ? text : headlessText("Boxed", {caption, text});
        std::fprintf(stderr, "%s\n", line.c_str());
        return Answer::No;
    }
};

// The printed lines of the detection-event path.
class PrintedTeller : public EventTeller {
  public:
    void movement(const MovementEvent &e) override
    {
        const std::string col = std::to_string(e.targetCol), row = std::to_string(e.targetRow);
        // A single region names only the target cell; more regions add their count.
        std::string line = e.regions.size() == 1
                               ? headlessText("Movement1", {col, row})
                               : headlessText("MovementN", {col, row, std::to_string(e.regions.size())});
        // In alarm mode a dropped picture is reported instead of saved or not saved. A full-size
        // copy is named before the alarm sound is mentioned.
        if (e.alarmMode && e.pictureDropped)
            line += ", " + picturesDroppedText(1);
        else if (e.alarmMode)
            line += e.picture ? headlessText("Saved", {*e.picture}) : headlessText("NotSaved");
        if (e.fullSizePicture)
            line += headlessText("FullSize", {*e.fullSizePicture});
        else if (e.sound)
            line += headlessText("AlarmSound");
        // The clip is named on the line of the movement that started it.
        if (e.clip && *e.clip != m_clip)
            line += languageTextWith(kClipsSection, "MovementClip", {*e.clip});
        // m_clip keeps the last clip named across movements without a clip, so a clip is named
        // only on its first movement.
        m_clip = e.clip.value_or(m_clip);
        say(line);
    }
    void clipEnded(const std::string &path, double seconds) override
    {
        char text[32];
        // The clip length is printed with one decimal, e.g. 12.345 s as "12.3".
        std::snprintf(text, sizeof text, "%.1f", seconds);
        say(languageTextWith(kClipsSection, "ClipEnded", {path, text}));
    }
    void picturesCondition(const FolderCondition &c) override { say(folderConditionText(c).toStdString()); }
    void news(const std::string &line) override { say(line); }

  private:
    std::string m_clip; // the last clip named
};

// A line of standard error, after the program's name.
void complain(const std::string &line)
{
    std::fprintf(stderr, "TorvDetect: %s\n", line.c_str());
}

// Configuration errors end the watch before it starts, one line each.
int configurationErrors(const std::vector<std::string> &problems)
{
    for (const std::string &p : problems)
        complain(headlessText("ConfigError", {p}));
    // Prints each problem as its own line on standard error and answers kExitConfiguration.
    return kExitConfiguration;
}

// Qt wants the user's runtime folder (XDG_RUNTIME_DIR), which a login session sets and a cron job
// or a bare shell may not: without it Qt makes /tmp/runtime-<user> itself, with a warning on
// standard error. The same folder is made here (the user's own, mode 0700) and named, so that
// Qt finds it as it would have made it. A path there that is not such a folder is left to Qt,
// which says what is wrong with it.
void provideRuntimeFolder()
{
    const char *given = std::getenv("XDG_RUNTIME_DIR");
    // A runtime folder already set and not empty is left as it is.
    if (given && *given)
        return;
    const passwd *user = ::getpwuid(::getuid());
    if (!user || !user->pw_name)
        return;
    const std::string folder = std::string("/tmp/runtime-") + user->pw_name;
    ::mkdir(folder.c_str(), 0700);
    struct stat st {};
    // lstat does not follow links, so a symbolic link fails S_ISDIR. The folder must be a
    // directory owned by this user with mode exactly 0700.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0777) != 0700)
        return;
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

} // namespace

int runWithoutWindow(int argc, char **argv, const CommandLine &commandLine)
{
    // Version needs neither settings nor language, so it is answered first.
    if (commandLine.mode == CommandLine::Mode::Version) {
        std::printf("Torv Detect %s\n", torv::version::text);
        return 0;
    }

    // One language for every line of the run, the help's too, chosen before the first one.
    const WatchSettings read = readWatchSettings();
    std::string languageError;
    // The language can come from the command line, the settings or the system; a refused
    // --language is itself a configuration error.
    LanguageFile() = languageFileFor(watchLanguage(commandLine, read, languageError));
    if (!languageError.empty())
        return configurationErrors({languageError});
    if (commandLine.mode == CommandLine::Mode::Help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    // A refused value ends with 78 and the "ConfigError" wording; other errors print the bare text
    // and exit with 2.
    if (commandLine.mode == CommandLine::Mode::Error) {
        if (commandLineErrorStatus(commandLine) == kExitConfiguration)
            return configurationErrors({commandLineErrorText(commandLine)});
        complain(commandLineErrorText(commandLine));
        return commandLineErrorStatus(commandLine);
    }

    // No window, no display needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    provideRuntimeFolder();
    useGStreamerMedia();
    QApplication app(argc, argv);
    applyToolkitLanguage();
    PrintedDialogs dialogs;
    // From here any error box of the cycle is printed instead.
    Dialogs::setCurrent(&dialogs);

    if (commandLine.mode == CommandLine::Mode::WriteSettings) {
        std::vector<std::string> lines;
        const bool written = writeWatchSettings(commandLine, read, lines);
        for (const std::string &line : lines)
            (written ? say : complain)(line);
        return written ? 0 : 1;
    }

    std::vector<std::string> problems, notes;
    SourceEntry source;
    std::string sourceError;
    if (!commandLine.source.empty() && !findSource(commandLine, source, sourceError))
        problems.push_back(sourceError);
    bool analysisGiven = false;
    EventOptions options = watchOptions(commandLine, problems, notes, analysisGiven);
    // Problems stop only the headless watch; --list-drivers still lists the default drivers.
    if (!problems.empty() && commandLine.mode == CommandLine::Mode::Headless)
        return configurationErrors(problems);

    std::unique_ptr<QtCapture> capturePtr;
    // An unresolved --source falls back to the default drivers; otherwise the single source driver
    // is the only one.
    if (commandLine.source.empty() || !sourceError.empty()) {
        capturePtr = std::make_unique<QtCapture>();
    } else {
        std::vector<std::unique_ptr<CaptureDriver>> drivers;
        drivers.push_back(QtCapture::sourceDriver(source));
        capturePtr = std::make_unique<QtCapture>(std::move(drivers));
    }
    QtCapture &capture = *capturePtr;

    if (commandLine.mode == CommandLine::Mode::ListDrivers) {
        // Only indexes with a description are printed; drivers beyond MaxDrivers are named after
        // them.
        for (int i = 0; i < Capture::MaxDrivers; ++i)
            if (const auto d = capture.GetDriverDescription(i))
                std::printf("%d  %s %s\n", i, qPrintable(d->name), qPrintable(d->version));
        for (const QString &unlisted : capture.UnlistedDrivers())
            std::printf("%s\n", headlessText("NotListed",
                                             {std::to_string(Capture::MaxDrivers), unlisted.toStdString()})
                                    .c_str());
        if (const QString problem = capture.CamerasUnavailable(); !problem.isEmpty())
            complain(headlessText("NoCameras", {problem.toStdString()}));
        return 0;
    }

    const auto driver = capture.GetDriverDescription(commandLine.driver);
    if (!driver) {
        complain(headlessText("NoDriver", {std::to_string(commandLine.driver)}));
        return 1;
    }
    MotionAnalysis analysis([&capture](ViewImage &view) { capture.GrabFrame(view); });
    std::string maskFrom, maskError;
    // watchMask fills analysis.Mask and sets maskFrom to the text key that says where it came
    // from.
    if (!watchMask(commandLine, *driver, options, analysis.Mask, maskFrom, maskError))
        return configurationErrors({maskError});

    if (const QString problem = capture.CamerasUnavailable(); !problem.isEmpty())
        say(headlessText("NoCameras", {problem.toStdString()}));
    if (read.problem != 0)
        say(headlessText("SettingsUnread", {settingsFilePath(), std::to_string(read.problem)}));
    for (const std::string &note : notes)
        say(note);

    DetectorSettings settings = read.settings;
    applyCommandLineSettings(commandLine, settings);
    analysis.setGridResolution(settings.Resolution);
    // The threshold is clamped to 1..50, so a 0 from the settings file becomes 1.
    analysis.Threshold = std::clamp<std::int16_t>(settings.Seuil, 1, 50);

    ViewWidget view(analysis.PictImageActuelle);
    const std::int32_t period = std::max<std::int32_t>(0, settings.FrameRate);
    bool sourceFailed = false;
    std::function<void(const std::string &)> stopWatch;
    // The handler runs on every capture event; stopWatch is set only further down, so a failure
    // before that only sets sourceFailed, which makes the exit status 1.
    capture.setSignalHandler([&](Capture::SignalEvent event, const QString &text) {
        // The frames on both sides of a gap are never compared.
        analysis.forgetPreviousFrame();
        switch (event) {
        case Capture::SignalEvent::Lost:
            say(headlessText("SignalLost", {text.toStdString()}));
            break;
        case Capture::SignalEvent::Back:
            say(headlessText("SignalBack", {text.toStdString()}));
            break;
        case Capture::SignalEvent::FirstFrame:
            break;
        case Capture::SignalEvent::Failed:
            complain(headlessText("CannotWatch", {text.toStdString()}));
            sourceFailed = true;
            if (stopWatch)
                stopWatch(headlessText("WhySource"));
            break;
        }
    });
    // Opens the chosen driver index at 320x240 with the settings' frame period, clamped to at
    // least 0.
    if (!capture.OpenCapture(view, period, 320, 240, commandLine.driver)) {
        complain(headlessText("CannotOpen", {std::to_string(commandLine.driver)}));
        return 1;
    }

    // --analysis applies to whatever is watched; otherwise a source keeps its own mode and the
    // cameras take the options'.
    analysis.setAnalysisMode(analysisGiven || !driver->analysis ? options.cameraAnalysis : *driver->analysis);
    bool fellBack = false;
    const std::string root = options.picturesFolder.empty() ? defaultPicturesRoot(&fellBack)
                                                            : withSeparator(options.picturesFolder);
    // The fallback folder is announced only in alarm mode, where pictures are written.
    if (fellBack && settings.Alarme)
        say(messageText("DossierRepli")
                .arg(QString::fromStdString(Paths::current().programFolder), QString::fromStdString(root))
                .toStdString());

    // The event path: pictures in the folder of each day, or the sound; MQTT when asked.
    PrintedTeller teller;
    DetectionEvents events(teller);
    events.setPicturesRoot(root);
    events.setFollowDay(true);
    events.setAlarmMode(settings.Alarme);
    events.fullSizeFrame = [&capture] { return capture.GrabbedFullSizeFrame(); };
    events.clipControl = [&capture] { return capture.Clips(); };
    const std::string soundFile = Paths::current().programFolder + "Son/Torv.mp3";
    std::unique_ptr<Sound> sound;
    bool soundFailed = false;
    // Ring mode plays the program's sound on a movement; onFailure prints only its first failure.
    if (!settings.Alarme) {
        sound = makeMediaSound(QCoreApplication::applicationFilePath().toStdString());
        sound->onFailure = [&soundFailed](const std::string &message) {
            if (!soundFailed)
                say(headlessText("Sound", {message}));
            soundFailed = true;
        };
        events.ring = [&] { sound->play(soundFile); };
    } else {
        // Alarm mode enters today's folder now, so the first line names where pictures go.
        events.enterDay(QDate::currentDate());
    }

    const int delaySeconds = std::max<int>(0, settings.CAR);
    const std::string delay = std::to_string(delaySeconds);
    std::string first = headlessText(
        "Watching",
        {commandLine.source.empty() ? headlessText("WatchDriver", {std::to_string(commandLine.driver)})
                                    : headlessText("WatchSource"),
         driver->name.toStdString() + " " + driver->version.toStdString(),
         settings.Alarme ? headlessText("ModeAlarm", {events.picturesFolder()}) + ", " +
                               (options.clips ? languageTextWith(kClipsSection, "ClipsOn",
                                                                 {std::to_string(options.clipPreRollS),
                                                                  std::to_string(options.clipPostRollS),
                                                                  std::to_string(options.clipMaxLengthS)})
                                              : languageTextWith(kClipsSection, "ClipsOff"))
                         : headlessText("ModeRing"),
         headlessText(analysis.analysisMode() == AnalysisMode::Robust ? "AnalysisRobust" : "AnalysisClassic"),
         std::to_string(analysis.GridResolution()), std::to_string(analysis.Threshold),
         options.schedule.always ? headlessText("StartsIn", {delay})
                                 : headlessText("ArmedWhen", {options.schedule.toText(), delay})});
    if (options.mqtt.enabled())
        first += ", " + mqttWatchText(options.mqtt);
    if (!read.fromFile)
        first += " (" + headlessText("Defaults") + ")";
    say(first);
    if (!analysis.Mask.isEmpty())
        say(headlessText(maskFrom.c_str(),
                         {maskFrom == "MaskFromFile" ? commandLine.maskFile : maskShare(analysis.Mask),
                          maskShare(analysis.Mask)}));

    std::int64_t ticks = 0;
    QTimer analysisTimer;
    analysisTimer.setInterval(kAnalysisPeriodMs);
    // A RuntimeError of a tick clears Triggered and prints its number and text. The timer keeps
    // running, so the next tick goes on.
    QObject::connect(&analysisTimer, &QTimer::timeout, [&] {
        try {
            ++ticks;
            analysis.tick();
            events.afterTick(analysis, QDateTime::currentDateTime());
        } catch (const RuntimeError &e) {
            analysis.Triggered = false;
            say(headlessText("Error", {std::to_string(e.number()), e.description()}));
        }
    });
    // Armed: the start delay, then the ticks. The schedule arms and disarms at its edges, MQTT
    // commands whenever they come (until the schedule's next edge); always: armed at start.
    QTimer delayTimer;
    delayTimer.setSingleShot(true);
    delayTimer.setInterval(delaySeconds * 1000);
    QObject::connect(&delayTimer, &QTimer::timeout, [&] {
        say(headlessText("DetectionStarted"));
        analysisTimer.start();
    });
    // arm and disarm answer whether the state changed, so a repeated MQTT command or schedule edge
    // prints nothing. Arming starts only the delay timer, and its timeout starts the ticks.
    auto arm = [&] {
        if (events.armed())
            return false;
        delayTimer.start();
        events.setArmed(true);
        return true;
    };
    // Stops both timers whichever is running, then ends the events' current state.
    auto disarm = [&] {
        if (!events.armed())
            return false;
        delayTimer.stop();
        analysisTimer.stop();
        events.stop();
        analysis.forgetPreviousFrame(); // the next armed tick compares nothing from before
        events.setArmed(false);
        return true;
    };
    events.command = [&](bool on) {
        if (on && arm())
            say(mqttText("MqttArmed", {delay}));
        else if (!on && disarm())
            say(mqttText("MqttDisarmed"));
    };
    QTimer scheduleTimer;
    ScheduleFollower follower;
    // follower answers a value only at a schedule edge; the first call, made at once, settles the
    // starting state. Off while not armed, as at a start outside the schedule, says when it will
    // arm.
    auto followSchedule = [&] {
        const std::optional<bool> change = follower.change(options.schedule, QDateTime::currentDateTime());
        if (!change)
            return;
        if (*change) {
            say(headlessText("ScheduleArmed", {delay}));
            arm();
        } else {
            const bool wasArmed = disarm();
            say(wasArmed ? headlessText("ScheduleDisarmed")
                         : headlessText("ScheduleWaiting", {options.schedule.toText()}));
        }
    };
    if (options.schedule.always) {
        arm();
    } else {
        scheduleTimer.setInterval(1000);
        QObject::connect(&scheduleTimer, &QTimer::timeout, followSchedule);
        scheduleTimer.start();
        followSchedule();
    }
    // MQTT once the armed state is known, so that the broker hears it once, not OFF and then ON.
    std::string mqttError;
    if (!events.setOptions(options, mqttError))
        say(mqttText("MqttNotPublished", {mqttError}));

    bool stopped = false;
    // stopped makes a second call, such as a signal after --seconds, do nothing. Clips end before
    // the driver is disconnected, and events.finish waits for the writer, so the saved and dropped
    // counts are final.
    auto stop = [&](const std::string &why) {
        if (stopped)
            return;
        stopped = true;
        scheduleTimer.stop();
        disarm();
        events.finishClips(); // the clip being written ends whole before its source goes
        capture.DisconnectDriver();
        events.finish(); // the pictures handed to the writer are written and told
        const std::int64_t saved = events.picturesSaved();
        std::string line =
            headlessText("Stopped", {why, std::to_string(ticks),
                                     saved == 1 ? headlessText("Pictures1")
                                                : headlessText("PicturesN", {std::to_string(saved)})});
        if (const std::int64_t dropped = events.picturesDropped())
            line += ", " + picturesDroppedText(dropped);
        if (const MqttPublisher *mqtt = events.mqtt())
            line += ", " + mqttSummaryText(*mqtt);
        say(line);
        QCoreApplication::quit();
    };
    stopWatch = stop;
    // --seconds of 2.5 fires after 2500 ms.
    if (commandLine.seconds > 0)
        QTimer::singleShot(static_cast<int>(commandLine.seconds * 1000), &app,
                           [&] { stop(headlessText("WhyTime")); });

    onTerminationSignals(&app, [&] { stop(headlessText("WhySignal")); });
    const int code = app.exec();
    // A source failure answers 1 even though the event loop quit normally.
    return sourceFailed ? 1 : code;
}

} // namespace torv
