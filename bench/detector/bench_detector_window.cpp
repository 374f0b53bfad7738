// The detector's main window with its production seams, video on the demo camera and detection
// running: CPU over a measured period at the normal tick rate, and resident memory after 100 and
// after 1,000 analysis ticks (the ticks after the measured period run every 10 ms to get there
// in reasonable time).

#include "common/dialogs.h"
#include "common/paths.h"
#include "detector/capture/preview_surface.h"
#include "detector/capture/qt_capture.h"
#include "detector/shell/date_time_source.h"
#include "detector/shell/frm_chien_de_garde.h"
#include "detector/shell/sound.h"
#include "detector/shell/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Boxes are answered at once: nothing may block the run. Each one is counted.
class CountingDialogs : public torv::Dialogs {
  public:
    // Counts every box answered during the run; printed with the results.
    int shown = 0;
    Answer messageBox(const std::string &text, const std::string &caption, Icon, Buttons buttons,
                      Answer) override
    {
        ++shown;
        std::fprintf(stderr, "box: %s: %s\n", caption.c_str(), text.c_str());
        // Yes/No questions get No and every other box gets Ok, so no box waits for a user.
        return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
    }
};

// User plus system CPU time of the whole process, in seconds: for example 1 s 200000 us user and 0
// s 300000 us system gives 1.5.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    // The second field of statm is the resident size in pages, turned into KiB; for example 3000
    // pages of 4096 bytes give 12000 KiB. If the file cannot be read, resident stays 0.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace

int main(int argc, char *argv[])
{
    // Set before the application object exists, so that Qt's media backend is chosen from it.
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;

    // The built program folder (texts, sound); the settings go to a temporary folder.
    QTemporaryDir config;
    // The folders are set before the window is built, so its settings are written to the temporary
    // folder.
    torv::Paths::current().programFolder = torv::withSeparator(TORV_PROGRAM_DIR);
    torv::Paths::current().configFolder = torv::withSeparator(config.path().toStdString());
    CountingDialogs dialogs;
    torv::Dialogs::setCurrent(&dialogs);

    torv::SystemDateTime dateTime;
    const auto sound = torv::makeMediaSound(TORV_PROGRAM_DIR "/TorvDetect");
    const auto tray = torv::makeSystemTrayIcon();
    torv::QtCapture capture;
    torv::frmChien_de_garde window({&capture, &dateTime, sound.get(), tray.get()});
    if (window.Form_Load() != torv::frmChien_de_garde::StartUp::Running)
        return 2;
    window.showCentred();

    QAction *demo = nullptr;
    // Empty entries are skipped, and if several entries match, the last one wins.
    for (QAction *a : window.mnuDriver)
        if (a && a->text().startsWith(QStringLiteral("Torv Demo Camera")))
            demo = a;
    if (!demo) {
        std::fprintf(stderr, "no demo camera listed\n");
        return 2;
    }
    demo->trigger();
    window.TxtDelai->setText(QStringLiteral("1"));
    window.CmdDetection_Click();

    long ticks = 0;
    long rss1 = 0;
    long rss100 = 0;
    long rss1000 = 0;
    double cpuStart = 0;
    QElapsedTimer wall;
    double cpuPercent = 0;
    double measuredSeconds = 0;
    long ticksMeasured = 0;
    // Each timeout of the analysis timer counts as one tick, and the first tick starts the CPU and
    // wall clocks.
    QObject::connect(window.TimerAnalyse, &QTimer::timeout, &app, [&] {
        ++ticks;
        if (ticks == 1) {
            rss1 = residentKiB();
            cpuStart = cpuSeconds();
            wall.start();
            QTimer::singleShot(seconds * 1000, &app, [&] {
                measuredSeconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
                // CPU used over wall time elapsed: for example 1.8 s of CPU in 60 s is 3 % of one
                // core.
                cpuPercent = 100.0 * (cpuSeconds() - cpuStart) / measuredSeconds;
                // The tick that started the clocks is not counted.
                ticksMeasured = ticks - 1;
                // After the measured period, ticks run every 10 ms so that tick 1000 comes soon.
                window.TimerAnalyse->setInterval(10);
            });
        }
        if (ticks == 100)
            rss100 = residentKiB();
        if (ticks == 1000) {
            rss1000 = residentKiB();
            // Quit is queued rather than called, so it runs after this slot returns.
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        }
    });
    app.exec();

    // Measured from tick 100 rather than the first tick, so start-up allocations are left out.
    const long growth = rss1000 - rss100;
    std::printf("measured period        %.1f s (%ld analysis ticks)\n", measuredSeconds, ticksMeasured);
    std::printf("CPU                    %.2f %% of one core (goal: at most 5 %%)\n", cpuPercent);
    std::printf("resident at first tick %ld KiB\n", rss1);
    std::printf("resident after 100     %ld KiB\n", rss100);
    std::printf("resident after 1000    %ld KiB\n", rss1000);
    std::printf("growth                 %ld KiB (goal: within 2048 KiB)\n", growth);
    std::printf("pictures or sounds     %s mode; boxes shown: %d\n",
                window.settings().Alarme ? "alarm" : "ring", dialogs.shown);
    window.close();
    // Exits with 0 only when CPU is at most 5 % and growth stays within 2048 KiB either way.
    return cpuPercent <= 5.0 && growth <= 2048 && growth >= -2048 ? 0 : 1;
}
