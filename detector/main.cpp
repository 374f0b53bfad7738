#include "common/termination_signals.h"
#include "common/widgets/qt_dialogs.h"
#include "detector/capture/preview_surface.h"
#include "detector/capture/qt_capture.h"
#include "detector/events/mqtt_publisher.h"
#include "detector/headless/headless.h"
#include "detector/media/media_module.h"
#include "detector/settings/icons.h"
#include "detector/shell/date_time_source.h"
#include "detector/shell/font_configuration.h"
#include "detector/shell/frm_chien_de_garde.h"
#include "detector/shell/sound.h"
#include "detector/shell/tray_icon.h"
#include "detector/shell/window_style.h"

#include <QApplication>

#include <cstdio>
#include <string>
#include <string_view>

int main(int argc, char *argv[])
{
    // Last of all, once the window or the watch is gone: the MQTT clients being ended say
    // "offline" and leave (within a bound).
    struct MqttEnds {
        ~MqttEnds() { torv::waitForMqttEnds(); }
    } mqttEnds;

    // The alarm sound plays in a child process of this program: --play-sound FILE, without a window.
    if (argc >= 2 && std::string_view(argv[1]) == "--play-sound") {
        if (argc != 3) {
            std::fputs("TorvDetect: --play-sound takes one sound file\n", stderr);
            return 2;
        }
        std::string why;
        const torv::MediaModule *media = torv::mediaModule(&why);
        if (!media) {
            std::fprintf(stderr, "%s%s\n", torv::SoundFailurePrefix, why.c_str());
            return 1;
        }
        return media->playSoundToEnd(argc, argv, argv[2]);
    }

    // --headless, --help and --list-drivers run without the window.
    const torv::CommandLine commandLine =
        torv::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (commandLine.mode != torv::CommandLine::Mode::Window)
        return torv::runWithoutWindow(argc, argv, commandLine);

    // The font configuration, which the window needs before it shows, is read on a thread of its
    // own while Qt starts (it uses nothing of Qt's).
    torv::FontConfigurationReader fontConfiguration;
    // Qt Multimedia's ffmpeg backend fails without a sound card: GStreamer plays and captures.
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    QApplication app(argc, argv);
    // The program icon is read on another while the window is made. Not before this point: image
    // reading uses Qt's plugin paths, which QApplication sets up.
    torv::startReadingProgramIcon();
    QApplication::setStyle(new torv::WindowStyle);
    fontConfiguration.wait();
    // The window may be hidden in the notification area while a message box closes: the program
    // ends with its shutdown, not with its last visible window.
    QApplication::setQuitOnLastWindowClosed(false);

    torv::QtDialogs dialogs;
    torv::Dialogs::setCurrent(&dialogs);

    torv::SystemDateTime dateTime;
    const auto sound = torv::makeMediaSound(QCoreApplication::applicationFilePath().toStdString());
    const auto tray = torv::makeSystemTrayIcon();
    torv::QtCapture capture;
    torv::frmChien_de_garde window({&capture, &dateTime, sound.get(), tray.get()});
    // The cameras are listed once the window is on the screen.
    window.listDriversAfterShow();
    if (window.Form_Load() == torv::frmChien_de_garde::StartUp::Ended)
        return 0; // the updater was started: end at once, without the shutdown
    QObject::connect(&window, &torv::frmChien_de_garde::unloaded, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, &torv::frmChien_de_garde::Form_Unload);
    // A termination signal is a close request like any other: the shutdown runs and the
    // settings are written.
    torv::onTerminationSignals(&window, [&window] { window.close(); });
    window.showCentred();
    return app.exec();
}
