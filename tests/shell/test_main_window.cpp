/*
 * Qt Test suite that drives the detector's main window through the doubles of shell_doubles.h and
 * reads back what it did. Each test gets a fresh Env with temporary program and configuration
 * folders, the shipped French and English language files, and the recording dialogs and launcher
 * installed as the current ones. The window is built on the capture, clock, sound and tray
 * doubles, started with Form_Load, then worked by calling its slots or clicking its widgets.
 * Results are read from its controls and accessors, from the settings and options files and from
 * what the doubles recorded. MovingScene supplies frames so that each analysis tick after the
 * first sees movement, and FakeClips scripts what the clip recorder reports.
 */
#include "common/paths.h"
#include "common/runtime_error.h"
#include "detector/capture/demo_camera.h"
#include "detector/capture/preview_surface.h"
#include "detector/capture/qt_capture.h"
#include "detector/events/detection_events.h"
#include "detector/events/mqtt_texts.h"
#include "detector/recording/clip_control.h"
#include "detector/settings/frm_about.h"
#include "common/ini.h"
#include "detector/settings/language.h"
#include "detector/settings/language_keys.h"
#include "detector/settings/langueform.h"
#include "detector/shell/frm_chien_de_garde.h"
#include "detector/shell/options_dialog.h"
#include "detector/update/check_for_update.h"
#include "shell_doubles.h"
#include "tests/support/test_server.h"
#include "torv/version.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHostAddress>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <utility>

using namespace torv;
using namespace torv::test;

namespace {

// QCOMPARE needs both sides of the same type; this turns widget texts into std::string so they can
// be compared with MainText, mqttText and report texts.
std::string fs(const QString &s)
{
    return s.toStdString();
}

// A program folder, a configuration folder and every seam of the window, for one test.
struct Env {
    // Program folder: holds the Langues copies, the Update.cfg and version files of the update
    // tests, and, in alarm mode, the dated picture folders.
    TempDir program;
    // Configuration folder: the settings file and the options file are written under it.
    TempDir config;
    RecordingDialogs dialogs;
    FixedDateTime dateTime;
    RecordingSound sound;
    FakeTray tray;
    RecordingLauncher launcher;
    TestCapture capture;

    // Paths are set before any window is built, because Form_Load reads the settings and language
    // files through them. Only French and English are copied in, so the language chooser can offer
    // only these two plus any file a test writes itself.
    Env()
    {
        Paths::current().programFolder = program.path();
        Paths::current().configFolder = config.path();
        std::filesystem::create_directories(program.path() + "Langues");
        for (const char *l : {"Francais.lng", "Anglais.lng"})
            std::filesystem::copy_file(std::string(TORV_SOURCE_DIR) + "/assets/program/Langues/" + l,
                                       program.path() + "Langues/" + l);
        // Every message box and program start the window makes goes through these process-wide
        // seams, so the test can script answers and count reports.
        Dialogs::setCurrent(&dialogs);
        Launcher::setCurrent(&launcher);
    }
    // The seams and the language file are process-wide. Resetting them here keeps a test's
    // dialogs, launcher or chosen language from reaching the next test, which would otherwise see
    // another test's language already set.
    ~Env()
    {
        Dialogs::setCurrent(nullptr);
        Launcher::setCurrent(nullptr);
        LanguageFile().clear();
    }

    // Each call builds a new window on the same doubles; nothing is loaded until Form_Load runs,
    // which started() or the test calls itself.
    std::unique_ptr<frmChien_de_garde> window()
    {
        return std::make_unique<frmChien_de_garde>(ShellServices{&capture, &dateTime, &sound, &tray});
    }
    std::string settingsPath() const { return config.path() + "Torv Duruvoziruda/TorvDetect v2.ini"; }
    // The settings file is a section header followed by the body, all in CRLF lines; the tests
    // write the keys in the order the start-up reads them, since a key that does not convert stops
    // the reading of the keys after it.
    void writeSettings(const std::string &body) const
    {
        std::filesystem::create_directories(config.path() + "Torv Duruvoziruda");
        writeFile(settingsPath(), "[Torv - TorvDetect v2.0 - Config]\r\n" + body);
    }
};

// Frames that alternate between a dark room and the same room with a bright square: every tick
// after the first sees movement. still() makes the next frames all the same.
struct MovingScene {
    // Counts the grabs made while moving; its parity chooses the frame.
    int n = 0;
    bool moving = true; // false: the frame of the last grab again
    // Whether the last frame had the square: grab 0 gives none, grab 1 the square, grab 2 none
    // again, so any two frames in a row differ.
    bool last = false;
    QImage frame(bool withSquare) const
    {
        // A 320 by 240 dark room with a bright 100 by 100 square whose corner is at x 100, y 60.
        QImage img(320, 240, QImage::Format_RGB32);
        img.fill(QColor(20, 20, 20));
        if (withSquare)
            for (int y = 60; y < 160; ++y)
                for (int x = 100; x < 200; ++x)
                    img.setPixel(x, y, qRgb(250, 250, 250));
        return img;
    }
    void grab(ViewImage &view)
    {
        // When still, n is left alone and the previous frame is sent again, so the analysis
        // compares two equal pictures.
        if (moving)
            last = (n++ % 2 == 1);
        view.setPicture(frame(last));
    }
};

// The clips of a driver: the clip a movement starts is the one asked for (or the one going on),
// and what happened to the clips is what the test gives.
struct FakeClips : ClipControl {
    // The clip going on, or none. The test may set it itself to stand for a clip the driver
    // already runs.
    std::optional<std::string> writing;
    std::vector<ClipNews> news;
    int stops = 0;
    void setSettings(const ClipSettings &) override {}
    std::optional<std::string> movement(const std::string &newPath, std::int64_t) override
    {
        // The first non-empty path asked for becomes the clip; later movements get the same clip
        // back until the test changes or clears it, and an empty path with no clip gives none.
        if (!writing && !newPath.empty())
            writing = newPath;
        return writing;
    }
    void stop() override { ++stops; }
    // The scripted news is handed over once and emptied, so the window sees each piece a single
    // time.
    std::vector<ClipNews> takeNews() override { return std::exchange(news, {}); }
    void drain() override {}
};

bool allBlack(const QImage &img)
{
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xffffff) != 0)
                return false;
    return true;
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

  private:
    // Made new by init before each test slot and destroyed by cleanup after it.
    std::unique_ptr<Env> env;

    // Stopped: no video. NotStarted: video running, detection not started. Counting: the start
    // delay runs. Detecting: analysis and activity strip run. The order matters: stateTable
    // compares with >= Counting.
    enum State { Stopped, NotStarted, Counting, Detecting };

    // The controls of each capture and detection state.
    static void checkState(frmChien_de_garde &w, State s)
    {
        const bool running = s != Stopped;
        QCOMPARE(w.cmdCapture->isEnabled(), !running);
        QCOMPARE(w.cmdStop->isEnabled(), running);
        // The detection button is usable only while video runs with neither a delay nor detection
        // going.
        QCOMPARE(w.CmdDetection->isEnabled(), s == NotStarted);
        for (QAction *a : {w.mnuFormat, w.mnuSource, w.mnuDisplay, w.mnuCompression})
            QCOMPARE(a->isEnabled(), running);
        // The driver menu is indexed by driver number and holds null at numbers without a driver,
        // so only the entries present are checked.
        for (QAction *a : w.mnuDriver)
            if (a)
                QCOMPARE(a->isEnabled(), !running);
        QCOMPARE(w.Timer1->isActive(), s == Detecting);
        QCOMPARE(w.Text1->isHidden(), s != Detecting);
        QCOMPARE(w.PictureAction->isHidden(), s != Detecting);
        QCOMPARE(w.TimerAnalyse->isActive(), s == Detecting);
        QCOMPARE(w.Retardateur->isActive(), s == Counting);
        QCOMPARE(w.isRunning(), running);
    }

    // The window after its start-up, with the analysis grabbing from a scene.
    std::unique_ptr<frmChien_de_garde> started(MovingScene *scene = nullptr)
    {
        auto w = env->window();
        // A start-up that ends, as by an accepted update, gives null so the caller's QVERIFY(w)
        // fails.
        if (w->Form_Load() != frmChien_de_garde::StartUp::Running)
            return nullptr;
        // The grab is set only after Form_Load, so the start-up itself never grabs from the scene.
        if (scene)
            env->capture.grab = [scene](ViewImage &v) { scene->grab(v); };
        return w;
    }

    // Opens Option > Options de surveillance..., lets fill change the dialog and presses OK; false
    // when no options dialog came.
    static bool editOptions(frmChien_de_garde &w, const std::function<void(OptionsDialog &)> &fill)
    {
        bool answered = false;
        // Triggering the menu item runs the dialog modally and does not return until it closes, so
        // the answer has to come from the dialog's own event loop. The callback polls every 20 ms
        // until the active modal widget is the options dialog, then lets fill change it and
        // accepts it.
        std::function<void()> answer = [&] {
            auto *d = dynamic_cast<OptionsDialog *>(QApplication::activeModalWidget());
            if (!d) {
                QTimer::singleShot(20, answer);
                return;
            }
            fill(*d);
            d->accept();
            answered = true;
        };
        // Queued before the trigger so that it runs inside the modal loop the trigger starts.
        QTimer::singleShot(0, answer);
        w.mnuOptions->trigger();
        // False when the trigger came back without the callback having accepted a dialog.
        return answered;
    }

    // Chooses a language in the language chooser, as from Option > Langues; false when the
    // chooser or the language is not there.
    static bool chooseLanguage(frmChien_de_garde &w, const char *name)
    {
        // The chooser is a child window of the main window, found by type afterwards.
        w.mnuLangues->trigger();
        auto *chooser = w.findChild<Langueform *>();
        if (!chooser)
            return false;
        // The name must match exactly one entry of the chooser's list.
        const auto found = chooser->list1()->findItems(name, Qt::MatchExactly);
        if (found.size() != 1)
            return false;
        // Selecting the entry applies the language at once: the callers check the settings and the
        // captions right after this returns.
        chooser->list1()->setCurrentItem(found[0]);
        return true;
    }

    // Runs the start delay to its end by ticks.
    static int runDelay(frmChien_de_garde &w)
    {
        // The delay starts from the box's text; the timer slot is then called directly instead of
        // waiting for its 10 ms interval.
        w.CmdDetection_Click();
        int ticks = 0;
        // The cap of 100000 ticks turns a delay that never ends into a wrong count rather than a
        // hang; for "10" the loop runs 1000 times.
        while (w.Retardateur->isActive() && ticks < 100000) {
            w.Retardateur_Timer();
            ++ticks;
        }
        return ticks;
    }

  private slots:
    void init() { env = std::make_unique<Env>(); }
    void cleanup() { env.reset(); }

    // ---- start-up -------------------------------------------------------------------------

    void startUpWithoutSettingsFileTakesTheDefaults()
    {
        auto w = started();
        QVERIFY(w);
        // With no settings file the language is French, the delay 10, the rate 30, the resolution
        // 20 and the threshold 30, and the analysis takes the same resolution and threshold.
        QCOMPARE(LanguageFile(), env->program.path() + "Langues/Francais.lng");
        QCOMPARE(w->TxtDelai->text(), QString("10"));
        QCOMPARE(w->TxtRate->text(), QString("30"));
        QCOMPARE(w->txtResolution->text(), QString("20"));
        QCOMPARE(w->TxtSeuilDeclanchement->text(), QString("30"));
        QCOMPARE(w->analysis().GridResolution(), 20);
        QCOMPARE(w->analysis().Threshold, 30);
        QCOMPARE(fs(w->Combo1->currentText()), MainText("Sonnerie"));
        // Guards the comparison above from passing because both texts are empty.
        QVERIFY(!MainText("Sonnerie").empty());
        QVERIFY(w->sonnerie->isChecked());
        QVERIFY(!w->alarme->isChecked());
        QVERIFY(!w->mnuOptUpdate->isChecked());
        QVERIFY(env->dialogs.shown.empty());
        QVERIFY(env->launcher.started.empty());
        QVERIFY(!w->cmdStop->isEnabled());
        QVERIFY(!w->CmdDetection->isEnabled());
        QVERIFY(w->cmdCapture->isEnabled());
        QCOMPARE(fs(w->windowTitle()), "Torv Detect - " + MainText("Titre"));
        // Ring mode is the default and sets no picture folder; a folder name appears only once
        // alarm mode is entered.
        QVERIFY(w->IntruderFolder().empty());
    }

    void startUpFromSettingsFile()
    {
        // Every key converts, so every value is applied, alarm mode included.
        env->writeSettings("Langue=Anglais\r\nUpdateAtStart=False\r\nAlarme=True\r\nCAR=7\r\nSeuil=25\r\n"
                           "FrameRate=40\r\nResolution=12\r\n");
        auto w = started();
        QVERIFY(w);
        QCOMPARE(LanguageFile(), env->program.path() + "Langues/Anglais.lng");
        QCOMPARE(w->TxtDelai->text(), QString("7"));
        QCOMPARE(w->TxtRate->text(), QString("40"));
        QCOMPARE(w->txtResolution->text(), QString("12"));
        QCOMPARE(w->TxtSeuilDeclanchement->text(), QString("25"));
        QCOMPARE(w->analysis().GridResolution(), 12);
        QCOMPARE(w->analysis().Threshold, 25);
        QCOMPARE(fs(w->Combo1->currentText()), MainText("Alarme"));
        QVERIFY(w->alarme->isChecked());
        QVERIFY(!w->sonnerie->isChecked());
        // Alarm mode from the settings names the day's folder under the program folder, from the
        // fixed clock, already at start-up.
        QCOMPARE(w->IntruderFolder(), env->program.path() + "06-14-2005/");
        // The folder is made on the picture writer's side, so the test waits for it before looking
        // on disk.
        w->events().finish(); // the folder is made by the picture writer
        QVERIFY(std::filesystem::is_directory(w->IntruderFolder()));
        QVERIFY(env->dialogs.shown.empty());
    }

    void startUpBoundsResolutionAndThreshold()
    {
        env->writeSettings("Langue=Francais\r\nUpdateAtStart=0\r\nAlarme=0\r\nCAR=0\r\nSeuil=90\r\n"
                           "FrameRate=0\r\nResolution=0\r\n");
        auto w = started();
        QVERIFY(w);
        // Out-of-range values are held to the boxes' bounds at start-up: resolution 0 becomes 5
        // and threshold 90 becomes 50.
        QCOMPARE(w->txtResolution->text(), QString("5"));
        QCOMPARE(w->TxtSeuilDeclanchement->text(), QString("50"));
        QCOMPARE(w->analysis().GridResolution(), 5);
        QCOMPARE(w->analysis().Threshold, 50);
        // The start delay and the rate keep what the file says: 0 stays 0 until the box is left.
        QCOMPARE(w->TxtDelai->text(), QString("0"));
        QCOMPARE(w->TxtRate->text(), QString("0"));
    }

    void startUpStopsAtAValueThatDoesNotConvertAndShutdownKeepsTheStoredValues()
    {
        // "oui" does not convert for Alarme, so the start-up stops reading there and reports with
        // ID 7, once.
        env->writeSettings("Langue=Anglais\r\nUpdateAtStart=False\r\nAlarme=oui\r\nCAR=12\r\nSeuil=22\r\n"
                           "FrameRate=45\r\nResolution=15\r\n");
        auto w = started();
        QVERIFY(w);
        QCOMPARE(env->dialogs.reportsWithId(7), 1);
        // The design's captions and texts stay; no language file was set.
        QVERIFY(LanguageFile().empty());
        // The design's English caption stays because no language file was applied.
        QCOMPARE(w->cmdCapture->text(), QString("&Start Video"));
        QCOMPARE(w->TxtDelai->text(), QString("10"));
        // Closing writes the settings: the values read from the file but never applied are written
        // back as they were.
        w->close();
        const std::string text = readFile(env->settingsPath());
        QVERIFY2(text.find("Langue=Anglais\r\n") != std::string::npos, text.c_str());
        QVERIFY(text.find("CAR=12\r\n") != std::string::npos);
        QVERIFY(text.find("Seuil=22\r\n") != std::string::npos);
        QVERIFY(text.find("FrameRate=45\r\n") != std::string::npos);
        QVERIFY(text.find("Resolution=15\r\n") != std::string::npos);
    }

    void aReportBeforeTheLanguageAsksItsQuestionAndTheUsersChoicesAreKept()
    {
        // UpdateAtStart does not convert: it and the keys after it are not read.
        env->writeSettings("Langue=Anglais\r\nUpdateAtStart=oui\r\nAlarme=True\r\nCAR=12\r\nSeuil=22\r\n"
                           "FrameRate=45\r\nResolution=15\r\n");
        auto w = started();
        QVERIFY(w);
        QVERIFY(LanguageFile().empty());
        QCOMPARE(env->dialogs.reportsWithId(7), 1);
        // The report speaks the shipped French texts: its question shows.
        const auto &report = env->dialogs.shown.front();
        QCOMPARE(report.caption, std::string("Torv Detect - Erreur [BUG]"));
        // The report opens with the line of error 13 and, in the French texts, ends with its
        // question about sending a report.
        QVERIFY2(report.text.rfind("Erreur n\xC2\xB0 13\r\n", 0) == 0, report.text.c_str());
        QVERIFY(report.text.find("\r\n\r\nVoulez-vous envoyer un rapport") != std::string::npos);

        // The user chooses ring mode and answers No to the update question: values that equal
        // the record's start values are written all the same; what was not touched is kept.
        w->sonnerie_Click();
        env->dialogs.answers = {Dialogs::Answer::No};
        w->mnuOptUpdate_Click();
        w->close();
        const std::string text = readFile(env->settingsPath());
        for (const char *line : {"Langue=Anglais\r\n", "UpdateAtStart=False\r\n", "Alarme=False\r\n",
                                 "CAR=12\r\n", "Seuil=22\r\n", "FrameRate=45\r\n", "Resolution=15\r\n"})
            QVERIFY2(text.find(line) != std::string::npos, line);
    }

    void aNamedPipeForTheSettingsNeitherBlocksStartUpNorIsReplaced()
    {
        std::filesystem::create_directories(env->config.file("Torv Duruvoziruda"));
        // A named pipe takes the settings file's place; mkfifo returns 0 on success.
        QCOMPARE(::mkfifo(env->settingsPath().c_str(), 0600), 0);
        // Nothing writes into the pipe: a start-up that opened it to read would wait for ever.
        auto w = started();
        QVERIFY(w);
        QVERIFY(env->dialogs.shown.empty());
        QCOMPARE(w->TxtDelai->text(), QString("10"));
        // The pipe is not read, so the start-up goes on with the defaults and French.
        QCOMPARE(LanguageFile(), env->program.path() + "Langues/Francais.lng");
        w->close();
        // Writing at close cannot replace the pipe: one report with ID 10, and the pipe is still
        // there.
        QCOMPARE(env->dialogs.reportsWithId(10), 1);
        QVERIFY(std::filesystem::is_fifo(env->settingsPath()));
    }

    void startUpWithoutFrameRateReports7()
    {
        env->writeSettings("Langue=Francais\r\nUpdateAtStart=False\r\nAlarme=False\r\nCAR=12\r\nSeuil=22\r\n"
                           "Resolution=15\r\n");
        auto w = started();
        QVERIFY(w);
        // A missing FrameRate is reported like one that does not convert, and Resolution after it
        // keeps its default of 20.
        QCOMPARE(env->dialogs.reportsWithId(7), 1);
        QCOMPARE(w->txtResolution->text(), QString("20"));
        // A start-up stopped by a settings error lists no driver, so only the placeholder entry is
        // in the menu.
        QCOMPARE(w->mnuDriver[0]->text(), QString("<rien>"));
    }

    void updateOfferAcceptedEndsWithoutWritingTheSettings()
    {
        TempDir www;
        // The served file offers a newer version than the local version file; Update.cfg points
        // the check at the test server and at the local file.
        writeFile(www.file("ver.txt"), "VER 2.0.0.0\r\nCMV 2.0.0.1;Update.ups\r\n");
        TestHttpServer server(www.path());
        writeFile(env->program.file("Update.cfg"),
                  "URL " + server.url("/ver.txt") + "\r\nLOC \\version.txt\r\n");
        writeFile(env->program.file("version.txt"), "VER 2.0.0.0");
        const std::string settings = "Langue=Francais\r\nUpdateAtStart=True\r\nAlarme=False\r\nCAR=10\r\n"
                                     "Seuil=30\r\nFrameRate=30\r\nResolution=20\r\n";
        env->writeSettings(settings);
        const std::string before = readFile(env->settingsPath());
        // Yes to the one question accepts the offer.
        env->dialogs.answers = {Dialogs::Answer::Yes};

        auto w = env->window();
        // An accepted offer starts the updater through the launcher and ends the start-up instead
        // of running the window.
        QCOMPARE(w->Form_Load(), frmChien_de_garde::StartUp::Ended);
        QCOMPARE(env->dialogs.shown.size(), size_t(1));
        QCOMPARE(env->dialogs.shown[0].caption, MainText("UpdateTitre"));
        QCOMPARE(env->launcher.started.size(), size_t(1));
        QVERIFY(w->mnuOptUpdate->isChecked());
        // Destroying the window writes nothing: the settings file keeps the bytes it had before.
        w.reset();
        QCOMPARE(readFile(env->settingsPath()), before);
    }

    void updateOfferRefusedGoesOn()
    {
        TempDir www;
        // Only the CMV line is served; with No to the offer the start-up goes on to Running and
        // the language is applied.
        writeFile(www.file("ver.txt"), "CMV 2.0.0.1\r\n");
        TestHttpServer server(www.path());
        writeFile(env->program.file("Update.cfg"),
                  "URL " + server.url("/ver.txt") + "\r\nLOC \\version.txt\r\n");
        writeFile(env->program.file("version.txt"), "VER 2.0.0.0");
        env->writeSettings("Langue=Francais\r\nUpdateAtStart=1\r\nAlarme=False\r\nCAR=10\r\n"
                           "Seuil=30\r\nFrameRate=30\r\nResolution=20\r\n");
        env->dialogs.answers = {Dialogs::Answer::No};
        auto w = started();
        QVERIFY(w);
        QVERIFY(env->launcher.started.empty());
        // UpdateAtStart from the file stays on: refusing one offer does not turn the check off.
        QVERIFY(w->mnuOptUpdate->isChecked());
        QCOMPARE(fs(w->cmdCapture->text()), MainText("Capture"));
    }

    // ---- shutdown -------------------------------------------------------------------------

    void shutdown_data()
    {
        // The three ways of quitting the window; each must run the shutdown once.
        QTest::addColumn<int>("way");
        QTest::newRow("Ctrl+Q") << 0;
        QTest::newRow("close box") << 1;
        QTest::newRow("tray Quitter") << 2;
    }

    void shutdown()
    {
        QFETCH(int, way);
        auto w = started();
        QVERIFY(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // Leaving the box commits the new delay, so the file written at shutdown must hold CAR=25.
        w->TxtDelai->setText("25");
        w->TxtDelai_LostFocus();
        QSignalSpy unloaded(w.get(), &frmChien_de_garde::unloaded);
        if (way == 0) {
            // Ctrl+Q sent to the window.
            QTest::keyClick(w.get(), Qt::Key_Q, Qt::ControlModifier);
        } else if (way == 1) {
            w->close();
        } else {
            // With a tray the window hides; a right click on the icon pops up the file menu with
            // Quitter as its default item.
            w->mnumin_Click();
            QVERIFY(w->isHidden());
            w->Pichook_MouseDown(TrayIcon::Event::Context);
            QCOMPARE(w->fichier->defaultAction(), w->mnuFin);
            // The menu is closed before Quitter is triggered, so no popup stays open over the
            // shutdown.
            w->fichier->hide();
            w->mnuFin->trigger();
        }
        QCOMPARE(unloaded.count(), 1);
        QVERIFY(w->isUnloaded());
        // Shutdown removes the tray icon.
        QVERIFY(!env->tray.shown);
        const std::string text = readFile(env->settingsPath());
        QVERIFY2(text.find("CAR=25\r\n") != std::string::npos, text.c_str());
        // The written file starts with its comment line.
        QCOMPARE(text.rfind("# TorvDetect v2. Configuration\r\n", 0), size_t(0));
        // Asking again runs nothing more.
        std::filesystem::remove(env->settingsPath());
        w->close();
        w->mnuFin_Click();
        QCOMPARE(unloaded.count(), 1);
        QVERIFY(!exists(env->settingsPath()));
    }

    void shutdownThatCannotWriteReports10()
    {
        auto w = started();
        QVERIFY(w);
        // A file where the settings folder should be.
        writeFile(env->config.file("Torv Duruvoziruda"), "x");
        QSignalSpy unloaded(w.get(), &frmChien_de_garde::unloaded);
        w->close();
        QCOMPARE(env->dialogs.reportsWithId(10), 1);
        QCOMPARE(unloaded.count(), 1);
    }

    void otherWindowsCloseAtShutdown()
    {
        auto w = started();
        QVERIFY(w);
        w->show();
        w->mnuLangues->trigger();
        w->cmdAPropos->trigger();
        // Both windows are children of the main window and are shown; closing the main window
        // hides them.
        auto *chooser = w->findChild<Langueform *>();
        auto *about = w->findChild<frmAbout *>();
        QVERIFY(chooser && chooser->isVisible());
        QVERIFY(about && about->isVisible());
        w->close();
        QVERIFY(!chooser->isVisible());
        QVERIFY(!about->isVisible());
    }

    void menuUpdateStartsTheUpdaterAndShutsDown()
    {
        auto w = started();
        QVERIFY(w);
        QSignalSpy unloaded(w.get(), &frmChien_de_garde::unloaded);
        // No updater program in the folder: the item does nothing and the window stays.
        w->mnuUpdate->trigger(); // no updater in the folder: nothing happens
        QCOMPARE(unloaded.count(), 0);
        QVERIFY(env->launcher.started.empty());
        // Any file at the updater's path lets the item go on; the launcher double starts nothing
        // for real.
        writeFile(updaterProgramPath(), "#!/bin/sh\n");
        w->mnuUpdate->trigger();
        QCOMPARE(env->launcher.started, std::vector<std::string>{updaterProgramPath()});
        QCOMPARE(unloaded.count(), 1);
        // Unlike the update accepted at start-up, this way out writes the settings.
        QVERIFY(exists(env->settingsPath()));
    }

    void updateAtStartItem()
    {
        auto w = started();
        QVERIFY(w);
        // Each trigger asks a question: Yes to the first turns the check on and its box shows the
        // OptUpd text, No to the second turns it off.
        env->dialogs.answers = {Dialogs::Answer::Yes, Dialogs::Answer::No};
        w->mnuOptUpdate->trigger();
        QVERIFY(w->settings().UpdateAtStart);
        QVERIFY(w->mnuOptUpdate->isChecked());
        QCOMPARE(env->dialogs.shown.back().text, MainText("OptUpd"));
        w->mnuOptUpdate->trigger();
        QVERIFY(!w->settings().UpdateAtStart);
        QVERIFY(!w->mnuOptUpdate->isChecked());
    }

    // ---- language texts -------------------------------------------------------------------

    void languesPutsEveryTextOnItsControl()
    {
        // Every key of the window's list with a text of its own, but Zoom (missing) and Zones.
        std::string lng = "[Torv - TorvDetect - Main]\r\n";
        // Every key of the window's list is given "t" plus its own name, so each control shows
        // which key it was given; Zoom is left out of the file.
        for (const MainWindowText &t : kMainWindowTexts)
            if (std::string(t.key) != "Zoom" && std::string(t.key) != "Zones")
                lng += std::string(t.key) + "=t" + t.key + "\r\n";
        // Upper-case %CRLF% becomes a line break while lower-case %crlf% stays as typed: this
        // gives "two\nlines %crlf%".
        lng += "Zones=two%CRLF%lines %crlf%\r\n";
        writeFile(env->program.file("Langues/Test.lng"), lng);
        env->writeSettings("Langue=Test\r\nUpdateAtStart=False\r\nAlarme=False\r\nCAR=10\r\nSeuil=30\r\n"
                           "FrameRate=30\r\nResolution=20\r\n");
        auto w = started();
        QVERIFY(w);
        const std::pair<QString, QString> captions[] = {
            {w->fichier->title(), "tFichier"},
            {w->mnuFin->text(), "tQuitter"},
            {w->mnumin->text(), "tMinimiser"},
            {w->mnumax->text(), "tAgrandir"},
            {w->mnuFonctions->title(), "tFonctions"},
            {w->mnuFormat->text(), "tFormat"},
            {w->mnuSource->text(), "tSource"},
            {w->mnuDisplay->text(), "tDisplay"},
            {w->mnuCompression->text(), "tCompression"},
            {w->options->title(), "tOptions"},
            {w->mnuLangues->text(), "tLangues"},
            {w->mnuOptUpdate->text(), "tUpdateAtStart"},
            {w->sonnerie->text(), "tModeSonnerie"},
            {w->alarme->text(), "tModeAlarme"},
            {w->help->title(), "tAide"},
            {w->mnuHelp->text(), "tHelp"},
            {w->mnuUpdate->text(), "tUpdate"},
            {w->cmdAPropos->text(), "tAbout"},
            {w->cmdCapture->text(), "tCapture"},
            {w->CmdDetection->text(), "tStartDetection"},
            {w->cmdStop->text(), "tStop"},
            {w->CmdRAZImage->text(), "tRAZImage"},
            {w->Label1->text(), "tImActuelle"},
            {w->Label2->text(), "tImPrecedente"},
            {w->Label3->text(), "tCible"},
            {w->Label4->text(), "two\nlines %crlf%"},
            {w->Label5->text(), ""},
            {w->Label6->text(), "tResolution"},
            {w->Label7->text(), "tStartDetect"},
            {w->Label8->text(), "tImIntrus"},
            {w->Label9->text(), "tFrameRate"},
            {w->Label10->text(), "tSeuil"},
            {w->Frame1->title(), "tVoir"},
            {w->FrameVideo->title(), "tVideo"},
            {w->Option1->text(), "tVideo"},
            {w->FrameAnalyse->title(), "tAnalyse"},
            {w->Option2->text(), "tAnalyse"},
            {w->FrameDetection->title(), "tDetection"},
            {w->Option3->text(), "tDetection"},
            {w->OptGrille->text(), "tGrille"},
            {w->windowTitle(), "Torv Detect - tTitre"},
        };
        for (const auto &[shown, expected] : captions)
            QCOMPARE(shown, expected);
        // The mode box is refilled from the language: alarm first, ring second, with ring selected
        // by default.
        QCOMPARE(w->Combo1->count(), 2);
        QCOMPARE(w->Combo1->itemText(0), QString("tAlarme"));
        QCOMPARE(w->Combo1->itemText(1), QString("tSonnerie"));
        QCOMPARE(w->Combo1->currentIndex(), 1);
        // Tooltips keep the design's texts whatever the language.
        QCOMPARE(w->cmdCapture->toolTip(), QString("Démarrage de la capture Vidéo"));
        QCOMPARE(w->cmdStop->toolTip(), QString("Arret de la capture Vidéo"));
        QCOMPARE(w->CmdDetection->toolTip(), QString("Démarrage de la détection"));
        QCOMPARE(w->CmdRAZImage->toolTip(), QString("Efface l'image Intrus"));

        // A second language, chosen in the language chooser: every text changes at once and the
        // mode box still holds two entries.
        QVERIFY(chooseLanguage(*w, "Anglais"));
        QCOMPARE(w->settings().Langue, std::string("Anglais"));
        QCOMPARE(LanguageFile(), env->program.path() + "Langues/Anglais.lng");
        QCOMPARE(fs(w->cmdCapture->text()), MainText("Capture"));
        QCOMPARE(w->Combo1->count(), 2);
        QCOMPARE(fs(w->Combo1->itemText(0)), MainText("Alarme"));
        QCOMPARE(w->Combo1->currentIndex(), 1);

        // No language file at all: empty captions and a bare title.
        LanguageFile() = env->program.path() + "Langues/Missing.lng";
        w->langues();
        QCOMPARE(w->cmdCapture->text(), QString());
        QCOMPARE(w->windowTitle(), QString("Torv Detect - "));
        QCOMPARE(w->Combo1->count(), 2);
    }

    // ---- capture control ------------------------------------------------------------------

    void stateTable()
    {
        auto w = started();
        QVERIFY(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        checkState(*w, Stopped);
        // Real clicks on the buttons, so their enabled state is what lets the click through.
        QTest::mouseClick(w->cmdCapture, Qt::LeftButton);
        checkState(*w, NotStarted);
        QCOMPARE(env->capture.opened.size(), size_t(1));
        QTest::mouseClick(w->CmdDetection, Qt::LeftButton);
        checkState(*w, Counting);
        // The delay is read at every tick: lowered to 1 second, 100 ticks end it.
        w->TxtDelai->setText("1");
        for (int i = 0; i < 100; ++i)
            w->Retardateur_Timer();
        checkState(*w, Detecting);
        QTest::mouseClick(w->cmdStop, Qt::LeftButton);
        checkState(*w, Stopped);
        // Stop Video disconnects the driver once.
        QCOMPARE(env->capture.disconnects, 1);

        // Stop Video from each state of Running: by its button, and by the resolution box.
        for (int from : {NotStarted, Counting, Detecting}) {
            w->cmdCapture_Click();
            if (from >= Counting)
                w->CmdDetection_Click();
            if (from == Detecting) {
                // A delay of 0 ends at its first tick.
                w->TxtDelai->setText("0");
                w->Retardateur_Timer();
            }
            checkState(*w, State(from));
            w->txtResolution_GotFocus();
            checkState(*w, Stopped);
        }
    }

    void driverEntries()
    {
        // Drivers at 0 and 2 only: the menu entry at 1 is null and none follow 2.
        env->capture.driverIndexes = {0, 2};
        auto w = started();
        QVERIFY(w);
        QVERIFY(w->mnuDriver.size() >= 3);
        QVERIFY(w->mnuDriver[1] == nullptr);
        for (size_t i = 3; i < w->mnuDriver.size(); ++i)
            QVERIFY(w->mnuDriver[i] == nullptr);
        // An entry is the driver's name and version joined by a space.
        QCOMPARE(w->mnuDriver[0]->text(), QString("Test camera 0 1.0"));
        QCOMPARE(w->mnuDriver[2]->text(), QString("Test camera 2 1.0"));
        // Rate 0 gives period 0, which shows in the pair the capture double records.
        w->TxtRate->setText("0");
        // Choosing a driver starts the video on it straight away.
        w->mnuDriver[2]->trigger();
        checkState(*w, NotStarted);
        QCOMPARE(env->capture.opened.back(), std::make_pair(2, 0));
        // Start Video goes on with the driver chosen last.
        w->cmdStop_Click();
        w->cmdCapture_Click();
        QCOMPARE(env->capture.opened.back().first, 2);
    }

    void noDriverKeepsRien()
    {
        env->capture.driverIndexes = {};
        auto w = started();
        QVERIFY(w);
        for (size_t i = 1; i < w->mnuDriver.size(); ++i)
            QVERIFY(w->mnuDriver[i] == nullptr);
        // With no driver at all the placeholder stays and can still be chosen.
        QCOMPARE(w->mnuDriver[0]->text(), QString("<rien>"));
        QVERIFY(w->mnuDriver[0]->isEnabled());
    }

    // Without the media module the menu lists what it can, and a grey entry says why the cameras
    // are missing; with it, no such entry.
    void driverMenuSaysWhyThereAreNoCameras_data()
    {
        QTest::addColumn<QString>("problem");
        // The problem text holds '&', which a menu reads as a shortcut mark.
        QTest::newRow("module missing")
            << QStringLiteral("/opt/TorvDetect/TorvDetectMedia.so is missing & more");
        QTest::newRow("module loaded") << QString();
    }
    void driverMenuSaysWhyThereAreNoCameras()
    {
        QFETCH(QString, problem);
        env->capture.camerasUnavailable = problem;
        auto w = started();
        QVERIFY(w);
        QCOMPARE(w->mnuDriver[0]->text(), QString("Test camera 0 1.0"));
        const QList<QAction *> entries = w->mnuFonctions->actions();
        const auto said = std::find_if(entries.begin(), entries.end(), [](const QAction *a) {
            // The entry is found by a word of the French texts, the language of this start-up.
            return a->text().contains(QStringLiteral("indisponibles"));
        });
        if (problem.isEmpty()) {
            QVERIFY(said == entries.end());
            return;
        }
        QVERIFY(said != entries.end());
        // The entry only informs: it is greyed out.
        QVERIFY(!(*said)->isEnabled());
        // The '&' is doubled so the menu shows it as typed.
        QVERIFY((*said)->text().endsWith(QStringLiteral("TorvDetectMedia.so is missing && more")));
    }

    void failedOpenLeavesStopped()
    {
        // OpenCapture fails, so Start Video and a driver entry both leave every control as when
        // stopped.
        env->capture.opens = false;
        auto w = started();
        QVERIFY(w);
        w->cmdCapture_Click();
        QCOMPARE(env->capture.opened.size(), size_t(1));
        checkState(*w, Stopped);
        w->mnuDriver[0]->trigger();
        checkState(*w, Stopped);
    }

    void previewPeriodFromTheRateBox_data()
    {
        QTest::addColumn<QString>("rate");
        QTest::addColumn<int>("period");
        // The rate box's text becomes the preview period with halves rounded to even, passed to
        // OpenCapture with driver 0.
        QTest::newRow("0") << "0" << 0;
        QTest::newRow("4.5") << "4.5" << 4;
        QTest::newRow("5.5") << "5.5" << 6;
        QTest::newRow("30") << "30" << 30;
    }

    void previewPeriodFromTheRateBox()
    {
        QFETCH(QString, rate);
        QFETCH(int, period);
        auto w = started();
        QVERIFY(w);
        w->TxtRate->setText(rate);
        w->cmdCapture_Click();
        QCOMPARE(env->capture.opened.back(), std::make_pair(0, period));
    }

    void dialogItemsOnlyWhileRunning()
    {
        auto w = started();
        QVERIFY(w);
        // While stopped the four items are disabled and none of the dialog counters moves.
        for (QAction *a : {w->mnuFormat, w->mnuSource, w->mnuDisplay, w->mnuCompression})
            a->trigger();
        QCOMPARE(env->capture.dialogs[0] + env->capture.dialogs[1] + env->capture.dialogs[2] +
                     env->capture.dialogs[3],
                 0);
        w->cmdCapture_Click();
        for (QAction *a : {w->mnuFormat, w->mnuSource, w->mnuDisplay, w->mnuCompression})
            a->trigger();
        // While running each item opens its dialog once.
        for (int d : env->capture.dialogs)
            QCOMPARE(d, 1);
    }

    void stopVideoCancelsACountingDelay()
    {
        auto w = started();
        QVERIFY(w);
        w->cmdCapture_Click();
        w->CmdDetection_Click();
        // 600 of the 1000 ticks the default delay of 10 seconds needs.
        for (int i = 0; i < 600; ++i)
            w->Retardateur_Timer();
        QCOMPARE(w->DelayTicks(), 600);
        w->cmdStop_Click();
        QVERIFY(!w->Retardateur->isActive());
        // Stop Video ends the delay and clears its count.
        QCOMPARE(w->DelayTicks(), 0);
        w->cmdCapture_Click();
        // The next delay starts from zero and needs its full 1000 ticks.
        QCOMPARE(runDelay(*w), 1000);
    }

    void activityStripGoesOnAfterStop()
    {
        auto w = started();
        QVERIFY(w);
        w->cmdCapture_Click();
        w->TxtDelai->setText("0");
        runDelay(*w);
        // Each strip tick adds one 'I'.
        for (int i = 0; i < 5; ++i)
            w->Timer1_Timer();
        QCOMPARE(w->Text1->text(), QString("IIIII"));
        // Stop hides the strip but keeps its text.
        w->cmdStop_Click();
        QVERIFY(w->Text1->isHidden());
        QCOMPARE(w->Text1->text(), QString("IIIII"));
        // Called directly, the slot still steps the strip: 5 plus 97 reach the width of 102, and
        // the next step empties it and aligns it right.
        for (int i = 0; i < 97; ++i)
            w->Timer1_Timer();
        QCOMPARE(w->Text1->text().size(), 102);
        w->Timer1_Timer();
        QCOMPARE(w->Text1->text(), QString());
        QVERIFY(w->Text1->alignment() & Qt::AlignRight);
    }

    void errorInTheAnalysisTickIsReportedAndDetectionGoesOn()
    {
        auto w = started();
        QVERIFY(w);
        // The grab throws during the analysis tick.
        env->capture.grab = [](ViewImage &) { throw RuntimeError(11); };
        w->cmdCapture_Click();
        w->TxtDelai->setText("0");
        runDelay(*w);
        analysisTick(*w);
        // The error is shown as a report with ID 28 carrying the error's text, and the analysis
        // timer keeps running.
        QCOMPARE(env->dialogs.reportsWithId(28), 1);
        QVERIFY(env->dialogs.shown[0].text.find("Division by zero") != std::string::npos);
        QVERIFY(w->TimerAnalyse->isActive());
    }

    void quittingWhileVideoRunsDisconnectsBeforeWriting()
    {
        auto w = started();
        QVERIFY(w);
        w->cmdCapture_Click();
        bool writtenBefore = true;
        // Records whether the settings file existed when the driver was disconnected.
        env->capture.onDisconnect = [&] { writtenBefore = exists(env->settingsPath()); };
        w->close();
        QCOMPARE(env->capture.disconnects, 1);
        // The driver is disconnected first and the settings are written after.
        QVERIFY(!writtenBefore);
        QVERIFY(exists(env->settingsPath()));
    }

    // ---- detection cycle ------------------------------------------------------------------

    void startDelay_data()
    {
        QTest::addColumn<QString>("delay");
        QTest::addColumn<int>("ticks");
        // A delay of d seconds needs d times 100 ticks, counted until the count passes the limit:
        // 1.5 needs 2 ticks, and 0 or empty still take one tick.
        QTest::newRow("10") << "10" << 1000;
        QTest::newRow("1.5") << "1.5" << 2;
        QTest::newRow("0") << "0" << 1;
        QTest::newRow("empty") << "" << 1;
    }

    void startDelay()
    {
        QFETCH(QString, delay);
        QFETCH(int, ticks);
        auto w = started();
        QVERIFY(w);
        w->TxtDelai->setText(delay);
        QCOMPARE(runDelay(*w), ticks);
        QVERIFY(!w->Retardateur->isActive());
        QVERIFY(w->TimerAnalyse->isActive());
        QVERIFY(w->Timer1->isActive());
        QVERIFY(!w->PictureAction->isHidden());
        QVERIFY(!w->Text1->isHidden());
        QCOMPARE(w->DelayTicks(), 0);
        // The timers' intervals in ms: 10 for the delay, so 100 ticks a second, 500 for the
        // analysis and 25 for the strip.
        QCOMPARE(w->Retardateur->interval(), 10);
        QCOMPARE(w->TimerAnalyse->interval(), 500);
        QCOMPARE(w->Timer1->interval(), 25);
    }

    void startDelayReadsTheBoxAtEveryTick()
    {
        auto w = started();
        QVERIFY(w);
        w->TxtDelai->setText("10");
        w->CmdDetection_Click();
        // 150 ticks of a 10-second delay: still counting.
        for (int i = 0; i < 150; ++i)
            w->Retardateur_Timer();
        QVERIFY(w->Retardateur->isActive());
        // The new limit of 100 ticks is already passed, so the next tick ends the delay and starts
        // the analysis.
        w->TxtDelai->setText("1");
        w->Retardateur_Timer();
        QVERIFY(!w->Retardateur->isActive());
        QVERIFY(w->TimerAnalyse->isActive());
    }

    void threeMovementsGiveThreePictures()
    {
        MovingScene scene;
        auto w = started(&scene);
        QVERIFY(w);
        // Alarm mode saves pictures; ring mode does not.
        w->alarme_Click();
        w->events().finish(); // the day's folder is made by the picture writer
        const std::string folder = w->IntruderFolder();
        // A picture of an earlier run is kept: numbering goes on above it.
        writeFile(folder + "Intrus0.bmp", "old picture of an earlier run");
        // The first tick gives a reference frame; each of the next three sees movement.
        for (int i = 0; i < 4; ++i)
            analysisTick(*w);
        // PictureCounter counts the pictures saved, not the file numbers.
        QCOMPARE(w->PictureCounter(), 3);
        QCOMPARE(readFile(folder + "Intrus0.bmp"), std::string("old picture of an earlier run"));
        for (int n = 1; n <= 3; ++n) {
            QImage img;
            QVERIFY(img.load(QString::fromStdString(folder + "Intrus" + std::to_string(n) + ".bmp")));
            // The saved picture is 325 by 245, larger than the 320 by 240 frame.
            QCOMPARE(img.size(), QSize(325, 245));
        }
        QVERIFY(!exists(folder + "Intrus4.bmp"));
        // 24-bit BMP: bits per pixel at offset 28.
        const std::string bmp = readFile(folder + "Intrus1.bmp");
        QCOMPARE(bmp.substr(0, 2), std::string("BM"));
        QCOMPARE(static_cast<int>(static_cast<unsigned char>(bmp[28])), 24);
        // The trigger is cleared after each tick, and alarm mode plays no sound.
        QVERIFY(!w->analysis().Triggered);
        QVERIFY(env->sound.played.empty());

        // A tick without movement saves nothing and leaves the intrusion view as it is.
        scene.moving = false;
        const QImage intruder = w->analysis().ImageIntrus.image();
        const int counter = w->PictureCounter();
        analysisTick(*w);
        QCOMPARE(w->PictureCounter(), counter);
        QCOMPARE(w->analysis().ImageIntrus.image(), intruder);
    }

    // ON and OFF from the broker take the paths of the detection button and of Stop Video's
    // detection half; the video goes on after OFF.
    void mqttCommandsArmAndDisarmAsTheButtonsDo()
    {
        MovingScene scene;
        auto w = started(&scene);
        QVERIFY(w);
        w->alarme_Click();
        // A delay of 2 seconds: 200 ticks.
        w->TxtDelai->setText("2");
        QVERIFY(!w->events().armed());
        // ON with the video stopped starts it, then the start delay.
        w->MqttCommand(true);
        checkState(*w, Counting);
        QVERIFY(w->events().armed());
        QCOMPARE(fs(w->lblSignal->text()), mqttText("MqttArmed", {"2"}));
        int ticks = 0;
        while (w->Retardateur->isActive() && ticks < 10000) {
            w->Retardateur_Timer();
            ++ticks;
        }
        QCOMPARE(ticks, 200);
        checkState(*w, Detecting);
        for (int i = 0; i < 3; ++i)
            analysisTick(*w);
        QVERIFY(w->PictureCounter() > 0);
        // A second ON while detecting changes nothing.
        w->MqttCommand(true);
        checkState(*w, Detecting);

        // OFF stops detection only: back to video without detection.
        w->MqttCommand(false);
        checkState(*w, NotStarted);
        QVERIFY(!w->events().armed());
        QCOMPARE(fs(w->lblSignal->text()), mqttText("MqttDisarmed"));

        // OFF during the start delay ends it and its count.
        w->CmdDetection_Click();
        w->Retardateur_Timer();
        QVERIFY(w->events().armed());
        w->MqttCommand(false);
        checkState(*w, NotStarted);
        QCOMPARE(w->DelayTicks(), 0);
        QVERIFY(!w->events().armed());

        // Stop Video disarms as well.
        w->MqttCommand(true);
        QVERIFY(w->events().armed());
        w->cmdStop_Click();
        checkState(*w, Stopped);
        QVERIFY(!w->events().armed());
    }

    void alarmFolderIsTheDayTheModeWasEntered()
    {
        MovingScene scene;
        auto w = started(&scene);
        QVERIFY(w);
        // One minute before midnight on the fixed day.
        env->dateTime.when = QDateTime(QDate(2005, 6, 14), QTime(23, 59, 0));
        w->alarme_Click();
        QCOMPARE(w->IntruderFolder(), env->program.path() + "06-14-2005/");
        // The first tick is the reference and the second sees movement.
        analysisTick(*w);
        analysisTick(*w); // movement at 23:59
        // The clock passes into the next day; the picture still goes to the folder of the day
        // alarm mode was entered.
        env->dateTime.when = QDateTime(QDate(2005, 6, 15), QTime(0, 1, 0));
        analysisTick(*w); // movement at 00:01
        QVERIFY(exists(env->program.path() + "06-14-2005/Intrus0.bmp"));
        QVERIFY(exists(env->program.path() + "06-14-2005/Intrus1.bmp"));
        QVERIFY(!std::filesystem::exists(env->program.path() + "06-15-2005"));
        // Entering alarm mode again on the next day moves later pictures; the new folder's
        // numbering starts above what it holds.
        w->Combo1_Click(0);
        QCOMPARE(w->IntruderFolder(), env->program.path() + "06-15-2005/");
        analysisTick(*w);
        QVERIFY(exists(env->program.path() + "06-15-2005/Intrus0.bmp"));
        // The new, empty folder starts at Intrus0, while the counter holds the three pictures of
        // the run.
        QCOMPARE(w->PictureCounter(), 3);
    }

    void modeSwitches()
    {
        MovingScene scene;
        auto w = started(&scene);
        QVERIFY(w);
        // Entry 0 of the mode box is alarm mode: it sets Alarme and checks the matching menu item.
        w->Combo1_Click(0);
        QVERIFY(w->settings().Alarme);
        QVERIFY(w->alarme->isChecked() && !w->sonnerie->isChecked());
        QCOMPARE(w->Combo1->currentIndex(), 0);
        analysisTick(*w);
        analysisTick(*w);
        // Two ticks: one movement, one picture.
        QCOMPARE(w->PictureCounter(), 1);

        w->sonnerie_Click();
        QVERIFY(!w->settings().Alarme);
        QVERIFY(!w->alarme->isChecked() && w->sonnerie->isChecked());
        QCOMPARE(w->Combo1->currentIndex(), 1);
        w->events().finish(); // the day's folder is made by the picture writer
        const std::string folder = w->IntruderFolder();
        analysisTick(*w);
        // In ring mode each movement plays the program folder's Son/Torv.mp3 and saves no picture;
        // the folder stays as it was.
        QCOMPARE(env->sound.played.size(), size_t(1));
        QCOMPARE(env->sound.played[0], env->program.path() + "Son/Torv.mp3");
        QCOMPARE(w->PictureCounter(), 1);
        QCOMPARE(w->IntruderFolder(), folder);

        // Any other selection does nothing.
        w->Combo1_Click(-1);
        QVERIFY(!w->settings().Alarme);

        // Back to alarm on the same day: the same folder, numbering goes on.
        w->alarme->trigger();
        QCOMPARE(w->IntruderFolder(), folder);
        analysisTick(*w);
        QVERIFY(exists(folder + "Intrus1.bmp"));
        QCOMPARE(env->dialogs.shown.size(), size_t(0));
    }

    void ringModeFailureIsShownOnce()
    {
        MovingScene scene;
        auto w = started(&scene);
        QVERIFY(w);
        // Every play calls the failure callback.
        env->sound.fails = true;
        // Ring mode is the default; the detection button is pressed without Start Video, and the
        // analysis slot is called directly.
        w->CmdDetection_Click();
        for (int i = 0; i < 5; ++i)
            analysisTick(*w);
        // Lets the queued failure box reach the dialogs double.
        QTest::qWait(50);
        // Five ticks give four movements and four plays, but the failure is shown once.
        QCOMPARE(env->sound.played.size(), size_t(4));
        QCOMPARE(env->dialogs.shown.size(), size_t(1));
        QVERIFY(env->dialogs.shown[0].text.find("Son/Torv.mp3") != std::string::npos);
    }

    // The detection panel's clip button follows the clips of the event path: the burst's clip
    // from its first movement, its end told after detection stops while the video goes on, and
    // Stop Video ending the clip of a new burst with its source.
    void clipButtonFollowsTheBurstsClips()
    {
        MovingScene scene;
        const auto shared = std::make_shared<FakeClips>();
        FakeClips &clips = *shared;
        // The window's clip recorder for the driver is this shared fake.
        env->capture.clips = shared;
        auto w = started(&scene);
        QVERIFY(w);
        w->alarme_Click();
        w->StartVideo(0);
        // No clip yet: the clip button is disabled.
        QVERIFY(!w->CmdClip->isEnabled());
        runDelay(*w);
        // The clip is named after the burst's first picture once the picture is written, and the
        // window hears of it when the writer hands the movement back.
        for (int i = 0; i < 200 && !w->CmdClip->isEnabled(); ++i) {
            w->TimerAnalyse_Timer();
            QTest::qWait(10);
        }
        QVERIFY(clips.writing);
        const std::string clip = *clips.writing;
        // The clip takes the name of the burst's first picture, with .mp4.
        QCOMPARE(clip, w->IntruderFolder() + "Intrus0.mp4");
        QVERIFY(w->CmdClip->isEnabled());
        QVERIFY(w->CmdClip->toolTip().contains(QString::fromStdString(clip)));
        // A clip going on keeps the clip timer running.
        QVERIFY(w->TimerClips->isActive());

        // Detection stops while the video goes on; the clips are stopped once.
        w->StopDetection(); // the schedule's or the broker's: the video goes on
        QCOMPARE(clips.stops, 1);
        // The recorder reports the clip ended, 7.5 seconds long.
        clips.news.push_back({ClipNews::Kind::Ended, clip, 7.5, {}});
        QTRY_VERIFY(!w->TimerClips->isActive()); // asked by the clips' timer, not by a tick
        const QString ended = QString::fromStdString(LanguageText(kMessagesSection, "ClipFini"))
                                  .arg(QString::fromStdString(clip), QStringLiteral("7.5"));
        // The tooltip becomes the ClipFini text with the clip's path and length.
        QCOMPARE(w->CmdClip->toolTip(), ended);

        // The next movement is given this clip as the one going on.
        clips.writing = clip + ".next.mp4";
        runDelay(*w);
        for (int i = 0; i < 200 && !w->CmdClip->toolTip().contains(QString::fromStdString(*clips.writing)); ++i) {
            w->TimerAnalyse_Timer();
            QTest::qWait(10);
        }
        QVERIFY(w->CmdClip->toolTip().contains(QString::fromStdString(*clips.writing)));
        QVERIFY(w->TimerClips->isActive());
        // Stop Video stops the clip timer; the tooltip stays the clip's path and the button stays
        // usable.
        w->StopVideo();
        QVERIFY(!w->TimerClips->isActive());
        QCOMPARE(w->CmdClip->toolTip(), QString::fromStdString(*clips.writing));
        QVERIFY(w->CmdClip->isEnabled());
    }

    void aFolderThatCannotTakePicturesIsSaidOnceAndSavingResumes()
    {
        MovingScene scene;
        auto w = started(&scene);
        QVERIFY(w);
        w->alarme_Click();
        w->events().finish(); // the day's folder is made by the picture writer
        const std::string folder = w->IntruderFolder();
        // A plain file takes the folder's name, without its trailing slash, so no picture can be
        // written.
        std::filesystem::remove_all(folder);
        writeFile(folder.substr(0, folder.size() - 1), "a file where the folder should be");
        // Six ticks, five of them with movement.
        for (int i = 0; i < 6; ++i)
            analysisTick(*w);
        QTest::qWait(50);
        // One box in plain words naming the folder and the cause; no error report.
        QCOMPARE(env->dialogs.reportsWithId(28), 0);
        // All failures give a single warning box naming the folder.
        QCOMPARE(env->dialogs.shown.size(), size_t(1));
        QCOMPARE(env->dialogs.shown[0].icon, Dialogs::Icon::Warning);
        QVERIFY(env->dialogs.shown[0].text.find(folder) != std::string::npos);
        // The cause in the window's language, up to its placeholder.
        const std::string cannotCreate = LanguageText(kMessagesSection, "CauseCreation");
        QVERIFY(!cannotCreate.empty());
        // The cause is checked up to its first placeholder, the part that does not depend on the
        // error.
        QVERIFY(env->dialogs.shown[0].text.find(cannotCreate.substr(0, cannotCreate.find('%'))) !=
                std::string::npos);
        // Nothing was saved and the trigger is clear; the analysis is still running unless the
        // video stopped.
        QCOMPARE(w->PictureCounter(), 0);
        QVERIFY(!w->analysis().Triggered);
        QVERIFY(w->TimerAnalyse->isActive() || !w->isRunning());

        // The cause gone, the next movement is saved and that is said once.
        std::filesystem::remove(folder.substr(0, folder.size() - 1));
        for (int i = 0; i < 4; ++i)
            analysisTick(*w);
        QTest::qWait(50);
        QVERIFY(exists(folder + "Intrus0.bmp"));
        // The scene alternates at every tick, so each of the four ticks saves a picture.
        QCOMPARE(w->PictureCounter(), 4); // every tick moved
        QCOMPARE(env->dialogs.shown.size(), size_t(2));
        // Saving again is told once, as information, with the DossierOk text and the folder.
        QCOMPARE(env->dialogs.shown[1].icon, Dialogs::Icon::Information);
        const QString savedAgain = QString::fromStdString(LanguageText(kMessagesSection, "DossierOk"))
                                       .arg(QString::fromStdString(folder));
        QVERIFY(!savedAgain.isEmpty());
        QVERIFY(env->dialogs.shown[1].text.find(savedAgain.toStdString()) != std::string::npos);
    }

    void firstMovementOfABurstIsNotifiedWhileHiddenInTheTray()
    {
        MovingScene scene;
        auto w = started(&scene);
        QVERIFY(w);
        w->show();
        analysisTick(*w);
        // Movement while the window shows: no tray message.
        analysisTick(*w); // movement while the window shows: no notification
        QVERIFY(env->tray.messages.empty());
        // A minute later the burst is over, and a still tick lets the window see that.
        env->dateTime.when = env->dateTime.when.addSecs(60); // the burst has ended
        scene.moving = false;
        analysisTick(*w);
        QVERIFY(!w->events().inBurst());
        // Hidden in the tray.
        w->HideToTray();
        QVERIFY(env->tray.shown);
        scene.moving = true;
        // Four moving ticks are one burst: one message, for its first movement.
        for (int i = 0; i < 4; ++i)
            analysisTick(*w);
        QCOMPARE(env->tray.messages.size(), size_t(1));
        // The Notification text with the clock's time after the added minute.
        const QString movementAt = QString::fromStdString(LanguageText(kMessagesSection, "Notification"))
                                       .arg(QStringLiteral("12:01:00"));
        QVERIFY(!movementAt.isEmpty());
        QVERIFY(env->tray.messages[0].second.contains(movementAt));
    }

    void aProgramFolderThatCannotBeWrittenSendsPicturesToThePicturesFolder()
    {
        // Root writes anywhere: a read-only file system stands for a system folder.
        TempDir ro;
        const QString mount = QString::fromStdString(ro.path());
        // Mounting needs privileges; the test is skipped where it is refused.
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=4m", "tmpfs", mount}) != 0)
            QSKIP("mount is not permitted here");
        // Removes the variable and unmounts when the test leaves, even when a QVERIFY returns
        // early.
        struct Unmount {
            QString at;
            ~Unmount()
            {
                qunsetenv("XDG_PICTURES_DIR");
                QProcess::execute("umount", {at});
            }
        } unmount{mount};
        // The language files are copied while the mount can still be written, then it is remounted
        // read-only.
        std::filesystem::copy(env->program.path() + "Langues", ro.path() + "Langues");
        QCOMPARE(QProcess::execute("mount", {"-o", "remount,ro", mount}), 0);
        Paths::current().programFolder = ro.path();
        // The pictures folder is set to a folder under the temporary configuration folder.
        qputenv("XDG_PICTURES_DIR", QByteArray::fromStdString(env->config.path() + "Pictures"));
        MovingScene scene;
        {
            auto w = started(&scene);
            QVERIFY(w);
            w->alarme_Click();
            // The fallback folder is the pictures folder's "Torv Detect/" with the day's folder
            // under it.
            const std::string where = env->config.path() + "Pictures/Torv Detect/";
            QCOMPARE(w->IntruderFolder(), where + "06-14-2005/");
            analysisTick(*w);
            analysisTick(*w);
            QVERIFY(exists(where + "06-14-2005/Intrus0.bmp"));
            QTest::qWait(50);
            // The fallback is told once, as information.
            QCOMPARE(env->dialogs.shown.size(), size_t(1));
            QCOMPARE(env->dialogs.shown[0].icon, Dialogs::Icon::Information);
            // The fallback's sentence of the language file, with the two folders in it.
            const std::string said =
                ReadIniValue(env->program.path() + "Langues/Francais.lng", kMessagesSection, "DossierRepli");
            const std::string before = said.substr(0, said.find("%1"));
            QVERIFY(!before.empty() && env->dialogs.shown[0].text.rfind(before, 0) == 0);
            QVERIFY(env->dialogs.shown[0].text.find(where) != std::string::npos);
        }
    }

    void optionsDialogWritesTheOptionsFileAndTheOptionsApply()
    {
        auto w = started();
        QVERIFY(w);
        QVERIFY(w->options->actions().contains(w->mnuOptions));
        // The reserve's default value is 1024 MiB.
        QCOMPARE(w->events().options().reserveMiB, 1024); // the reserve is on by default
        int automatic = -1;
        // Seven days kept, no reserve, MQTT commands on its third entry and a pictures folder
        // inside the program folder.
        QVERIFY(editOptions(*w, [&](OptionsDialog &d) {
            d.keepDays->setText(QStringLiteral("7"));
            d.reserveMiB->setText(QStringLiteral("0"));
            automatic = d.mqttCommands->currentIndex();
            d.mqttCommands->setCurrentIndex(2);
            d.picturesFolder->setText(QString::fromStdString(env->program.path() + "pics"));
        }));
        // The MQTT commands box opens on its first entry.
        QCOMPARE(automatic, 0); // automatic
        const EventOptions written = readOptionsFile(optionsFilePath());
        QCOMPARE(written.keepDays, 7);
        QCOMPARE(written.reserveMiB, std::int64_t(0));
        // The third entry of the box is Off.
        QVERIFY(written.mqtt.commands == MqttOptions::Commands::Off);
        // OK writes the options file and the window applies what was written.
        QCOMPARE(w->events().options(), written);
        w->alarme_Click();
        // The chosen pictures folder takes the day's folders.
        QCOMPARE(w->IntruderFolder(), env->program.path() + "pics/06-14-2005/");
        QVERIFY(!exists(env->settingsPath())); // the settings file is written at exit only
        QVERIFY(env->dialogs.shown.empty());
    }

    // The MQTT state under the views is worded in the window's language and worded again when
    // the language changes; it goes when MQTT is turned off.
    void mqttStatusFollowsTheWindowsLanguage()
    {
        // A broker's address where nothing listens: the client says why it cannot connect.
        QTcpServer closed;
        // Listening and closing at once gives a local port where nothing listens, so connecting is
        // refused.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        env->writeSettings("Langue=Francais\r\nUpdateAtStart=False\r\nAlarme=True\r\nCAR=1\r\nSeuil=30\r\n"
                           "FrameRate=30\r\nResolution=20\r\n");
        std::filesystem::create_directories(env->config.path() + "Torv Duruvoziruda");
        // The options file holds only the broker's host and port.
        writeFile(optionsFilePath(), "[Options]\nMqttHost=127.0.0.1\nMqttPort=" + std::to_string(port) + "\n");
        auto w = started();
        QVERIFY(w);
        // Built anew at each call, so it gives the state's text in the language applied at that
        // moment.
        const auto failed = [] { return mqttText("MqttStateFailed", {mqttText("MqttCauseRefused")}); };
        const std::string french = failed();
        QVERIFY(french.rfind("MQTT : ", 0) == 0);
        // Waits up to 30 s for the client to report the refusal.
        QTRY_COMPARE_WITH_TIMEOUT(w->lblMqtt->text(), QString::fromStdString(french), 30000);
        QVERIFY(!w->lblMqtt->isHidden());
        // The tooltip holds the event path's full MQTT line.
        QCOMPARE(fs(w->lblMqtt->toolTip()), w->events().mqttLine());

        // English from the language chooser: the same state in English words, the line too.
        QVERIFY(chooseLanguage(*w, "Anglais"));
        const std::string english = failed();
        QVERIFY(english.rfind("MQTT: ", 0) == 0 && english != french);
        QCOMPARE(fs(w->lblMqtt->text()), english);
        const std::string line = fs(w->lblMqtt->toolTip());
        QVERIFY2(line.rfind("MQTT: ", 0) == 0 && line.find(mqttText("MqttCauseRefused")) != std::string::npos,
                 line.c_str());

        // MQTT turned off in the options: no state is left under the views.
        QVERIFY(editOptions(*w, [](OptionsDialog &d) { d.mqttHost->clear(); }));
        QVERIFY(w->lblMqtt->isHidden());
        QCOMPARE(w->lblMqtt->text(), QString());
    }

    void razClearsTheIntrusionPicture()
    {
        MovingScene scene;
        auto w = started(&scene);
        QVERIFY(w);
        // A reference tick and a moving tick fill the intrusion view.
        analysisTick(*w);
        analysisTick(*w);
        QVERIFY(!allBlack(w->analysis().ImageIntrus.image()));
        // The button blacks the view; the next movement fills it again.
        w->CmdRAZImage_Click();
        QVERIFY(allBlack(w->analysis().ImageIntrus.image()));
        analysisTick(*w);
        QVERIFY(!allBlack(w->analysis().ImageIntrus.image()));
    }

    // ---- parameters -----------------------------------------------------------------------

    void parameterBoxes_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("field");
        // Each row: the box's object name, the text typed, the text the box shows after it is left
        // and the value stored in the settings.
        QTest::newRow("delay 0") << "TxtDelai"
                                 << "0"
                                 << "1" << 1;
        QTest::newRow("delay empty") << "TxtDelai"
                                     << ""
                                     << "1" << 1;
        QTest::newRow("delay abc") << "TxtDelai"
                                   << "abc"
                                   << "1" << 1;
        QTest::newRow("delay -5") << "TxtDelai"
                                  << "-5"
                                  << "1" << 1;
        QTest::newRow("delay 0.4") << "TxtDelai"
                                   << "0.4"
                                   << "1" << 1;
        // Shown as typed but stored rounded half to even: 1.5 stores 2, and the rate's 2.5 stores
        // 2.
        QTest::newRow("delay 1.5") << "TxtDelai"
                                   << "1.5"
                                   << "1.5" << 2;
        QTest::newRow("resolution 3") << "txtResolution"
                                      << "3"
                                      << "5" << 5;
        QTest::newRow("resolution 99") << "txtResolution"
                                       << "99"
                                       << "40" << 40;
        // The box holds two characters: "7.5" cannot be typed (the rule is tested on its own).
        QTest::newRow("resolution 8.") << "txtResolution"
                                       << "8."
                                       << "8" << 8;
        QTest::newRow("resolution empty") << "txtResolution"
                                          << ""
                                          << "5" << 5;
        QTest::newRow("threshold 75") << "TxtSeuilDeclanchement"
                                      << "75"
                                      << "50" << 50;
        QTest::newRow("threshold 0") << "TxtSeuilDeclanchement"
                                     << "0"
                                     << "1" << 1;
        QTest::newRow("threshold 07") << "TxtSeuilDeclanchement"
                                      << "07"
                                      << "7" << 7;
        QTest::newRow("rate 0") << "TxtRate"
                                << "0"
                                << "1" << 1;
        QTest::newRow("rate 045") << "TxtRate"
                                  << "045"
                                  << "45" << 45;
        QTest::newRow("rate abc") << "TxtRate"
                                  << "abc"
                                  << "1" << 1;
        QTest::newRow("rate 2.5") << "TxtRate"
                                  << "2.5"
                                  << "2.5" << 2;
    }

    void parameterBoxes()
    {
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(int, field);
        auto w = started();
        QVERIFY(w);
        // The box is found by its object name, which is the data's first column.
        auto *edit = w->findChild<QLineEdit *>(box);
        QVERIFY(edit);
        edit->setText(typed);
        if (box == "TxtDelai") {
            w->TxtDelai_LostFocus();
            QCOMPARE(int(w->settings().CAR), field);
        } else if (box == "txtResolution") {
            w->txtResolution_LostFocus();
            QCOMPARE(int(w->settings().Resolution), field);
            QCOMPARE(int(w->analysis().GridResolution()), field);
            // The analysis grid has two cells more than the resolution: 5 gives 7.
            QCOMPARE(w->analysis().zoneGridSize(), field + 2);
        } else if (box == "TxtSeuilDeclanchement") {
            w->TxtSeuilDeclanchement_LostFocus();
            QCOMPARE(int(w->settings().Seuil), field);
            QCOMPARE(int(w->analysis().Threshold), field);
        } else {
            w->TxtRate_LostFocus();
            QCOMPARE(int(w->settings().FrameRate), field);
        }
        QCOMPARE(edit->text(), shown);
        // Values out of range are held to bounds without any box.
        QVERIFY(env->dialogs.shown.empty());
    }

    void parameterOverflowIsReported()
    {
        auto w = started();
        QVERIFY(w);
        // Too large for the delay: one report with ID 32; the box keeps the text and CAR keeps 10.
        w->TxtDelai->setText("9e99");
        w->TxtDelai_LostFocus();
        QCOMPARE(env->dialogs.reportsWithId(32), 1);
        QCOMPARE(w->TxtDelai->text(), QString("9e99"));
        QCOMPARE(int(w->settings().CAR), 10);

        // Too large for the rate: one report with ID 33, and FrameRate keeps 30.
        w->TxtRate->setText("1e5");
        w->TxtRate_LostFocus();
        QCOMPARE(env->dialogs.reportsWithId(33), 1);
        QCOMPARE(int(w->settings().FrameRate), 30);
    }

    void anExponentInTheStartDelayIsReportedOnceAndTheDelayEnds()
    {
        auto w = started();
        QVERIFY(w);
        w->cmdCapture_Click();
        w->TxtDelai->setText("1e5");
        // The overflow is reported when the box is left.
        w->TxtDelai_LostFocus(); // leaving the box: the one report of the overflow
        QCOMPARE(env->dialogs.reportsWithId(32), 1);
        w->CmdDetection_Click();
        // The delay reads the box at every tick: no report at any tick, and it keeps counting.
        for (int i = 0; i < 5000; ++i)
            w->Retardateur_Timer();
        QVERIFY(w->Retardateur->isActive());
        QCOMPARE(int(env->dialogs.shown.size()), 1);
        // 1e2 is 100 seconds: the delay ends after 10000 ticks in all.
        w->TxtDelai->setText("1e2");
        int ticks = 5000;
        while (w->Retardateur->isActive() && ticks < 20000) {
            w->Retardateur_Timer();
            ++ticks;
        }
        QCOMPARE(ticks, 10000);
        QVERIFY(w->TimerAnalyse->isActive());
        QCOMPARE(int(env->dialogs.shown.size()), 1);
    }

    void resolutionLeftUnchangedStillRemakesTheGrid()
    {
        MovingScene scene;
        auto w = started(&scene);
        QVERIFY(w);
        analysisTick(*w);
        analysisTick(*w);
        // A zone marked, the trigger set and a red line drawn on the current picture.
        w->analysis().zone(3, 3).active = true;
        w->analysis().Triggered = true;
        w->analysis().PictImageActuelle.Line(0, 0, 100, 100, RGB(255, 0, 0));
        // Leaving the box with the same 20 still remakes the grid: zones and trigger are cleared.
        w->txtResolution_LostFocus();
        QCOMPARE(w->txtResolution->text(), QString("20"));
        QVERIFY(!w->analysis().zone(3, 3).active);
        QVERIFY(!w->analysis().Triggered);
        // The drawing goes, the picture stays.
        QCOMPARE(w->analysis().PictImageActuelle.Point(50, 50),
                 w->analysis().PictImageActuelle.Point(51, 50));
    }

    void gridCheckBox()
    {
        auto w = started();
        QVERIFY(w);
        // setChecked alone runs no handler, so the handler is called directly.
        w->OptGrille->setChecked(true);
        w->OptGrille_Click();
        QVERIFY(w->analysis().ShowGrid);
        // click() toggles the box and runs the handler through its signal.
        w->OptGrille->click();
        QVERIFY(!w->analysis().ShowGrid);
    }

    void focusMovesRunTheBoxHandlers()
    {
        auto w = started();
        QVERIFY(w);
        w->show();
        // Focus events are delivered only to the active window.
        QApplication::setActiveWindow(w.get());
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        w->TxtSeuilDeclanchement->setFocus(Qt::MouseFocusReason);
        w->TxtSeuilDeclanchement->setText("75");
        // Tabbing out of the threshold box runs its leave handler: 75 becomes 50.
        w->TxtDelai->setFocus(Qt::TabFocusReason);
        QCOMPARE(w->TxtSeuilDeclanchement->text(), QString("50"));
        QCOMPARE(int(w->analysis().Threshold), 50);
        w->TxtDelai->setText("0");
        w->TxtRate->setFocus(Qt::TabFocusReason);
        // The delay's leave handler turns 0 into 1.
        QCOMPARE(w->TxtDelai->text(), QString("1"));
        // Tabbing into the resolution box stops the video; leaving it re-makes the grid.
        w->cmdCapture_Click();
        QVERIFY(w->isRunning());
        // Focus entering the resolution box stops the video.
        w->txtResolution->setFocus(Qt::TabFocusReason);
        QVERIFY(!w->isRunning());
        w->txtResolution->setText("3");
        // Leaving the resolution box with 3 gives 5, in the box and in the grid.
        w->TxtSeuilDeclanchement->setFocus(Qt::TabFocusReason);
        QCOMPARE(w->txtResolution->text(), QString("5"));
        QCOMPARE(int(w->analysis().GridResolution()), 5);
    }

    // ---- views and tray -------------------------------------------------------------------

    void optionButtonsSwitchPanels()
    {
        auto w = started();
        QVERIFY(w);
        // One frame shows at a time, the one of the checked button; the first button is checked at
        // start.
        QVERIFY(w->Option1->isChecked());
        QVERIFY(!w->FrameVideo->isHidden() && w->FrameAnalyse->isHidden() && w->FrameDetection->isHidden());
        w->Option2->click();
        QVERIFY(w->FrameVideo->isHidden() && !w->FrameAnalyse->isHidden() && w->FrameDetection->isHidden());
        w->Option3->click();
        QVERIFY(w->FrameVideo->isHidden() && w->FrameAnalyse->isHidden() && !w->FrameDetection->isHidden());
        w->Option1->click();
        QVERIFY(!w->FrameVideo->isHidden() && w->FrameAnalyse->isHidden() && w->FrameDetection->isHidden());
        QVERIFY(w->Option1->isChecked());
    }

    void trayFallbackMinimisesNormally()
    {
        // Without a tray the window minimises as any window: never hidden, and no icon is added.
        env->tray.available = false;
        auto w = started();
        QVERIFY(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->mnumin_Click();
        QVERIFY(!w->isHidden());
        QVERIFY(w->isMinimized());
        QCOMPARE(env->tray.adds, 0);
        w->showNormal();
        // Minimising through the window state is handled the same way.
        w->setWindowState(Qt::WindowMinimized);
        QVERIFY(!w->isHidden());
        QCOMPARE(env->tray.adds, 0);
    }

    void hideToTrayAndBack()
    {
        auto w = started();
        QVERIFY(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QVERIFY(!w->windowIcon().isNull());
        QVERIFY(!w->detectionIcon().isNull());
        // The detection icon is a different icon from the window's.
        QVERIFY(w->windowIcon().cacheKey() != w->detectionIcon().cacheKey());
        w->mnumin_Click();
        QVERIFY(w->isHidden());
        QVERIFY(env->tray.shown);
        // The tip is the title cut to 63 characters, a line break and the detection state; the
        // icon is the window's own while not detecting.
        QCOMPARE(env->tray.tip, w->windowTitle().left(63) + QString::fromUtf8("\nDétection arrêtée"));
        QCOMPARE(env->tray.icon.cacheKey(), w->windowIcon().cacheKey());

        // A click brings the window forward: shown, and the icon goes.
        w->Pichook_MouseDown(TrayIcon::Event::Click);
        QVERIFY(!w->isHidden());
        QVERIFY(!env->tray.shown);
        w->mnumin_Click();
        QVERIFY(w->isHidden());

        // A right click offers Agrandir and Quitter.
        w->Pichook_MouseDown(TrayIcon::Event::Context);
        QVERIFY(w->mnumax->isVisible());
        QVERIFY(!w->mnumin->isVisible());
        QCOMPARE(w->fichier->defaultAction(), w->mnuFin);
        QTest::keyClick(w->fichier, Qt::Key_Escape);
        QVERIFY(w->mnumax->isVisible());
        QVERIFY(!w->mnumin->isVisible());

        // A double click restores it and removes the icon, every time, whether the area
        // delivers its first click before it or not.
        for (const bool firstClickToo : {false, true, false, true}) {
            if (firstClickToo)
                w->Pichook_MouseDown(TrayIcon::Event::Click);
            w->Pichook_MouseDown(TrayIcon::Event::DoubleClick);
            QVERIFY(!w->isHidden());
            QVERIFY(!env->tray.shown);
            QVERIFY(!w->mnumax->isVisible());
            QVERIFY(w->mnumin->isVisible());
            w->setWindowState(Qt::WindowMinimized);
            QVERIFY(w->isHidden());
            QVERIFY(env->tray.shown);
        }
        w->Pichook_MouseDown(TrayIcon::Event::DoubleClick);
        QVERIFY(!w->isHidden());

        // Minimising while detection is active gives the detection icon.
        w->TxtDelai->setText("0");
        runDelay(*w);
        w->setWindowState(Qt::WindowMinimized);
        QVERIFY(w->isHidden());
        // Minimised while detecting: detection icon and its tip.
        QCOMPARE(env->tray.icon.cacheKey(), w->detectionIcon().cacheKey());
        QCOMPARE(env->tray.tip, w->windowTitle().left(63) + QString::fromUtf8("\nDétection en cours"));
        // Agrandir restores the window and removes the icon.
        w->mnumax_Click();
        QVERIFY(!w->isHidden());
        QVERIFY(!env->tray.shown);
    }

    void hiddenWindowKeepsDetecting()
    {
        MovingScene scene;
        auto w = started(&scene);
        QVERIFY(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->alarme_Click();
        w->cmdCapture_Click();
        w->TxtDelai->setText("1");
        w->CmdDetection_Click();
        // Hidden while counting: the tray gets the window's icon.
        w->mnumin_Click(); // hidden while the start delay counts
        QCOMPARE(env->tray.icon.cacheKey(), w->windowIcon().cacheKey());
        for (int i = 0; i < 100; ++i)
            w->Retardateur_Timer();
        QVERIFY(w->TimerAnalyse->isActive());
        // The icon stays the one chosen when the window was hidden; its tip follows detection.
        QCOMPARE(env->tray.adds, 1);
        QCOMPARE(env->tray.icon.cacheKey(), w->windowIcon().cacheKey());
        QVERIFY(env->tray.tip.endsWith(QString::fromUtf8("\nDétection en cours")));
        analysisTick(*w);
        analysisTick(*w);
        QVERIFY(w->isHidden());
        // Pictures are still saved while hidden.
        QVERIFY(exists(w->IntruderFolder() + "Intrus0.bmp"));
        w->cmdStop_Click();
        // Stop Video changes the tip back.
        QVERIFY(env->tray.tip.endsWith(QString::fromUtf8("\nDétection arrêtée")));
    }

    void longCaptionGivesA63CharacterTip()
    {
        auto w = started();
        QVERIFY(w);
        // 70 characters are cut to 63 in the tip.
        w->setWindowTitle(QString(70, QChar('x')));
        w->HideToTray();
        QCOMPARE(env->tray.tip, QString(63, QChar('x')) + QString::fromUtf8("\nDétection arrêtée"));
    }

    // The window shows with its icon up to 64 pixels; the 256-pixel size follows the first paint.
    void windowIconGetsItsLargestSizeOnceShown()
    {
        auto w = env->window();
        // The start-up's result is not needed here; only the icon's sizes are checked.
        w->Form_Load();
        QVERIFY(w->windowIcon().availableSizes().contains(QSize(64, 64)));
        w->showCentred();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // The 256-pixel size is added some time after the first paint, waited for up to 30 s.
        QVERIFY(QTest::qWaitFor([&] { return w->windowIcon().availableSizes().contains(QSize(256, 256)); },
                                30000));
        QVERIFY(w->windowIcon().availableSizes().contains(QSize(16, 16)));
    }

    // The program's own start fills the driver menu once the window has been painted, or when
    // the Fonctions menu opens first; a start-up stopped by a settings error lists nothing.
    void driverMenuFilledAfterShow_data()
    {
        QTest::addColumn<bool>("menuOpensFirst");
        QTest::addColumn<bool>("badSettings");
        QTest::addColumn<bool>("videoFirst");
        QTest::newRow("painted") << false << false << false;
        QTest::newRow("menu opened before") << true << false << false;
        QTest::newRow("settings error") << false << true << false;
        QTest::newRow("Start Video before") << false << false << true;
    }
    void driverMenuFilledAfterShow()
    {
        QFETCH(bool, menuOpensFirst);
        QFETCH(bool, badSettings);
        QFETCH(bool, videoFirst);
        // "maybe" does not convert, so the start-up stops at UpdateAtStart.
        if (badSettings)
            env->writeSettings("Langue=Francais\r\nUpdateAtStart=maybe\r\n");
        env->capture.driverIndexes = {0, 2};
        auto w = env->window();
        // Asked before Form_Load, so the listing is put off instead of done during the start-up.
        w->listDriversAfterShow();
        w->Form_Load();
        QCOMPARE(w->mnuDriver.size(), std::size_t{1});
        QCOMPARE(w->mnuDriver[0]->text(), QStringLiteral("<rien>"));
        if (menuOpensFirst) {
            // Emitting the signal stands for opening the menu, which lists the drivers at once.
            emit w->mnuFonctions->aboutToShow();
        } else {
            w->showCentred();
            // Not while showing: the listing waits for the event loop.
            QCOMPARE(w->mnuDriver[0]->text(), QStringLiteral("<rien>"));
            // Start Video before the listing, while only the placeholder is there.
            if (videoFirst)
                w->cmdCapture->click();
            QVERIFY(QTest::qWaitForWindowExposed(w.get()));
            // Lets the queued listing run.
            QTest::qWait(50);
        }
        if (badSettings) {
            QCOMPARE(w->mnuDriver[0]->text(), QStringLiteral("<rien>"));
            return;
        }
        // The listing fills entries 0 and 2, waited for up to 30 s.
        QVERIFY(QTest::qWaitFor([&] { return w->mnuDriver.size() > 2 && w->mnuDriver[2]; }, 30000));
        QCOMPARE(w->mnuDriver[0]->text(), QStringLiteral("Test camera 0 1.0"));
        QCOMPARE(w->mnuDriver[2]->text(), QStringLiteral("Test camera 2 1.0"));
        if (videoFirst) {
            QVERIFY(w->isRunning());
            // Entries listed while video runs come disabled; Stop Video enables them.
            QVERIFY(!w->mnuDriver[0]->isEnabled() && !w->mnuDriver[2]->isEnabled());
            w->cmdStop->click();
            QVERIFY(w->mnuDriver[0]->isEnabled() && w->mnuDriver[2]->isEnabled());
        }
        // Listed once: the menu opened again adds nothing.
        const int entries = static_cast<int>(w->mnuFonctions->actions().size());
        // A second opening of the menu adds no entries.
        emit w->mnuFonctions->aboutToShow();
        QCOMPARE(static_cast<int>(w->mnuFonctions->actions().size()), entries);
        w->mnuDriver[2]->trigger();
        QCOMPARE(env->capture.opened.back().first, 2);
    }

    // The whole road on the demo camera: Start Video, detection, pictures of the crossing object.
    void demoCameraGivesPictures()
    {
        // The demo camera's clock in ms, set by the test before each tick.
        std::int64_t ms = 0;
        std::vector<std::unique_ptr<CaptureDriver>> drivers;
        drivers.push_back(std::make_unique<DemoCameraDriver>([&ms] { return ms; }));
        // The real capture service with the demo driver as its only driver.
        QtCapture capture(std::move(drivers));
        auto w = std::make_unique<frmChien_de_garde>(
            ShellServices{&capture, &env->dateTime, &env->sound, &env->tray});
        QCOMPARE(w->Form_Load(), frmChien_de_garde::StartUp::Running);
        // The demo's entry is its name and the program's version.
        QCOMPARE(w->mnuDriver[0]->text(),
                 QStringLiteral("Torv Demo Camera ") + QString::fromLatin1(version::text));
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->alarme_Click();
        w->mnuDriver[0]->trigger();
        QVERIFY(w->isRunning());
        w->TxtDelai->setText("0");
        runDelay(*w);
        QVERIFY(w->TimerAnalyse->isActive());
        // Only the test's ticks run from here, each at a chosen camera time.
        w->TimerAnalyse->stop(); // the test ticks by itself, at chosen times of the camera
        // The ticks at 1, 2 and 3 s save nothing; the three at 5, 5.5 and 6 s save three pictures.
        for (std::int64_t t : {1000, 2000, 3000}) {
            ms = t;
            analysisTick(*w);
        }
        QCOMPARE(w->PictureCounter(), 0);
        for (std::int64_t t : {5000, 5500, 6000}) {
            ms = t;
            analysisTick(*w);
        }
        QCOMPARE(w->PictureCounter(), 3);
        for (int n = 0; n < 3; ++n)
            QVERIFY(exists(w->IntruderFolder() + "Intrus" + std::to_string(n) + ".bmp"));
        QApplication::processEvents();

        // Screenshots of the three panels are saved only when TORV_SHOT_DIR is set.
        const QString out = qEnvironmentVariable("TORV_SHOT_DIR");
        for (int option : {1, 2, 3}) {
            w->ShowPanel(option);
            const QImage shot = w->grab().toImage();
            if (!out.isEmpty())
                shot.save(out + QStringLiteral("/detecting_panel%1.png").arg(option));
        }
        w->cmdStop_Click();
        QVERIFY(!w->isRunning());
        // Stop Video leaves no driver connected.
        QVERIFY(capture.connectedDriver() == nullptr);
    }

    void renderedWindowLooksRight()
    {
        auto w = started();
        QVERIFY(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // The central area keeps the design's size of 696 by 386.
        QCOMPARE(w->centralWidget()->size(), QSize(696, 386));
        const QImage shot = w->grab().toImage();
        const QString out = qEnvironmentVariable("TORV_SHOT_DIR");
        if (!out.isEmpty())
            shot.save(out + "/main_window.png");
        // The six views are black, the window itself is not.
        QVERIFY(!allBlack(shot));
        // The English texts keep within the design's places too.
        LanguageFile() = env->program.path() + "Langues/Anglais.lng";
        w->langues();
        if (!out.isEmpty())
            w->grab().toImage().save(out + "/main_window_en.png");
        for (QLabel *l : {w->Label6, w->Label7, w->Label9, w->Label10})
            QVERIFY2(l->fontMetrics().horizontalAdvance(l->text()) <= l->width(), qPrintable(l->text()));
    }
};

// Builds the QApplication and runs each private slot with init and cleanup around it; the moc file
// is included because the Q_OBJECT class lives in this .cpp.
QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
