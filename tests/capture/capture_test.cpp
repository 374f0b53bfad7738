/*
 * Tests of the capture layer: filling the driver menu from the first nine driver indexes, opening
 * a demo camera into a live preview on a ViewWidget, grabbing frames into a ViewImage, the camera
 * dialogs, the demo camera's schedule and noise, and the widgets that show views. CaptureTest
 * gives each test a QtCapture that owns one DemoCameraDriver reading its time from a ManualClock,
 * so setting clock->ms chooses the frame a grab returns. Message boxes go to RecordingDialogs
 * instead of the screen, and modal dialogs are driven by onNextModal. main runs everything on the
 * offscreen platform unless another platform is set.
 */
#include "common/dialogs.h"
#include "common/ini.h"
#include "common/paths.h"
#include "detector/analysis/motion_analysis.h"
#include "detector/analysis/view_image.h"
#include "detector/capture/camera_driver.h"
#include "detector/capture/demo_camera.h"
#include "detector/capture/driver_menu.h"
#include "detector/capture/preview_surface.h"
#include "detector/capture/qt_capture.h"
#include "detector/capture/view_widget.h"
#include "detector/settings/language.h"
#include "detector/settings/language_keys.h"
#include "tests/capture/fake_capture.h"
#include "tests/support/test_server.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QMediaPlayer>
#include <QMenu>
#include <QProcess>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

using namespace torv;

namespace {

// Message boxes answered at once and recorded.
struct RecordingDialogs : Dialogs {
    // One recorded message box. The default answer is not stored, since every call returns it
    // unchanged.
    struct Call {
        std::string text, caption;
        Icon icon;
        Buttons buttons;
    };
    std::vector<Call> calls;
    Answer messageBox(const std::string &text, const std::string &caption, Icon icon, Buttons buttons,
                      Answer defaultAnswer) override
    {
        calls.push_back({text, caption, icon, buttons});
        // Answering with the caller's default lets code that asks a question carry on without a
        // user.
        return defaultAnswer;
    }
};

// Acts on the next modal dialog as soon as it shows; it must close it.
void onNextModal(std::function<void(QDialog &)> act, int attemptsLeft = 400)
{
    // Polls every 25 ms, up to 400 more times, for the active modal dialog. It must be queued
    // before the call that opens the dialog, because that call does not return until the dialog
    // closes.
    QTimer::singleShot(25, [act = std::move(act), attemptsLeft]() mutable {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            act(*dialog);
            return;
        }
        // Once the attempts run out it stops polling, and no action runs.
        if (attemptsLeft > 0)
            onNextModal(std::move(act), attemptsLeft - 1);
    });
}

struct ManualClock {
    // Milliseconds on the demo camera's clock, advanced only by the tests.
    std::int64_t ms = 0;
};

struct CaptureTest : testing::Test {
    RecordingDialogs dialogs;
    // Shared, so the lambda handed to the driver keeps the clock alive for as long as the driver
    // exists.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Points into the driver owned by capture, so it is valid only while capture lives.
    DemoCameraDriver *demo = nullptr;
    std::unique_ptr<QtCapture> capture;
    ViewImage image;
    // Declared after image, so it is destroyed first and takes the ViewWidget, its child, with it
    // while image still exists.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // Owned by window through Qt's parent chain, not by the fixture.
    ViewWidget *view = new ViewWidget(image, window.get());

    void SetUp() override
    {
        // The recording dialogs become current before any capture exists, so every message box
        // raised in the tests is caught.
        Dialogs::setCurrent(&dialogs);
        std::vector<std::unique_ptr<CaptureDriver>> drivers;
        auto driver = std::make_unique<DemoCameraDriver>([c = clock] { return c->ms; });
        demo = driver.get();
        drivers.push_back(std::move(driver));
        // The demo driver is the only driver, at index 0.
        capture = std::make_unique<QtCapture>(std::move(drivers));
        window->resize(400, 300);
        window->show();
    }
    void TearDown() override
    {
        // Capture is destroyed while the recording dialogs are still current. The global is then
        // cleared so that no later test sees a dangling pointer.
        capture.reset();
        Dialogs::setCurrent(nullptr);
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The driver menu

TEST(EnumerateDrivers, FillsTheEntriesOfTheIndexesThatAnswer)
{
    struct Case {
        std::vector<int> installed;
        std::vector<QString> captions; // entries 0 to 8; empty for none
        std::int32_t count;
    };
    const QString rien = QStringLiteral("<rien>");
    // With one driver at index 2, entry 0 keeps "<rien>" and entry 1 stays empty. Index 9 lies
    // beyond the nine indexes asked, so it counts nothing.
    const Case cases[] = {
        {{0, 1}, {"Cam0 1.0", "Cam1 1.1"}, 2},
        {{2}, {rien, "", "Cam2 1.2"}, 1},
        {{9}, {rien}, 0},
        {{}, {rien}, 0},
        {{0, 8}, {"Cam0 1.0", "", "", "", "", "", "", "", "Cam8 1.8"}, 2},
    };
    for (const Case &c : cases) {
        test::FakeCapture fake;
        for (int i : c.installed)
            fake.drivers[static_cast<size_t>(i)] = DriverDescription{
                QStringLiteral("Cam%1").arg(i), QStringLiteral("1.%1").arg(i), std::nullopt};
        QMenu menu;
        menu.addAction(QStringLiteral("&Réglages Vidéo"));
        menu.addSeparator();
        std::vector<QAction *> mnuDriver{menu.addAction(rien)};
        EXPECT_EQ(EnumerateDrivers(fake, menu, mnuDriver), c.count);
        EXPECT_EQ(fake.askedIndexes, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
        ASSERT_EQ(mnuDriver.size(), 9u);
        for (size_t i = 0; i < 9; ++i) {
            const QString expected = i < c.captions.size() ? c.captions[i] : QString();
            if (expected.isEmpty()) {
                EXPECT_EQ(mnuDriver[i], nullptr) << i;
            } else {
                ASSERT_NE(mnuDriver[i], nullptr) << i;
                EXPECT_EQ(mnuDriver[i]->text(), expected);
                EXPECT_TRUE(mnuDriver[i]->isEnabled());
            }
        }
        // New entries go at the end of the menu, in index order.
        const QList<QAction *> actions = menu.actions();
        // The "<rien>" entry is reused for index 0 when that driver exists. With {0, 1}, the menu
        // had 3 actions, Cam0 takes over "<rien>" and Cam1 is added: 3 + 2 - 1 = 4. With {2},
        // "<rien>" stays and Cam2 is added: 3 + 1 - 0 = 4.
        EXPECT_EQ(actions.size(), 3 + c.count - (c.installed.empty() || c.installed[0] != 0 ? 0 : 1));
        EXPECT_EQ(actions[2], mnuDriver[0]);
    }
}

TEST(EnumerateDrivers, CaptionStopsAtTheFirstNulAndShowsAmpersands)
{
    test::FakeCapture fake;
    fake.drivers[0] = DriverDescription{QStringLiteral("Cam & Co") + QChar(0) + QStringLiteral("junk"),
                                        QStringLiteral("2.0") + QChar(0) + QStringLiteral("x"), std::nullopt};
    QMenu menu;
    std::vector<QAction *> mnuDriver{menu.addAction(QStringLiteral("<rien>"))};
    EnumerateDrivers(fake, menu, mnuDriver);
    // Name and version are each cut at their first NUL and joined by a space. The ampersand is
    // doubled so the menu shows it instead of treating it as a shortcut marker.
    EXPECT_EQ(mnuDriver[0]->text(), QStringLiteral("Cam && Co 2.0"));
}

// ---------------------------------------------------------------------------------------------
// The production drivers

TEST(QtCaptureDrivers, CamerasThenTheDemoCameraAtMostNine)
{
    QtCapture capture;
    int listed = 0;
    // Counts the indexes that answer from 0 upward, stopping at MaxDrivers or at the first gap.
    while (listed < Capture::MaxDrivers && capture.GetDriverDescription(listed))
        ++listed;
    ASSERT_GE(listed, 1);
    EXPECT_FALSE(capture.GetDriverDescription(9));
    const auto last = capture.GetDriverDescription(listed - 1);
    // When all nine slots are cameras the demo camera is not listed, so its name is checked only
    // when there is room for it.
    if (listed < Capture::MaxDrivers) {
        EXPECT_EQ(last->name, QStringLiteral("Torv Demo Camera"));
        EXPECT_FALSE(last->version.isEmpty());
    }

    std::vector<std::unique_ptr<CaptureDriver>> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back(std::make_unique<DemoCameraDriver>());
    // Ten drivers are given, but only indexes 0 to 8 answer; index 9 and negative indexes answer
    // nothing.
    QtCapture many(std::move(ten));
    EXPECT_TRUE(many.GetDriverDescription(8));
    EXPECT_FALSE(many.GetDriverDescription(9));
    EXPECT_FALSE(many.GetDriverDescription(-1));
}

// ---------------------------------------------------------------------------------------------
// Open, disconnect, grab

TEST_F(CaptureTest, OpenPlacesALivePreviewAtTheTopLeftOfTheView)
{
    // A period of 0 is tried alongside 30, to show that it reaches the surface unchanged.
    for (int period : {0, 30}) {
        ASSERT_TRUE(capture->OpenCapture(*view, period, 320, 240));
        PreviewSurface *surface = capture->CaptureWindow();
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->parentWidget(), view->drawingArea());
        EXPECT_EQ(surface->geometry(), QRect(0, 0, 320, 240));
        EXPECT_TRUE(surface->isVisible());
        EXPECT_TRUE(surface->isLive());
        EXPECT_EQ(surface->period(), period); // passed unchanged, 0 included
        EXPECT_EQ(capture->connectedDriver(), demo);
        EXPECT_TRUE(demo->isStarted());
        // The preview follows the camera: a later frame shows without a grab.
        const qint64 before = surface->shownFrame().cacheKey();
        // Moving the clock 4.5 s forward changes the demo camera's frame. The wait ends as soon as
        // the surface shows a new frame, without any GrabFrame.
        clock->ms += 4500;
        EXPECT_TRUE(QTest::qWaitFor([&] { return surface->shownFrame().cacheKey() != before; }, 10000));
        capture->DisconnectDriver();
    }
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(CaptureTest, EachOpenMakesANewWindowConnectedToItsDriver)
{
    ASSERT_TRUE(capture->OpenCapture(*view, 30, 320, 240));
    // A QPointer becomes null if the window is deleted, so the later comparisons never touch a
    // freed widget.
    QPointer<PreviewSurface> first = capture->CaptureWindow();
    capture->GrabFrame(image);
    // A grab freezes the preview on the grabbed frame.
    EXPECT_FALSE(first->isLive());
    capture->DisconnectDriver();
    EXPECT_FALSE(demo->isStarted());
    EXPECT_EQ(capture->CaptureWindow(), first.data()); // the window stays, unconnected
    ASSERT_TRUE(capture->OpenCapture(*view, 30, 320, 240));
    EXPECT_NE(capture->CaptureWindow(), first.data());
    EXPECT_TRUE(capture->CaptureWindow()->isLive()); // fresh live preview
    EXPECT_TRUE(demo->isStarted());
}

TEST_F(CaptureTest, OpenThatFailsSaysSoAndConnectsNothing)
{
    struct Case {
        int driverIndex, width, height;
    };
    // Indexes 1 and 8 have no driver in this fixture, -1 is no index, and a width of 0 is refused.
    // Each case must show exactly one message and leave nothing connected.
    for (const Case &c : {Case{1, 320, 240}, Case{8, 320, 240}, Case{-1, 320, 240}, Case{0, 0, 240}}) {
        dialogs.calls.clear();
        EXPECT_FALSE(capture->OpenCapture(*view, 30, c.width, c.height, c.driverIndex));
        ASSERT_EQ(dialogs.calls.size(), 1u);
        EXPECT_EQ(dialogs.calls[0].text, "Impossible d'ouvrir la fenetre de capture");
        EXPECT_EQ(dialogs.calls[0].caption, "Torv Detect");
        EXPECT_EQ(dialogs.calls[0].icon, Dialogs::Icon::None);
        EXPECT_EQ(dialogs.calls[0].buttons, Dialogs::Buttons::Ok);
        EXPECT_EQ(capture->CaptureWindow(), nullptr);
        EXPECT_EQ(capture->connectedDriver(), nullptr);
        EXPECT_FALSE(demo->isStarted());
    }
}

TEST_F(CaptureTest, GrabPutsTheNewestFrameInTheViewAndLeavesTheClipboard)
{
    QApplication::clipboard()->setText(QStringLiteral("the user's text"));
    image.setPicture(QImage());
    // With no driver connected, the grab leaves the view's picture null.
    capture->GrabFrame(image); // nothing connected: the view keeps its picture
    EXPECT_TRUE(image.picture().isNull());

    ASSERT_TRUE(capture->OpenCapture(*view, 30, 320, 240));
    // At 5000 ms on the clock the grab must equal frameAt(5000) exactly, so a grab takes the frame
    // for the current clock time.
    clock->ms = 5000;
    capture->GrabFrame(image);
    const QImage expected = demo->camera().frameAt(5000);
    EXPECT_EQ(image.picture(), expected);
    EXPECT_EQ(image.picture().format(), QImage::Format_RGB32);
    // The frame is 320 wide, so column 322 of the 325-wide view falls in the black strip.
    EXPECT_EQ(image.Point(322, 100), RGB(0, 0, 0)); // the strip beside a 320 x 240 frame
    EXPECT_EQ(capture->CaptureWindow()->shownFrame(), expected);
    EXPECT_FALSE(capture->CaptureWindow()->isLive());
    // The text set at the start survives, so grabbing does not pass through the clipboard.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("the user's text"));
}

TEST_F(CaptureTest, DialogsOnlyWhileConnected)
{
    // The notes are those of the chosen language's file.
    const Paths savedPaths = Paths::current();
    const std::string savedLanguage = LanguageFile();
    Paths::current().programFolder = std::string(TORV_SOURCE_DIR) + "/assets/program/";
    LanguageFile() = languageFileFor("Anglais");
    // The destructor restores the paths and the language even when an ASSERT leaves the test
    // early, so later tests see the original settings.
    struct Restore {
        Paths paths;
        std::string language;
        ~Restore()
        {
            Paths::current() = paths;
            LanguageFile() = language;
        }
    } restore{savedPaths, savedLanguage};

    // Without a connected driver, each dialog call returns false and shows no message.
    EXPECT_FALSE(capture->ShowFormatDialog());
    EXPECT_FALSE(capture->ShowSourceDialog());
    EXPECT_FALSE(capture->ShowDisplayDialog());
    EXPECT_FALSE(capture->ShowCompressionDialog());
    EXPECT_TRUE(dialogs.calls.empty());

    ASSERT_TRUE(capture->OpenCapture(*view, 30, 320, 240));
    // The demo camera has one format and no display or compression settings: it says so.
    EXPECT_FALSE(capture->ShowFormatDialog());
    EXPECT_FALSE(capture->ShowDisplayDialog());
    EXPECT_FALSE(capture->ShowCompressionDialog());
    ASSERT_EQ(dialogs.calls.size(), 3u);
    const char *notes[] = {"DemoFormat", "NoDisplaySetting", "NoCompression"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto &call = dialogs.calls[i];
        EXPECT_EQ(call.caption, "Torv Demo Camera");
        EXPECT_EQ(call.buttons, Dialogs::Buttons::Ok);
        // Each message must be the English file's note for that key and must differ from the
        // French one, which shows the text comes from the chosen language file.
        const std::string english = ReadIniValue(languageFileFor("Anglais"), kCameraDialogsSection, notes[i]);
        EXPECT_FALSE(english.empty()) << notes[i];
        EXPECT_EQ(call.text, english);
        EXPECT_NE(call.text, ReadIniValue(languageFileFor("Francais"), kCameraDialogsSection, notes[i]));
    }
}

TEST_F(CaptureTest, DemoSourceDialogSetsObjectNoiseAndSpeed)
{
    ASSERT_TRUE(capture->OpenCapture(*view, 30, 320, 240));
    // Queued before ShowSourceDialog, because that call does not return until the dialog is
    // closed.
    onNextModal([](QDialog &d) {
        d.findChild<QCheckBox *>(QStringLiteral("objectBox"))->setChecked(false);
        d.findChild<QSpinBox *>(QStringLiteral("noiseBox"))->setValue(0);
        // Index 2 of the speed box is checked below as Speed::Fast.
        d.findChild<QComboBox *>(QStringLiteral("speedBox"))->setCurrentIndex(2);
        d.accept();
    });
    EXPECT_TRUE(capture->ShowSourceDialog());
    const DemoCamera::Settings s = demo->camera().settings;
    EXPECT_FALSE(s.object);
    EXPECT_EQ(s.noise, 0);
    EXPECT_EQ(s.speed, DemoCamera::Speed::Fast);
    clock->ms = 5000;
    capture->GrabFrame(image);
    // With the object off and noise at 0, a grab equals the empty room exactly.
    EXPECT_EQ(image.picture(), DemoCamera::room()); // no object, no noise

    // Cancel changes nothing.
    onNextModal([](QDialog &d) {
        d.findChild<QSpinBox *>(QStringLiteral("noiseBox"))->setValue(3);
        d.reject();
    });
    // The call still returns true when the dialog is cancelled; only the unchanged settings show
    // the cancel.
    EXPECT_TRUE(capture->ShowSourceDialog());
    EXPECT_EQ(demo->camera().settings.noise, 0);
}

// ---------------------------------------------------------------------------------------------
// The demo camera

TEST(DemoCamera, ObjectScheduleAsDocumented)
{
    struct Case {
        DemoCamera::Speed speed;
        std::int64_t ms;
        std::optional<int> left;
    };
    using S = DemoCamera::Speed;
    // At Normal speed the object is absent before 4000 ms, enters with its left edge at -40,
    // reaches 140 by 7000 ms and 317 by 9999 ms, and is gone at 10000 ms. At Slow speed it is
    // still crossing at 10000 ms; at Fast speed it is gone by 7000 ms.
    const Case cases[] = {
        {S::Normal, 0, std::nullopt},  {S::Normal, 3999, std::nullopt},  {S::Normal, 4000, -40},
        {S::Normal, 4039, -40},        {S::Normal, 4040, -38},           {S::Normal, 7000, 140},
        {S::Normal, 9999, 317},        {S::Normal, 10000, std::nullopt}, {S::Normal, 14520, -9},
        {S::Slow, 10000, 140},         {S::Slow, 16000, std::nullopt},   {S::Fast, 5520, 142},
        {S::Fast, 7000, std::nullopt},
    };
    for (const Case &c : cases) {
        DemoCamera camera;
        camera.settings.speed = c.speed;
        EXPECT_EQ(camera.objectLeft(c.ms), c.left) << c.ms << " ms, speed " << static_cast<int>(c.speed);
    }
    DemoCamera camera;
    EXPECT_TRUE(camera.objectRect(4000).isEmpty()); // just out of view at the left
    // At 4040 ms the 40-wide object has its left edge at -38, so only columns 0 and 1 show, giving
    // a rectangle of width 2.
    EXPECT_EQ(camera.objectRect(4040), QRect(0, 68, 2, 132));
    camera.settings.object = false;
    EXPECT_FALSE(camera.objectLeft(7000));
}

TEST(DemoCamera, FramesAreDeterministicWithNoiseBelowSixteen)
{
    DemoCamera camera;
    EXPECT_EQ(camera.frameAt(1000), camera.frameAt(1000));
    // Frames change only every 40 ms: 1000 and 1039 fall in the same frame, and 1040 falls in the
    // next.
    EXPECT_EQ(camera.frameAt(1000), camera.frameAt(1039)); // one frame per 40 ms
    EXPECT_NE(camera.frameAt(1000), camera.frameAt(1040)); // the noise changes
    EXPECT_EQ(camera.frameAt(0).size(), QSize(320, 240));
    for (int noise = 0; noise <= DemoCamera::MaxNoise; ++noise) {
        camera.settings.noise = noise;
        int largest = 0;
        // The pairs are 500 ms apart and all fall before 4000 ms, when the object is absent, so
        // any difference is noise. An XOR of at most 15 means noise alters only the low four bits
        // of each channel.
        for (std::int64_t t = 0; t < 3000; t += 520) {
            const QImage a = camera.frameAt(t), b = camera.frameAt(t + 500);
            for (int y = 0; y < 240; ++y)
                for (int x = 0; x < 320; ++x) {
                    const QRgb p = a.pixel(x, y) ^ b.pixel(x, y);
                    largest = std::max({largest, qRed(p), qGreen(p), qBlue(p)});
                }
        }
        EXPECT_LE(largest, 15) << "noise " << noise;
        if (noise == 0) {
            EXPECT_EQ(largest, 0);
        } else {
            EXPECT_GT(largest, 0);
        }
    }
}

// The whole road: the demo camera through the capture seam into the analysis, one tick every
// 500 ms of the camera's clock. Movement is found exactly while the object crosses.
TEST_F(CaptureTest, AnalysisSeesTheDemoObjectOnSchedule)
{
    ASSERT_TRUE(capture->OpenCapture(*view, 30, 320, 240));
    // On every tick the analysis grabs through the capture, reading whatever frame the clock
    // currently selects.
    MotionAnalysis analysis([this](ViewImage &v) { capture->GrabFrame(v); });
    analysis.setGridResolution(20);
    analysis.Threshold = 30;
    std::vector<std::int64_t> triggeredAt;
    for (std::int64_t t = 500; t <= 20000; t += 500) {
        clock->ms = t;
        if (analysis.tick())
            triggeredAt.push_back(t);
        // Reset after each tick so that each tick reports only its own movement.
        analysis.Triggered = false;
    }
    std::vector<std::int64_t> expected;
    // The first crossing is seen from 4500 ms, the first tick with the object visible, through
    // 10000 ms, whose frame still differs from the 9500 ms frame in which the object was present.
    // The second crossing repeats this 10 s later.
    for (std::int64_t t = 4500; t <= 10000; t += 500)
        expected.push_back(t);
    for (std::int64_t t = 14500; t <= 20000; t += 500)
        expected.push_back(t);
    EXPECT_EQ(triggeredAt, expected);
}

// ---------------------------------------------------------------------------------------------
// Widgets and the Qt Multimedia frame path

TEST(ViewWidget, ShowsTheImageInsideAThinBorderAndFollowsIt)
{
    ViewImage image;
    ViewWidget widget(image);
    // A 325 x 245 drawing area plus a two-pixel border on each side gives 329 x 249.
    EXPECT_EQ(widget.size(), QSize(329, 249));
    EXPECT_EQ(widget.drawingArea()->geometry(), QRect(2, 2, 325, 245));
    widget.show();
    QImage picture(325, 245, QImage::Format_RGB32);
    picture.fill(qRgb(10, 200, 30));
    image.setPicture(picture);
    // Drawing on the image after show must appear in the next grab without any explicit update
    // call.
    image.Box(100, 100, 110, 110, RGB(255, 0, 0));
    const QImage shown = widget.grab().toImage();
    EXPECT_EQ(shown.pixel(2 + 5, 2 + 5), qRgb(10, 200, 30));
    EXPECT_EQ(shown.pixel(2 + 100, 2 + 100), qRgb(255, 0, 0));
    EXPECT_NE(shown.pixel(0, 0), qRgb(10, 200, 30)); // the border
}

// A view that shows only its back colour is painted in that colour without its picture being
// made (six views of a few hundred kilobytes each at start-up); drawing on it makes the picture.
TEST(ViewWidget, PaintsAPlainViewInItsBackColour)
{
    ViewImage image;
    image.setBackColor(RGB(0, 0, 255));
    ViewWidget widget(image);
    widget.show();
    EXPECT_EQ(widget.grab().toImage().pixel(2 + 10, 2 + 10), qRgb(0, 0, 255));
    // The view is still plain after being painted, because showing the back colour did not create
    // the picture, and Point answers the back colour.
    EXPECT_TRUE(image.isPlain());
    EXPECT_EQ(image.Point(10, 10), RGB(0, 0, 255));
    image.Line(0, 20, 324, 20, RGB(255, 0, 0));
    EXPECT_FALSE(image.isPlain());
    const QImage shown = widget.grab().toImage();
    EXPECT_EQ(shown.pixel(2 + 10, 2 + 20), qRgb(255, 0, 0));
    EXPECT_EQ(shown.pixel(2 + 10, 2 + 10), qRgb(0, 0, 255));
    image.Cls();
    // Cls removes the line, and the view shows its back colour again.
    EXPECT_EQ(widget.grab().toImage().pixel(2 + 10, 2 + 20), qRgb(0, 0, 255));
}

// A tick draws a view in many steps (cleared, then lines and boxes): the view repaints once the
// event loop is back, and only when the picture then differs from the one it showed.
TEST(ViewWidget, RepaintsOnlyWhenItsPictureChanged)
{
    ViewImage image;
    QWidget window;
    auto *widget = new ViewWidget(image, &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Counts the Paint events that reach the drawing area, alongside the widget's own
    // repaintsAsked count, so both the request and the actual paint are checked.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    widget->drawingArea()->installEventFilter(&counter);
    // Gives queued repaints five passes of the event loop and about 100 ms to happen before the
    // counts are read.
    const auto settle = [] {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(20);
        }
    };
    const auto drawTick = [&](int boxAt) {
        image.Cls();
        for (int x = 0; x < image.width(); x += 20)
            image.Line(x, 0, x, image.height(), RGB(255, 0, 0));
        image.Box(boxAt, 50, boxAt + 30, 80, RGB(255, 255, 255));
    };
    const auto filled = [](QRgb colour) {
        QImage picture(325, 245, QImage::Format_RGB32);
        picture.fill(colour);
        return picture;
    };
    struct Case {
        const char *what;
        std::function<void()> change;
        bool repaints;
    };
    // Each case is compared with the state the previous case left. Clearing an already black view,
    // repeating an identical drawing or setting an equal picture must not repaint, while a
    // one-pixel move must.
    const Case cases[] = {
        {"cleared while black", [&] { image.Cls(); }, false},
        {"a tick's drawing", [&] { drawTick(100); }, true},
        {"the same drawing again", [&] { drawTick(100); }, false},
        {"the box moved by one pixel", [&] { drawTick(101); }, true},
        {"a new back colour, nothing drawn", [&] { image.setBackColor(RGB(0, 0, 255)); }, true},
        {"cleared, still only the back colour", [&] { image.Cls(); }, false},
        {"a new picture", [&] { image.setPicture(filled(qRgb(1, 2, 3))); }, true},
        {"the same picture again", [&] { image.setPicture(filled(qRgb(1, 2, 3))); }, false},
    };
    settle();
    for (const Case &c : cases) {
        const int asked = widget->repaintsAsked();
        counter.paints = 0;
        c.change();
        settle();
        EXPECT_EQ(widget->repaintsAsked() - asked, c.repaints ? 1 : 0) << c.what;
        EXPECT_EQ(counter.paints > 0, c.repaints) << c.what;
    }
    // What it shows is the picture of the last change.
    EXPECT_EQ(widget->grab().toImage().pixel(2 + 10, 2 + 10), qRgb(1, 2, 3));
}

// A main window destroys its members (the images) before its child widgets.
TEST(ViewWidget, MayOutliveItsImage)
{
    auto image = std::make_unique<ViewImage>();
    QWidget window;
    auto *widget = new ViewWidget(*image, &window);
    window.show();
    // The image dies before the widget, as it does in the main window. The widget must still
    // paint, and it shows black.
    image.reset();
    widget->drawingArea()->repaint();
    const QImage shown = widget->grab().toImage();
    EXPECT_EQ(shown.pixel(10, 10), qRgb(0, 0, 0));
    // Destroying the window, and the widget with it, must not touch the image.
}

TEST(VideoFrameSource, TakesFramesFromAQtMultimediaSinkAsRgb32)
{
    const QString gst = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
    if (gst.isEmpty())
        GTEST_SKIP() << "gst-launch-1.0 is not installed";
    test::TempDir dir;
    const QString clip = QString::fromStdString(dir.file("clip.avi"));
    QProcess make;
    // Builds a 20-frame, 320 x 240 motion-JPEG AVI clip at 10 frames per second from GStreamer's
    // test source.
    make.start(gst,
               {QStringLiteral("-q"), QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=20"),
                QStringLiteral("!"), QStringLiteral("video/x-raw,width=320,height=240,framerate=10/1"),
                QStringLiteral("!"), QStringLiteral("jpegenc"), QStringLiteral("!"), QStringLiteral("avimux"),
                QStringLiteral("!"), QStringLiteral("filesink"), QStringLiteral("location=") + clip});
    ASSERT_TRUE(make.waitForFinished(60000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();

    VideoFrameSource source;
    int ready = 0;
    QObject::connect(&source, &VideoFrameSource::frameReady, [&] { ++ready; });
    EXPECT_TRUE(source.newestFrame().isNull());
    QMediaPlayer player;
    player.setVideoSink(source.sink());
    player.setSource(QUrl::fromLocalFile(clip));
    player.play();
    // Waits up to 30 s for at least three frames before stopping playback.
    ASSERT_TRUE(QTest::qWaitFor([&] { return source.framesSeen() >= 3; }, 30000));
    player.stop();
    const QImage frame = source.newestFrame();
    EXPECT_EQ(frame.format(), QImage::Format_RGB32);
    EXPECT_EQ(frame.size(), QSize(320, 240));
    // Exactly one frameReady signal is emitted for each frame seen.
    EXPECT_EQ(ready, source.framesSeen());
    // videotestsrc's first bar is white-ish, the last columns are black-ish.
    EXPECT_GT(qGreen(frame.pixel(10, 10)), 150);
}

int main(int argc, char **argv)
{
    // The tests run without a display unless the environment chooses a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    useGStreamerMedia();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
