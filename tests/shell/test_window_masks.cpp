// The main window's mask of zones (edited on the zones view, saved for the camera, applied by the
// analysis) and its arming schedule on the window's clock.
#include "common/paths.h"
#include "detector/analysis/zone_mask.h"
#include "detector/events/detection_events.h"
#include "detector/events/event_options.h"
#include "detector/settings/language.h"
#include "detector/settings/language_keys.h"
#include "detector/shell/frm_chien_de_garde.h"
#include "detector/shell/mask_overlay.h"
#include "shell_doubles.h"
#include "tests/support/test_server.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <memory>

using namespace torv;
using namespace torv::test;

namespace {

struct Env {
    TempDir program;
    TempDir config;
    RecordingDialogs dialogs;
    FixedDateTime dateTime;
    RecordingSound sound;
    FakeTray tray;
    TestCapture capture;

    Env()
    {
        Paths::current().programFolder = program.path();
        Paths::current().configFolder = config.path();
        std::filesystem::create_directories(program.path() + "Langues");
        for (const char *l : {"Francais.lng", "Anglais.lng"})
            std::filesystem::copy_file(std::string(TORV_SOURCE_DIR) + "/assets/program/Langues/" + l,
                                       program.path() + "Langues/" + l);
        std::filesystem::create_directories(config.path() + "Torv Duruvoziruda");
        writeFile(
            config.path() + "Torv Duruvoziruda/TorvDetect v2.ini",
            "[Torv - TorvDetect v2.0 - Config]\r\nLangue=Francais\r\nUpdateAtStart=False\r\nAlarme=False\r\n"
            "CAR=1\r\nSeuil=30\r\nFrameRate=30\r\nResolution=20\r\n");
        Dialogs::setCurrent(&dialogs);
    }
    ~Env()
    {
        Dialogs::setCurrent(nullptr);
        LanguageFile().clear();
    }
    std::string optionsPath() const { return optionsFilePath(); }
    std::unique_ptr<frmChien_de_garde> started()
    {
        auto w = std::make_unique<frmChien_de_garde>(ShellServices{&capture, &dateTime, &sound, &tray});
        if (w->Form_Load() != frmChien_de_garde::StartUp::Running)
            return nullptr;
        return w;
    }
};

// A bright square (x 100 to 199, y 60 to 159) that comes and goes at every grab.
QImage sceneFrame(bool square)
{
    QImage img(320, 240, QImage::Format_RGB32);
    img.fill(QColor(20, 20, 20));
    if (square)
        for (int y = 60; y < 160; ++y)
            for (int x = 100; x < 200; ++x)
                img.setPixel(x, y, qRgb(250, 250, 250));
    return img;
}

// 2026-03-02 is a Monday.
QDateTime at(int day, const char *time)
{
    return QDateTime(QDate(2026, 3, day),
                     QTime::fromString(QString::fromLatin1(time), QStringLiteral("HH:mm:ss")));
}

// The centre of a zone of the 20-zone grid (cells of 16 x 12) on the zones view.
QPoint zoneCentre(int col, int row)
{
    return QPoint(col * 16 + 8, row * 12 + 6);
}

} // namespace

class WindowMasksTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Env> env;

    // Ticks of detection on the square scene; how many saw movement.
    static int movingTicks(frmChien_de_garde &w, int ticks)
    {
        int moving = 0;
        for (int i = 0; i < ticks; ++i) {
            analysisTick(w);
            moving += w.analysis().RegionCount > 0 ? 1 : 0;
        }
        return moving;
    }

  private slots:
    void init() { env = std::make_unique<Env>(); }
    void cleanup() { env.reset(); }

    void draggingOverZonesMasksThemKeepsThemForTheCameraAndStopsTheirMovement()
    {
        int grabs = 0;
        env->capture.grab = [&grabs](ViewImage &v) { v.setPicture(sceneFrame(grabs++ % 2 == 1)); };
        auto w = env->started();
        QVERIFY(w);
        w->show();
        w->ShowPanel(2);
        w->StartVideo(0);
        QVERIFY(w->analysis().Mask.isEmpty());
        QVERIFY(!w->ZonesMask->toolTip().isEmpty());

        // Detection sees the square; the user drags over the zones it lights up.
        w->CmdDetection_Click();
        while (w->Retardateur->isActive())
            w->Retardateur_Timer();
        QCOMPARE(movingTicks(*w, 3), 2); // the first tick only keeps its frame
        QCOMPARE(w->analysis().RegionCount, 1);
        const MovementRegion lit = w->analysis().Regions[0];
        QTest::mousePress(w->ZonesMask, Qt::LeftButton, {}, zoneCentre(lit.MinCol, lit.MinRow));
        QTest::mouseMove(w->ZonesMask, zoneCentre(lit.MinCol + 1, lit.MinRow + 2));
        QTest::mouseMove(w->ZonesMask, zoneCentre(lit.MaxCol, lit.MaxRow));
        QTest::mouseRelease(w->ZonesMask, Qt::LeftButton, {}, zoneCentre(lit.MaxCol, lit.MaxRow));
        const ZoneMask &mask = w->analysis().Mask;
        const ZoneGeometry grid = ZoneGeometry::of(325, 245, 20);
        const int cols = lit.MaxCol - lit.MinCol + 1, rows = lit.MaxRow - lit.MinRow + 1;
        QCOMPARE(mask.maskedPixels(), cols * 16 * rows * 12);
        for (int c = 0; c < grid.cols; ++c)
            for (int r = 0; r < grid.rows; ++r)
                QCOMPARE(mask.masksZone(grid, c, r),
                         c >= lit.MinCol && c <= lit.MaxCol && r >= lit.MinRow && r <= lit.MaxRow);

        // A click on a masked zone clears it, and only it; another click masks it again.
        QTest::mouseClick(w->ZonesMask, Qt::LeftButton, {}, zoneCentre(lit.MaxCol, lit.MaxRow));
        QVERIFY(!mask.masksZone(grid, lit.MaxCol, lit.MaxRow));
        QVERIFY(mask.masksZone(grid, lit.MaxCol - 1, lit.MaxRow));
        QTest::mouseClick(w->ZonesMask, Qt::LeftButton, {}, zoneCentre(lit.MaxCol, lit.MaxRow));
        QVERIFY(mask.masksZone(grid, lit.MaxCol, lit.MaxRow));

        // Saved for this camera in the options file.
        const EventOptions saved = readOptionsFile(env->optionsPath());
        QCOMPARE(QString::fromStdString(cameraMask(saved, "Test camera 0")),
                 QString::fromStdString(mask.toLine()));

        // The square moves only inside the mask: detection sees nothing. Unmasked, it does.
        QCOMPARE(movingTicks(*w, 6), 0);
        QVERIFY(!w->analysis().Triggered);
        w->ZonesMask->clearAll();
        QCOMPARE(movingTicks(*w, 6), 6);
        QCOMPARE(QString::fromStdString(cameraMask(readOptionsFile(env->optionsPath()), "Test camera 0")),
                 QString());
    }

    void theSavedMaskComesBackWithItsCameraOnly()
    {
        EventOptions o;
        setCameraMask(o, "Test camera 1", "0,0,160,240");
        std::string error;
        QVERIFY(writeOptionsFile(env->optionsPath(), o, error));
        env->capture.driverIndexes = {0, 1};
        auto w = env->started();
        QVERIFY(w);
        w->StartVideo(1);
        QCOMPARE(w->analysis().Mask.maskedPixels(), 160 * 240);
        w->StopVideo();
        w->StartVideo(0);
        QVERIFY(w->analysis().Mask.isEmpty());
    }

    void theScheduleArmsAndDisarmsAtItsEdgesAcrossMidnight()
    {
        writeFile(env->optionsPath(), "[Options]\nSchedule=22:00-07:00\n");
        env->capture.grab = [](ViewImage &v) { v.setPicture(sceneFrame(false)); };
        env->dateTime.when = at(2, "21:59:59");
        auto w = env->started();
        QVERIFY(w);
        QVERIFY(w->TimerSchedule->isActive());
        w->StartVideo(0);
        QVERIFY(!w->isArmed());
        QVERIFY(w->CmdDetection->isEnabled());

        // 22:00: armed by the button's own path, the start delay first.
        env->dateTime.when = at(2, "22:00:00");
        w->TimerSchedule_Timer();
        QVERIFY(w->Retardateur->isActive());
        QVERIFY(!w->CmdDetection->isEnabled());
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("lblSignal"))->toolTip(),
                 QString::fromStdString(MaskText("ScheduleArmed")));
        while (w->Retardateur->isActive())
            w->Retardateur_Timer();
        QVERIFY(w->TimerAnalyse->isActive());

        // Through midnight, still armed; at 07:00, disarmed with the video still on.
        for (const auto &[day, time] : {std::pair{3, "00:00:00"}, std::pair{3, "06:59:59"}}) {
            env->dateTime.when = at(day, time);
            w->TimerSchedule_Timer();
            QVERIFY2(w->TimerAnalyse->isActive(), time);
        }
        env->dateTime.when = at(3, "07:00:00");
        w->TimerSchedule_Timer();
        QVERIFY(!w->isArmed());
        QVERIFY(w->PictureAction->isHidden());
        QVERIFY(w->CmdDetection->isEnabled());
        QVERIFY(w->isRunning());
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("lblSignal"))->toolTip(),
                 QString::fromStdString(MaskText("ScheduleDisarmed")));

        // Video started inside the window: armed at once.
        w->StopVideo();
        env->dateTime.when = at(3, "23:30:00");
        w->StartVideo(0);
        QVERIFY(w->Retardateur->isActive());
    }

    void withoutAScheduleTheClockNeverArms()
    {
        env->dateTime.when = at(2, "21:59:59");
        auto w = env->started();
        QVERIFY(w);
        w->StartVideo(0);
        for (const char *time : {"22:00:00", "03:00:00"}) {
            env->dateTime.when = at(2, time);
            w->TimerSchedule_Timer();
            QVERIFY2(!w->isArmed(), time);
        }
    }
};

QTEST_MAIN(WindowMasksTest)
#include "test_window_masks.moc"
