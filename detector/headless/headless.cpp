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
#include "detector/headless/watch_configuration.h"
#include "detector/settings/files.h"
#include "detector/settings/language.h"
#include "detector/settings/settings.h"
#include "detector/shell/detection_rules.h"
#include "detector/shell/sound.h"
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

void say(const std::string &line)
{
    const std::string stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    std::printf("%s  %s\n", stamp.c_str(), line.c_str());
    std::fflush(stdout);
}

// Errors of the cycle are printed; a box would wait for a person who is not there.
class PrintedDialogs : public Dialogs {
  public:
    Answer messageBox(const std::string &text, const std::string &caption, Icon, Buttons, Answer) override
    {
        std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
        return Answer::No;
    }
};

// The printed lines of the detection-event path.
class PrintedTeller : public EventTeller {
  public:
    void movement(const MovementEvent &e) override
    {
        const std::size_t n = e.regions.size();
        std::string line = "movement: " + std::to_string(n) + (n == 1 ? " region" : " regions") +
                           ", target zone " + std::to_string(e.targetCol) + "," + std::to_string(e.targetRow);
        if (e.alarmMode && e.pictureDropped)
            line += ", " + picturesDroppedText(1);
        else if (e.alarmMode)
            line += e.picture ? ", saved " + *e.picture : ", not saved";
        if (e.fullSizePicture)
            line += " (full size " + *e.fullSizePicture + ")";
        else if (e.sound)
            line += ", alarm sound";
        say(line);
    }
    void picturesCondition(const FolderCondition &c) override { say(c.text()); }
    void news(const std::string &line) override { say(line); }
};

// Qt wants the user's runtime folder (XDG_RUNTIME_DIR), which a login session sets and a cron job
// or a bare shell may not: without it Qt makes /tmp/runtime-<user> itself, with a warning on
// standard error. The same folder is made here (the user's own, mode 0700) and named, so that
// Qt finds it as it would have made it. A path there that is not such a folder is left to Qt,
// which says what is wrong with it.
void provideRuntimeFolder()
{
    const char *given = std::getenv("XDG_RUNTIME_DIR");
    if (given && *given)
        return;
    const passwd *user = ::getpwuid(::getuid());
    if (!user || !user->pw_name)
        return;
    const std::string folder = std::string("/tmp/runtime-") + user->pw_name;
    ::mkdir(folder.c_str(), 0700);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0777) != 0700)
        return;
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

} // namespace

int runWithoutWindow(int argc, char **argv, const CommandLine &commandLine)
{
    if (commandLine.mode == CommandLine::Mode::Help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (commandLine.mode == CommandLine::Mode::Version) {
        std::printf("Torv Detect %s\n", torv::version::text);
        return 0;
    }
    if (commandLine.mode == CommandLine::Mode::Error) {
        std::fprintf(stderr, "TorvDetect: %s\n\n%s", commandLine.error.c_str(), usageText().c_str());
        return 2;
    }

    // No window, no display needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    provideRuntimeFolder();
    useGStreamerMedia();
    QApplication app(argc, argv);
    PrintedDialogs dialogs;
    Dialogs::setCurrent(&dialogs);
    std::unique_ptr<QtCapture> capturePtr =
        commandLine.source.empty() ? std::make_unique<QtCapture>()
                                   : std::make_unique<QtCapture>(sourceDrivers(commandLine.source));
    QtCapture &capture = *capturePtr;

    if (commandLine.mode == CommandLine::Mode::ListDrivers) {
        for (int i = 0; i < Capture::MaxDrivers; ++i)
            if (const auto d = capture.GetDriverDescription(i))
                std::printf("%d  %s %s\n", i, qPrintable(d->name), qPrintable(d->version));
        for (const QString &unlisted : capture.UnlistedDrivers())
            std::printf("not listed (more than %d drivers): %s\n", Capture::MaxDrivers, qPrintable(unlisted));
        if (const QString problem = capture.CamerasUnavailable(); !problem.isEmpty())
            std::fprintf(stderr, "TorvDetect: no cameras and no network sources: %s\n", qPrintable(problem));
        return 0;
    }

    const auto driver = capture.GetDriverDescription(commandLine.driver);
    if (!driver) {
        std::fprintf(stderr, "TorvDetect: there is no capture driver %d (see --list-drivers)\n",
                     commandLine.driver);
        return 1;
    }

    if (const QString problem = capture.CamerasUnavailable(); !problem.isEmpty())
        say("no cameras and no network sources: " + problem.toStdString());

    std::string settingsProblem;
    DetectorSettings settings = readWatchSettings(settingsProblem);
    if (!settingsProblem.empty())
        say(settingsProblem);
    // The texts that come from the language files follow the settings' language, as in the window.
    LanguageFile() = languageFileFor(settings.Langue);
    if (commandLine.alarmMode != CommandLine::ModeChoice::Settings)
        settings.Alarme = commandLine.alarmMode == CommandLine::ModeChoice::Alarm;
    MotionAnalysis analysis([&capture](ViewImage &view) { capture.GrabFrame(view); });
    analysis.setGridResolution(settings.Resolution);
    analysis.Threshold = std::clamp<std::int16_t>(settings.Seuil, 1, 50);

    std::string maskFrom;
    if (!commandLine.maskFile.empty()) {
        std::string error;
        if (!analysis.Mask.fromFile(commandLine.maskFile, error)) {
            std::fprintf(stderr, "TorvDetect: --mask: %s\n", error.c_str());
            return 1;
        }
        maskFrom = "from " + commandLine.maskFile;
    }

    ViewWidget view(analysis.PictImageActuelle);
    const std::int32_t period = std::max<std::int32_t>(0, settings.FrameRate);
    bool sourceFailed = false;
    std::function<void(const std::string &)> stopWatch;
    capture.setSignalHandler([&](Capture::SignalEvent event, const QString &text) {
        // The frames on both sides of a gap are never compared.
        analysis.forgetPreviousFrame();
        switch (event) {
        case Capture::SignalEvent::Lost:
            say("signal lost: " + text.toStdString() + "; trying again");
            break;
        case Capture::SignalEvent::Back:
            say("signal back: " + text.toStdString());
            break;
        case Capture::SignalEvent::FirstFrame:
            break;
        case Capture::SignalEvent::Failed:
            std::fprintf(stderr, "TorvDetect: cannot watch %s\n", qPrintable(text));
            sourceFailed = true;
            if (stopWatch)
                stopWatch("the source cannot be watched");
            break;
        }
    });
    if (!capture.OpenCapture(view, period, 320, 240, commandLine.driver)) {
        std::fprintf(stderr, "TorvDetect: %s (driver %d)\n", CannotOpenCaptureText, commandLine.driver);
        return 1;
    }

    std::vector<std::string> problems;
    bool analysisGiven = false;
    EventOptions options = watchOptions(commandLine, problems, analysisGiven);
    for (const std::string &p : problems)
        say("options: " + p);
    // --analysis applies to whatever is watched; otherwise a source keeps its own mode and the
    // cameras take the options'.
    analysis.setAnalysisMode(analysisGiven || !driver->analysis ? options.cameraAnalysis : *driver->analysis);
    if (commandLine.maskFile.empty()) {
        const std::string line = savedMask(*driver, options, maskFrom);
        if (!analysis.Mask.fromLine(line))
            say("mask: the mask " + maskFrom + " does not read; no zone is masked");
    }
    bool fellBack = false;
    const std::string root = options.picturesFolder.empty() ? defaultPicturesRoot(&fellBack)
                                                            : withSeparator(options.picturesFolder);
    if (fellBack && settings.Alarme)
        say("the program folder " + Paths::current().programFolder + " cannot be written: pictures go to " +
            root);

    // The event path: pictures in the folder of each day, or the sound; MQTT when asked.
    PrintedTeller teller;
    DetectionEvents events(teller);
    events.setPicturesRoot(root);
    events.setFollowDay(true);
    events.setAlarmMode(settings.Alarme);
    events.fullSizeFrame = [&capture] { return capture.GrabbedFullSizeFrame(); };
    std::string mqttError;
    if (!events.setOptions(options, mqttError))
        say(mqttText("MqttNotPublished", {mqttError}));
    const std::string soundFile = Paths::current().programFolder + "Son/Torv.mp3";
    std::unique_ptr<Sound> sound;
    bool soundFailed = false;
    if (!settings.Alarme) {
        sound = makeMediaSound(QCoreApplication::applicationFilePath().toStdString());
        sound->onFailure = [&soundFailed](const std::string &message) {
            if (!soundFailed)
                say("sound: " + message);
            soundFailed = true;
        };
        events.ring = [&] { sound->play(soundFile); };
    } else {
        events.enterDay(QDate::currentDate());
    }

    const int delaySeconds = std::max<int>(0, settings.CAR);
    const std::string watched =
        commandLine.source.empty() ? "driver " + std::to_string(commandLine.driver) : "source";
    say("watching with " + watched + " \"" + driver->name.toStdString() + " " +
        driver->version.toStdString() + "\", " +
        (settings.Alarme ? "alarm mode, pictures in " + events.picturesFolder() : "ring mode") +
        ", " + analysisModeName(analysis.analysisMode()) + " analysis, resolution " +
        std::to_string(analysis.GridResolution()) + ", threshold " + std::to_string(analysis.Threshold) +
        (options.schedule.always ? ", detection starts in " + std::to_string(delaySeconds) + " s"
                                 : ", armed " + options.schedule.toText() + ", detection starts " +
                                       std::to_string(delaySeconds) + " s after arming") +
        (options.mqtt.enabled() ? ", " + mqttWatchText(options.mqtt) : std::string()));
    if (!analysis.Mask.isEmpty())
        say("mask " + maskFrom + ": " + maskShare(analysis.Mask));

    std::int64_t ticks = 0;
    QTimer analysisTimer;
    analysisTimer.setInterval(kAnalysisPeriodMs);
    QObject::connect(&analysisTimer, &QTimer::timeout, [&] {
        try {
            ++ticks;
            analysis.tick();
            events.afterTick(analysis, QDateTime::currentDateTime());
        } catch (const RuntimeError &e) {
            analysis.Triggered = false;
            say("error " + std::to_string(e.number()) + ": " + e.description());
        }
    });
    // Armed: the start delay, then the ticks. The schedule arms and disarms at its edges, MQTT
    // commands whenever they come (until the schedule's next edge); always: armed at start.
    QTimer delayTimer;
    delayTimer.setSingleShot(true);
    delayTimer.setInterval(delaySeconds * 1000);
    QObject::connect(&delayTimer, &QTimer::timeout, [&] {
        say("detection started");
        analysisTimer.start();
    });
    auto arm = [&] {
        if (events.armed())
            return false;
        delayTimer.start();
        events.setArmed(true);
        return true;
    };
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
            say(mqttText("MqttArmed", {std::to_string(delaySeconds)}));
        else if (!on && disarm())
            say(mqttText("MqttDisarmed"));
    };
    QTimer scheduleTimer;
    ScheduleFollower follower;
    auto followSchedule = [&] {
        const std::optional<bool> change = follower.change(options.schedule, QDateTime::currentDateTime());
        if (!change)
            return;
        if (*change) {
            say("schedule: armed, detection starts in " + std::to_string(delaySeconds) + " s");
            arm();
        } else {
            const bool wasArmed = disarm();
            say(wasArmed ? "schedule: disarmed"
                         : "schedule: waiting to arm (" + options.schedule.toText() + ")");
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

    bool stopped = false;
    auto stop = [&](const std::string &why) {
        if (stopped)
            return;
        stopped = true;
        scheduleTimer.stop();
        disarm();
        capture.DisconnectDriver();
        events.finish(); // the pictures handed to the writer are written and told
        const std::int64_t saved = events.picturesSaved();
        std::string line = "stopped (" + why + ") after " + std::to_string(ticks) + " ticks, " +
                           std::to_string(saved) + (saved == 1 ? " picture" : " pictures") + " saved";
        if (const std::int64_t dropped = events.picturesDropped())
            line += ", " + picturesDroppedText(dropped);
        if (const MqttPublisher *mqtt = events.mqtt())
            line += ", " + mqttSummaryText(*mqtt);
        say(line);
        QCoreApplication::quit();
    };
    stopWatch = stop;
    if (commandLine.seconds > 0)
        QTimer::singleShot(static_cast<int>(commandLine.seconds * 1000), &app, [&] { stop("time is up"); });

    onTerminationSignals(&app, [&] { stop("signal"); });
    const int code = app.exec();
    return sourceFailed ? 1 : code;
}

} // namespace torv
