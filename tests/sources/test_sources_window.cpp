// The window and the sources: a source added through the Fonctions menu's dialog is listed
// between the cameras and the demo camera, connects, and is there again after a restart; the
// menu never shows a password.

#include "common/paths.h"
#include "detector/capture/qt_capture.h"
#include "detector/settings/language.h"
#include "detector/shell/frm_chien_de_garde.h"
#include "detector/shell/sources_dialog.h"
#include "detector/sources/source_driver.h"
#include "detector/sources/sources.h"
#include "tests/shell/shell_doubles.h"
#include "tests/support/test_server.h"

#include <QAction>
#include <QComboBox>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>

using namespace torv;
using namespace torv::test;

namespace {

const QString kSecret = QStringLiteral("s3cr3t-pw");

// Runs `answer` on the sources dialog once it is open (it is modal: exec() runs its own loop).
void answerSourcesDialog(std::function<void(SourcesDialog &)> answer)
{
    QTimer::singleShot(50, [answer] {
        auto *dialog = qobject_cast<SourcesDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return answerSourcesDialog(answer);
        answer(*dialog);
    });
}

QAction *entryStartingWith(frmChien_de_garde &w, const QString &start)
{
    for (QAction *a : w.mnuDriver)
        if (a && a->text().startsWith(start))
            return a;
    return nullptr;
}

int entryIndex(frmChien_de_garde &w, QAction *entry)
{
    for (std::size_t i = 0; i < w.mnuDriver.size(); ++i)
        if (w.mnuDriver[i] == entry)
            return static_cast<int>(i);
    return -1;
}

// The folders and the seams of one window test; the program folder has the language files.
struct WindowEnv {
    TempDir program, config;
    RecordingDialogs dialogs;
    RecordingLauncher launcher;
    FixedDateTime dateTime;
    RecordingSound sound;
    FakeTray tray;

    WindowEnv()
    {
        Paths::current().programFolder = program.path();
        Paths::current().configFolder = config.path();
        const std::string languages = std::string(TORV_SOURCE_DIR) + "/assets/program/Langues";
        std::filesystem::copy(languages, program.path() + "Langues");
        Dialogs::setCurrent(&dialogs);
        Launcher::setCurrent(&launcher);
    }
    ~WindowEnv()
    {
        Dialogs::setCurrent(nullptr);
        Launcher::setCurrent(nullptr);
        LanguageFile().clear();
    }
    std::unique_ptr<frmChien_de_garde> window(QtCapture &capture)
    {
        auto w = std::make_unique<frmChien_de_garde>(ShellServices{&capture, &dateTime, &sound, &tray});
        return w->Form_Load() == frmChien_de_garde::StartUp::Running ? std::move(w) : nullptr;
    }
};

} // namespace

class SourcesWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void addedSourceIsListedConnectsAndSurvivesARestart()
    {
        WindowEnv env;
        const QString gst = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
        QVERIFY(!gst.isEmpty());
        const QString clip = QString::fromStdString(env.program.file("clip.avi"));
        QProcess make;
        make.start(gst,
                   {QStringLiteral("-q"), QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=30"),
                    QStringLiteral("!"), QStringLiteral("video/x-raw,width=320,height=240,framerate=30/1"),
                    QStringLiteral("!"), QStringLiteral("jpegenc"), QStringLiteral("!"),
                    QStringLiteral("avimux"), QStringLiteral("!"), QStringLiteral("filesink"),
                    QStringLiteral("location=") + clip});
        QVERIFY(make.waitForFinished(60000) && make.exitCode() == 0);

        {
            QtCapture capture;
            const auto window = env.window(capture);
            QVERIFY(window);
            frmChien_de_garde &w = *window;
            w.show(); // the preview takes frames only while it is seen
            QVERIFY(entryStartingWith(w, QStringLiteral("Torv Demo Camera")));
            answerSourcesDialog([&clip](SourcesDialog &d) {
                d.nameBox()->setText(QStringLiteral("Test clip"));
                d.addressBox()->setText(clip);
                d.addButton()->click();
                d.nameBox()->setText(QStringLiteral("Porch"));
                d.addressBox()->setText(QStringLiteral("rtsp://admin@192.0.2.10:554/stream1"));
                d.passwordBox()->setText(kSecret);
                d.addButton()->click();
                // The list shows the password hidden, and so does the address box once chosen.
                QVERIFY(!d.list()->item(1)->text().contains(kSecret));
                d.list()->setCurrentRow(1);
                QVERIFY(!d.addressBox()->text().contains(kSecret));
                QCOMPARE(d.passwordBox()->text(), kSecret);
                d.accept();
            });
            w.mnuSources->trigger();

            QAction *clipEntry = entryStartingWith(w, QStringLiteral("Test clip "));
            QAction *porchEntry = entryStartingWith(w, QStringLiteral("Porch "));
            QAction *demoEntry = entryStartingWith(w, QStringLiteral("Torv Demo Camera"));
            QVERIFY(clipEntry && porchEntry && demoEntry);
            QVERIFY(entryIndex(w, clipEntry) < entryIndex(w, porchEntry));
            QVERIFY(entryIndex(w, porchEntry) < entryIndex(w, demoEntry));
            QCOMPARE(porchEntry->text(), QStringLiteral("Porch rtsp://admin:***@192.0.2.10:554/stream1"));
            for (QAction *a : w.mnuFonctions->actions())
                QVERIFY(!a->text().contains(kSecret));

            // The entry connects its source: frames of the clip reach the capture window.
            clipEntry->trigger();
            QVERIFY(w.isRunning());
            auto *driver = qobject_cast<SourceDriver *>(capture.connectedDriver());
            QVERIFY(driver);
            QCOMPARE(w.analysis().analysisMode(), AnalysisMode::Robust); // a source's default
            QVERIFY(QTest::qWaitFor(
                [&] { return capture.CaptureWindow() && !capture.CaptureWindow()->shownFrame().isNull(); },
                60000));
            QCOMPARE(capture.CaptureWindow()->shownFrame().size(), QSize(320, 240));
            QVERIFY(!w.mnuSources->isEnabled()); // the list is edited while the video is stopped
            w.StopVideo();
            w.Form_Unload();
        }

        const std::string path = sourcesFilePath();
        struct stat st {};
        QCOMPARE(::stat(path.c_str(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);

        // The program started again finds both.
        {
            QtCapture capture;
            const auto window = env.window(capture);
            QVERIFY(window);
            frmChien_de_garde &w = *window;
            w.show(); // the preview takes frames only while it is seen
            QAction *clipEntry = entryStartingWith(w, QStringLiteral("Test clip "));
            QVERIFY(clipEntry);
            QVERIFY(entryStartingWith(w, QStringLiteral("Porch rtsp://admin:***@")));
            // The demo camera takes the cameras' mode (classic), then the clip its own again.
            entryStartingWith(w, QStringLiteral("Torv Demo Camera"))->trigger();
            QCOMPARE(w.analysis().analysisMode(), AnalysisMode::Classic);
            w.StopVideo();
            clipEntry->trigger();
            QCOMPARE(w.analysis().analysisMode(), AnalysisMode::Robust);
            QVERIFY(QTest::qWaitFor(
                [&] { return capture.CaptureWindow() && !capture.CaptureWindow()->shownFrame().isNull(); },
                60000));

            // Removed through the dialog: gone from the menu.
            w.StopVideo();
            answerSourcesDialog([](SourcesDialog &d) {
                d.list()->setCurrentRow(0);
                d.removeButton()->click();
                d.accept();
            });
            w.mnuSources->trigger();
            QVERIFY(!entryStartingWith(w, QStringLiteral("Test clip ")));
            QVERIFY(entryStartingWith(w, QStringLiteral("Porch ")));
            w.Form_Unload();
        }
        QCOMPARE(readSources(path).size(), std::size_t{1});
        for (const auto &box : env.dialogs.shown)
            QVERIFY2(box.text.find(kSecret.toStdString()) == std::string::npos, box.text.c_str());
    }

    // Each source keeps its own analysis mode: shown when chosen, changed with Modifier.
    void analysisModeIsChosenPerSource()
    {
        WindowEnv env;
        SourcesDialog d({{QStringLiteral("Porch"), QStringLiteral("rtsp://192.0.2.10/a")},
                         {QStringLiteral("Hall"), QStringLiteral("rtsp://192.0.2.11/b"), AnalysisMode::Classic}});
        const auto shown = [&d] { return static_cast<AnalysisMode>(d.analysisBox()->currentData().toInt()); };
        d.list()->setCurrentRow(1);
        QCOMPARE(shown(), AnalysisMode::Classic);
        d.list()->setCurrentRow(0);
        QCOMPARE(shown(), AnalysisMode::Robust);
        d.analysisBox()->setCurrentIndex(d.analysisBox()->findData(static_cast<int>(AnalysisMode::Classic)));
        d.replaceButton()->click();
        QCOMPARE(d.sources()[0].analysis, AnalysisMode::Classic);
        QCOMPARE(d.sources()[1].analysis, AnalysisMode::Classic);
        QVERIFY(!d.analysisBox()->itemText(0).isEmpty()); // from the language file
    }

    // The CA file of a TLS camera goes with its source: shown when chosen, changed with Modifier,
    // emptied by Nouveau.
    void caFileIsKeptPerSource()
    {
        WindowEnv env;
        SourcesDialog d({{QStringLiteral("Porch"), QStringLiteral("rtsps://192.0.2.10/a")},
                         {QStringLiteral("Hall"), QStringLiteral("rtsps://192.0.2.11/b"), AnalysisMode::Robust, {},
                          QStringLiteral("/etc/cams/hall.pem")}});
        d.list()->setCurrentRow(1);
        QCOMPARE(d.caFileBox()->text(), QStringLiteral("/etc/cams/hall.pem"));
        d.list()->setCurrentRow(0);
        QVERIFY(d.caFileBox()->text().isEmpty());
        d.caFileBox()->setText(QStringLiteral(" /etc/cams/porch.pem "));
        d.replaceButton()->click();
        QCOMPARE(d.sources()[0].caFile, QStringLiteral("/etc/cams/porch.pem"));
        QCOMPARE(d.sources()[1].caFile, QStringLiteral("/etc/cams/hall.pem"));
        d.newButton()->click();
        QVERIFY(d.caFileBox()->text().isEmpty());
    }

    // A source that cannot be opened: a box that names it (password hidden) and the cause, and
    // the controls back to Stopped.
    void sourceThatFailsSaysWhyAndStops()
    {
        WindowEnv env;
        writeSources(sourcesFilePath(), {{QStringLiteral("Gate"), QStringLiteral("rtsp://u:") + kSecret +
                                                                      QStringLiteral("@gate.invalid/live")}});
        QtCapture capture;
        const auto window = env.window(capture);
        QVERIFY(window);
        frmChien_de_garde &w = *window;
        w.show(); // the preview takes frames only while it is seen
        RecordingDialogs &dialogs = env.dialogs;
        QAction *gate = entryStartingWith(w, QStringLiteral("Gate "));
        QVERIFY(gate);
        const std::size_t before = dialogs.shown.size();
        gate->trigger();
        QVERIFY(QTest::qWaitFor([&] { return dialogs.shown.size() > before; }, 30000));
        const std::string text = dialogs.shown.back().text;
        QVERIFY2(text.find("Gate (rtsp://u:***@gate.invalid/live)") != std::string::npos, text.c_str());
        // The cause in the window's language (French here), from its language file.
        QVERIFY2(text.find("hôte inconnu gate.invalid") != std::string::npos, text.c_str());
        QVERIFY(text.find(kSecret.toStdString()) == std::string::npos);
        QVERIFY(!w.isRunning());
        QVERIFY(w.cmdCapture->isEnabled());
        QVERIFY(w.lblSignal->toolTip().contains(QStringLiteral("hôte inconnu")));
        // The demo camera still works.
        entryStartingWith(w, QStringLiteral("Torv Demo Camera"))->trigger();
        QVERIFY(QTest::qWaitFor(
            [&] { return capture.CaptureWindow() && !capture.CaptureWindow()->shownFrame().isNull(); },
            30000));
        w.StopVideo();
        w.Form_Unload();
    }
};

QTEST_MAIN(SourcesWindowTest)
#include "test_sources_window.moc"
