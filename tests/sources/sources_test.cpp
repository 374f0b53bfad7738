#include "common/runtime_error.h"
#include "detector/analysis/motion_analysis.h"
#include "detector/capture/demo_camera.h"
#include "detector/capture/qt_capture.h"
#include "detector/capture/view_widget.h"
#include "detector/sources/source_driver.h"
#include "detector/sources/sources.h"
#include "tests/support/test_server.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <functional>

#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace torv;

namespace {

// A clip made by gst-launch-1.0: `encoder` then `muxer`, 320 x 240 (or the size given) at 30
// frames a second.
QString makeClip(const test::TempDir &dir, const char *name, const QString &pipelineTail, int frames,
                 QSize size = QSize(320, 240))
{
    const QString gst = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
    if (gst.isEmpty())
        return {};
    const QString clip = QString::fromStdString(dir.file(name));
    QStringList args = {
        QStringLiteral("-q"),
        QStringLiteral("videotestsrc"),
        QStringLiteral("num-buffers=%1").arg(frames),
        QStringLiteral("!"),
        QStringLiteral("video/x-raw,width=%1,height=%2,framerate=30/1").arg(size.width()).arg(size.height()),
        QStringLiteral("!")};
    args += pipelineTail.split(QLatin1Char(' '));
    args += {QStringLiteral("!"), QStringLiteral("filesink"), QStringLiteral("location=") + clip};
    QProcess make;
    make.start(gst, args);
    if (!make.waitForFinished(60000) || make.exitCode() != 0)
        return {};
    return clip;
}

} // namespace

// Passwords as typed, with every character that ends a part of a URL.
const char *const kOddPasswords[] = {"pa#ss", "pa?ss", "pa/ss", "p@ss", "pa:ss", "100%", "p%23ss", "#?/@:%"};

TEST(SourceText, PasswordsNeverShow)
{
    const std::pair<const char *, const char *> cases[] = {
        {"rtsp://admin:s3cret@192.168.1.20:554/stream1", "rtsp://admin:***@192.168.1.20:554/stream1"},
        {"http://u:p%40ss@cam.local/video.mjpg?x=1", "http://u:***@cam.local/video.mjpg?x=1"},
        {"https://user:pa:ss@host/", "https://user:***@host/"},
        {"rtsp://user@host/live", "rtsp://user@host/live"}, // no password: nothing hidden
        {"rtsp://host/path@with/at", "rtsp://host/path@with/at"},
        {"rtsp://host:554/path%40with/at", "rtsp://host:554/path%40with/at"},
        {"rtsp://u:secret@[bad", "rtsp://u:***@[bad"}, // hidden even when the URL does not parse
        {"/home/me/clip@1:2.mp4", "/home/me/clip@1:2.mp4"},
    };
    for (const auto &[url, shown] : cases)
        EXPECT_EQ(hidePassword(QString::fromLatin1(url)).toStdString(), shown) << url;
    EXPECT_EQ(sourceLabel({QStringLiteral("Porch"), QStringLiteral("rtsp://a:b@h/x")}).toStdString(),
              "Porch (rtsp://a:***@h/x)");
    // Whatever the password holds: hidden in the URL, in a label and in a message that holds it;
    // split whole for connecting, %XX decoded.
    for (const char *password : kOddPasswords) {
        SCOPED_TRACE(password);
        const std::string url = std::string("rtsp://admin:") + password + "@cam:554/live?a=1#f";
        EXPECT_EQ(hidePassword(QString::fromStdString(url)).toStdString(),
                  "rtsp://admin:***@cam:554/live?a=1#f");
        EXPECT_EQ(sourceLabel({QStringLiteral("Porch"), QString::fromStdString(url)}).toStdString(),
                  "Porch (rtsp://admin:***@cam:554/live?a=1#f)");
        EXPECT_EQ(hidePasswordIn("cannot read " + url + ": refused"),
                  "cannot read rtsp://admin:***@cam:554/live?a=1#f: refused");
        const SplitUrl split = splitCredentials(url);
        EXPECT_EQ(split.user, "admin");
        EXPECT_EQ(split.password, std::string(password) == "p%23ss" ? "p#ss" : password);
        EXPECT_EQ(split.bare, "rtsp://cam:554/live?a=1#f");
        EXPECT_EQ(sourceProblem(QString::fromStdString(url)).toStdString(), "");
    }
    const SplitUrl userOnly = splitCredentials("rtsp://us%20er@cam/p@x");
    EXPECT_EQ(userOnly.user, "us er");
    EXPECT_EQ(userOnly.password, "");
    EXPECT_EQ(userOnly.bare, "rtsp://cam/p@x");
    EXPECT_EQ(splitCredentials("rtsp://cam/live").bare, "rtsp://cam/live");
}

TEST(SourceText, ProblemsFoundBeforeConnecting)
{
    test::TempDir dir;
    std::ofstream(dir.file("clip.mp4")) << "x";
    const std::pair<std::string, const char *> cases[] = {
        {"", "no URL or file given"},
        {"rtsp://[bad", "malformed URL"},
        {"http:///path", "malformed URL: no host"},
        {dir.file("missing.mp4"), "file not found"},
        {dir.path(), "a folder, not a video file"},
        {dir.file("clip.mp4"), ""},
        {"rtsp://127.0.0.1:8554/live", ""},
    };
    for (const auto &[url, problem] : cases)
        EXPECT_EQ(sourceProblem(QString::fromStdString(url)).toStdString(), problem) << url;
}

TEST(SourcesFile, WrittenWholeForItsOwnerOnlyAndReadBack)
{
    test::TempDir dir;
    const std::string path = dir.file("sub/TorvDetect sources.ini");
    EXPECT_TRUE(readSources(path).empty()); // no file yet
    const std::vector<SourceEntry> sources = {
        {QStringLiteral("Porch"), QStringLiteral("rtsp://admin:s3cret@192.168.1.20/stream1")},
        {QStringLiteral("Line\nbreak"), QStringLiteral("/videos/clip é.mp4"), AnalysisMode::Classic},
        {QStringLiteral("Garage"),
         QStringLiteral("rtsps://cam/live"),
         AnalysisMode::Robust,
         {},
         QStringLiteral("/etc/cams/garage ca.pem")},
    };
    writeSources(path, sources);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto back = readSources(path);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].name, sources[0].name);
    EXPECT_EQ(back[0].url, sources[0].url);
    EXPECT_EQ(back[1].name, QStringLiteral("Line break")); // one line: no key of its own
    EXPECT_EQ(back[1].url, sources[1].url);
    EXPECT_EQ(back[0].analysis, AnalysisMode::Robust); // a source's default
    EXPECT_EQ(back[1].analysis, AnalysisMode::Classic);
    // The CA file of a TLS camera, kept with its source; none for the others.
    EXPECT_EQ(back[2].caFile, sources[2].caFile);
    EXPECT_TRUE(back[0].caFile.isEmpty());
    EXPECT_EQ(test::readFile(path).find("CaFile="), test::readFile(path).rfind("CaFile="));
    // A file written before the choice existed, or with a mode that does not read: robust.
    test::writeFile(dir.file("old.ini"),
                    "[Sources]\nCount=2\n[Source1]\nUrl=rtsp://a/b\n[Source2]\nUrl=rtsp://c/d\n"
                    "Analysis=fuzzy\n");
    for (const SourceEntry &old : readSources(dir.file("old.ini")))
        EXPECT_EQ(old.analysis, AnalysisMode::Robust);

    // Written again over a file someone opened up: owner-only again, and the old list is gone.
    ::chmod(path.c_str(), 0644);
    writeSources(path, {sources[1]});
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readSources(path).size(), 1u);
}

// Saving a mask changes only that source's Mask= lines: comments, keys this program does not know,
// entries it skips and the other sources stay byte for byte, in the file's own line endings.
TEST(SourcesFile, SavingAMaskChangesOnlyThatSourcesMaskLines)
{
    test::TempDir dir;
    const std::string path = dir.file("sources.ini");
    const std::string head = "; written by hand\n[Sources]\nCount=3\nLayout=2\n\n"
                             "[Source1]\nName=no address yet\n\n"; // skipped by the list, kept here
    const std::string porch = "[Source2]\nName=Porch\nUrl=rtsp://a/b\n";
    const std::string gate = "[Source3]\nName=Gate\nUrl=rtsp://c/d\nCaFile=/etc/ca.pem\n";
    test::writeFile(path, head + porch + "Mask=0,0,10,10\nMask_2=20,20,5,5\nTilt=3\n\n" + gate);
    const std::vector<SourceEntry> sources = readSources(path);
    ASSERT_EQ(sources.size(), 2u);
    ASSERT_EQ(sources[0].name, QStringLiteral("Porch"));

    writeSourceMask(path, sources[0], "1,2,3,4"); // both lines of the long mask give way to one
    EXPECT_EQ(test::readFile(path), head + porch + "Mask=1,2,3,4\nTilt=3\n\n" + gate);
    writeSourceMask(path, sources[1], "5,6,7,8"); // none before: after the section's last line
    EXPECT_EQ(test::readFile(path), head + porch + "Mask=1,2,3,4\nTilt=3\n\n" + gate + "Mask=5,6,7,8\n");
    writeSourceMask(path, sources[0], ""); // cleared: the line goes
    EXPECT_EQ(test::readFile(path), head + porch + "Tilt=3\n\n" + gate + "Mask=5,6,7,8\n");
    EXPECT_EQ(readSources(path)[1].mask, "5,6,7,8");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A source no longer in the file is refused, the file untouched.
    const std::string kept = test::readFile(path);
    SourceEntry gone{QStringLiteral("Shed"), QStringLiteral("rtsp://e/f")};
    EXPECT_THROW(writeSourceMask(path, gone, "1,1,1,1"), torv::RuntimeError);
    EXPECT_EQ(test::readFile(path), kept);

    // A file written on Windows keeps its line endings, its last line without one too.
    test::writeFile(path, "[Sources]\r\nCount=1\r\n[Source1]\r\nName=Porch\r\nUrl=rtsp://a/b");
    writeSourceMask(path, sources[0], "9,9,9,9");
    EXPECT_EQ(test::readFile(path), "[Sources]\r\nCount=1\r\n[Source1]\r\nName=Porch\r\nUrl=rtsp://a/b\r\n"
                                    "Mask=9,9,9,9\r\n");
}

TEST(SourcesFile, DriversListCamerasThenSourcesThenDemoAndNameTheUnlisted)
{
    std::vector<SourceEntry> sources;
    for (int i = 0; i < 10; ++i)
        sources.push_back({QStringLiteral("Cam %1").arg(i), QStringLiteral("rtsp://u:pw@h%1/x").arg(i)});
    QtCapture few(QtCapture::systemDrivers({sources.begin(), sources.begin() + 2}));
    QtCapture many(QtCapture::systemDrivers(sources));
    int cameras = 0;
    while (few.GetDriverDescription(cameras) &&
           few.GetDriverDescription(cameras)->name != QStringLiteral("Cam 0"))
        ++cameras;
    if (cameras > Capture::MaxDrivers - 3)
        GTEST_SKIP() << "this machine has too many cameras for the check";
    EXPECT_EQ(few.GetDriverDescription(cameras + 1)->name, QStringLiteral("Cam 1"));
    EXPECT_EQ(few.GetDriverDescription(cameras + 1)->version, QStringLiteral("rtsp://u:***@h1/x"));
    EXPECT_EQ(few.GetDriverDescription(cameras + 2)->name, QStringLiteral("Torv Demo Camera"));
    EXPECT_TRUE(few.UnlistedDrivers().isEmpty());

    EXPECT_FALSE(many.GetDriverDescription(Capture::MaxDrivers));
    const QStringList unlisted = many.UnlistedDrivers();
    ASSERT_EQ(unlisted.size(), cameras + 10 + 1 - Capture::MaxDrivers);
    EXPECT_TRUE(unlisted.last().startsWith(QStringLiteral("Torv Demo Camera")));
    EXPECT_TRUE(unlisted.first().contains(QStringLiteral("rtsp://u:***@h")));
    EXPECT_FALSE(unlisted.join(QString()).contains(QStringLiteral("pw")));
}

// A file plays in a loop without a loss; its JPEG frames are decoded only when asked for.
TEST(SourceDriver, FileLoopsAndJpegFramesDecodeOnlyWhenAsked)
{
    test::TempDir dir;
    const QString clip = makeClip(dir, "clip.avi", QStringLiteral("jpegenc ! avimux"), 15); // half a second
    if (clip.isEmpty())
        GTEST_SKIP() << "gst-launch-1.0 cannot make the clip";
    SourceDriver driver({QStringLiteral("Clip"), clip});
    QSignalSpy lost(&driver, &CaptureDriver::signalLost);
    QSignalSpy failed(&driver, &CaptureDriver::failed);
    ASSERT_TRUE(driver.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver.framesReceived() >= 45; }, 60000))
        << "frames: " << driver.framesReceived() << " failed: " << failed.size();
    EXPECT_EQ(driver.state(), SourceDriver::State::Playing);
    EXPECT_EQ(lost.size(), 0);
    EXPECT_EQ(failed.size(), 0);
    EXPECT_EQ(driver.framesConverted(), 0);
    const QImage frame = driver.newestFrame();
    EXPECT_EQ(frame.format(), QImage::Format_RGB32);
    EXPECT_EQ(frame.size(), QSize(320, 240));
    EXPECT_GT(qGreen(frame.pixel(10, 10)), 150); // videotestsrc's first bar is white-ish
    driver.newestFrame();                        // the same frame: not decoded again
    EXPECT_LE(driver.framesConverted(), 1);
    driver.stop();
    EXPECT_FALSE(driver.isStarted());
}

// frameReady wakes only a follower, and once per frame it takes: a follower that takes no frame
// hears of one frame, then of the next once it has taken a frame; one that takes every frame
// follows the video.
TEST(SourceDriver, FrameNoticesOnlyToAFollowerOncePerFrameTaken)
{
    test::TempDir dir;
    const QString clip = makeClip(dir, "clip.avi", QStringLiteral("jpegenc ! avimux"), 15);
    if (clip.isEmpty())
        GTEST_SKIP() << "gst-launch-1.0 cannot make the clip";
    SourceDriver driver({QStringLiteral("Clip"), clip});
    ASSERT_TRUE(driver.start());
    auto framesFrom = [&driver](std::int64_t count) {
        const std::int64_t from = driver.framesReceived();
        return QTest::qWaitFor([&] { return driver.framesReceived() >= from + count; }, 60000);
    };
    ASSERT_TRUE(framesFrom(5));
    int notices = 0;
    QMetaObject::Connection watcher =
        QObject::connect(&driver, &CaptureDriver::frameReady, [&notices] { ++notices; });
    ASSERT_TRUE(framesFrom(15));
    QTest::qWait(100);
    EXPECT_EQ(notices, 1);
    driver.newestFrame();
    EXPECT_TRUE(QTest::qWaitFor([&] { return notices == 2; }, 30000));
    ASSERT_TRUE(framesFrom(15));
    QTest::qWait(100);
    EXPECT_EQ(notices, 2);

    QObject::disconnect(watcher);
    int taken = 0;
    QObject::connect(&driver, &CaptureDriver::frameReady, [&] {
        ++taken;
        driver.newestFrame();
    });
    driver.newestFrame();
    ASSERT_TRUE(framesFrom(30));
    EXPECT_GE(taken, 10); // a loaded machine may merge a few frames into one notice
}

// An http address that is not a multipart JPEG stream (a clip, a text) goes to the general
// decoder: the clip plays, the text is said not to be video.
TEST(SourceDriver, HttpOtherThanMultipartJpegIsDecodedAnyway)
{
    test::TempDir dir;
    // Long enough (20 s) that the clip does not end and start again while a loaded machine
    // counts its frames: a new attempt counts from 0.
    if (makeClip(dir, "clip.avi", QStringLiteral("jpegenc ! avimux"), 600).isEmpty())
        GTEST_SKIP() << "gst-launch-1.0 cannot make the clip";
    test::writeFile(dir.file("notes.txt"), std::string(20000, 'x'));
    test::TestHttpServer server(dir.path());
    {
        SourceDriver driver({QStringLiteral("Clip"), QString::fromStdString(server.url("/clip.avi"))});
        QSignalSpy failed(&driver, &CaptureDriver::failed);
        ASSERT_TRUE(driver.start());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return driver.framesReceived() >= 3 || !failed.isEmpty(); }, 60000));
        ASSERT_TRUE(failed.isEmpty()) << failed.first().first().toString().toStdString();
        EXPECT_EQ(driver.newestFrame().size(), QSize(320, 240));
        // The clip plays at its own pace (30 frames a second), not as fast as it decodes: 30
        // more frames take about a second.
        QElapsedTimer clock;
        clock.start();
        const std::int64_t from = driver.framesReceived();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return driver.framesReceived() >= from + 30 || driver.framesReceived() < from; }, 60000));
        ASSERT_GE(driver.framesReceived(), from + 30)
            << "frames " << driver.framesReceived() << " from " << from << " state "
            << static_cast<int>(driver.state());
        EXPECT_GE(clock.elapsed(), 700);
    }
    SourceDriver driver({QStringLiteral("Notes"), QString::fromStdString(server.url("/notes.txt"))});
    QSignalSpy failed(&driver, &CaptureDriver::failed);
    driver.start();
    ASSERT_TRUE(failed.wait(30000));
    EXPECT_TRUE(failed.first().first().toString().endsWith(QStringLiteral("not a video stream or file")))
        << failed.first().first().toString().toStdString();
}

// A clip that a web server reaches through a redirect within its host and port plays: the general
// decoder, which follows no redirect, is given the address the redirect led to. A redirect to
// another port is still refused, naming its target, and nothing connects there.
TEST(SourceDriver, HttpClipBehindARedirectPlaysAtItsFinalAddress)
{
    test::TempDir dir;
    if (makeClip(dir, "clip.avi", QStringLiteral("jpegenc ! avimux"), 300).isEmpty())
        GTEST_SKIP() << "gst-launch-1.0 cannot make the clip";
    test::TestHttpServer server(dir.path());
    const std::string redirect = "/_t/redirect?to=/clip.avi";
    {
        SourceDriver driver({QStringLiteral("Clip"), QString::fromStdString(server.url(redirect))});
        QSignalSpy failed(&driver, &CaptureDriver::failed);
        ASSERT_TRUE(driver.start());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return driver.framesReceived() >= 3 || !failed.isEmpty(); }, 60000));
        ASSERT_TRUE(failed.isEmpty()) << failed.first().first().toString().toStdString();
        EXPECT_EQ(driver.newestFrame().size(), QSize(320, 240));
    }
    // The HTTP source asked for the redirect once; the decoder went straight to the clip.
    EXPECT_EQ(server.hits(redirect), 1);
    EXPECT_GE(server.hits("/clip.avi"), 2);

    QTcpServer elsewhere;
    ASSERT_TRUE(elsewhere.listen(QHostAddress::LocalHost));
    const std::string target = "http://127.0.0.1:" + std::to_string(elsewhere.serverPort()) + "/clip.avi";
    SourceDriver driver(
        {QStringLiteral("Clip"), QString::fromStdString(server.url("/_t/redirect?to=" + target))});
    QSignalSpy failed(&driver, &CaptureDriver::failed);
    driver.start();
    ASSERT_TRUE(failed.wait(30000));
    const QString said = failed.first().first().toString();
    EXPECT_TRUE(said.contains(QStringLiteral("redirect to %1 refused").arg(QString::fromStdString(target))))
        << said.toStdString();
    EXPECT_FALSE(elsewhere.hasPendingConnections());
}

// A picture wider than the bound is refused before it is decoded, once, naming its size: read from
// a JPEG's header, or from the caps a decoder gives.
TEST(SourceDriver, PictureAboveTheBoundIsRefusedWithItsSize)
{
    test::TempDir dir;
    const std::pair<const char *, const char *> clips[] = {
        {"wide-jpeg.mkv", "jpegenc ! matroskamux"},
        {"wide-h264.mp4", "x264enc ! mp4mux"},
    };
    for (const auto &[name, tail] : clips) {
        const QString clip = makeClip(dir, name, QString::fromLatin1(tail), 10, QSize(4104, 16));
        if (clip.isEmpty())
            GTEST_SKIP() << "gst-launch-1.0 cannot make " << name;
        SourceDriver driver({QStringLiteral("Wide"), clip});
        QSignalSpy failed(&driver, &CaptureDriver::failed);
        driver.start();
        ASSERT_TRUE(failed.wait(30000)) << name;
        EXPECT_EQ(failed.size(), 1) << name;
        const QString text = failed.first().first().toString();
        EXPECT_TRUE(text.endsWith(
            QStringLiteral("a picture of 4104x16 pixels was refused: at most 4096 pixels on a side")))
            << name << ": " << text.toStdString();
        EXPECT_TRUE(driver.newestFrame().isNull()) << name;
        EXPECT_EQ(driver.framesConverted(), 0) << name;
        EXPECT_FALSE(driver.isStarted()) << name;
    }
}

TEST(SourceDriver, StopsAtOnceWhileAnRtspServerKeepsSilent)
{
    // A server that takes the connection and never answers: the RTSP source would wait 5 s for
    // an answer. A stop (closing the window, another driver chosen) does not wait for that.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    std::vector<QTcpSocket *> held; // the server's children
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection())
            held.push_back(socket);
    });
    SourceDriver driver(
        {QStringLiteral("Silent"), QStringLiteral("rtsp://127.0.0.1:%1/h264").arg(server.serverPort())});
    ASSERT_TRUE(driver.start());
    // Its first request has come: the source now waits for the answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !held.empty() && held.front()->bytesAvailable() > 0; }, 30000));
    QElapsedTimer clock;
    clock.start();
    driver.stop();
    EXPECT_LT(clock.elapsed(), 2500);
    EXPECT_FALSE(driver.isStarted());
}

TEST(SourceDriver, RawVideoFramesBecomeRgb32)
{
    test::TempDir dir;
    const QString clip = makeClip(dir, "clip.mkv", QStringLiteral("x264enc ! matroskamux"), 30);
    if (clip.isEmpty())
        GTEST_SKIP() << "gst-launch-1.0 cannot make an H.264 clip";
    SourceDriver driver({QString(), clip});
    ASSERT_TRUE(driver.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver.framesReceived() >= 3; }, 60000));
    const QImage frame = driver.newestFrame();
    EXPECT_EQ(frame.format(), QImage::Format_RGB32);
    EXPECT_EQ(frame.size(), QSize(320, 240));
    // The test pattern's bars, left to right: white, yellow, ... blue (a swap of red and blue,
    // or a wrong matrix, shows there).
    struct Bar {
        int x;
        bool red, green, blue; // bright (over 150) or dark (under 60)
    };
    for (const Bar bar :
         {Bar{10, true, true, true}, Bar{68, true, true, false}, Bar{315, false, false, true}}) {
        const QRgb pixel = frame.pixel(bar.x, 10);
        const std::pair<int, bool> channels[] = {
            {qRed(pixel), bar.red}, {qGreen(pixel), bar.green}, {qBlue(pixel), bar.blue}};
        for (const auto &[value, bright] : channels)
            EXPECT_TRUE(bright ? value > 150 : value < 60) << "bar at x " << bar.x << ": " << value;
    }
}

TEST(SourceDriver, BadInputFailsWithTheSourceAndTheCause)
{
    test::TempDir dir;
    std::ofstream(dir.file("notes.txt")) << "not a video at all\n";
    const std::pair<std::string, const char *> cases[] = {
        {dir.file("none.mp4"), "file not found"},
        {dir.file("notes.txt"), "not a video stream or file"},
        {"rtsp://user:topsecret@127.0.0.1:1/x", "connection refused by 127.0.0.1:1"},
        {"rtsps://user:topsecret@127.0.0.1:1/x", "connection refused by 127.0.0.1:1"},
        // Only GStreamer's RTSP element reads these, and a camera never reaches it.
        {"rtsph://user:topsecret@127.0.0.1:1/x", "rtsph:// is not read: use rtsp:// or rtsps://"},
    };
    // A CA file that cannot be read, for a server that takes the connection: over rtsps and https.
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost));
    const std::string caFile = dir.file("missing-ca.pem");
    const std::string caCause = "TLS: the CA file " + caFile + " cannot be read";
    for (const char *scheme : {"rtsps", "https"}) {
        const std::string tlsUrl = std::string(scheme) +
                                   "://user:topsecret@127.0.0.1:" + std::to_string(listening.serverPort()) +
                                   "/x";
        SourceDriver tls({QStringLiteral("Bad"),
                          QString::fromStdString(tlsUrl),
                          AnalysisMode::Robust,
                          {},
                          QString::fromStdString(caFile)});
        QSignalSpy tlsFailed(&tls, &CaptureDriver::failed);
        tls.start();
        ASSERT_TRUE(tlsFailed.wait(30000)) << scheme;
        EXPECT_TRUE(tlsFailed.first().first().toString().endsWith(QString::fromStdString(caCause)))
            << tlsFailed.first().first().toString().toStdString();
    }
    std::vector<std::pair<std::string, const char *>> all(std::begin(cases), std::end(cases));
    // A password with any character: the host after it is the one tried, the password never shown.
    for (const char *password : kOddPasswords)
        all.emplace_back(std::string("http://user:topsecret") + password + "@127.0.0.1:1/video.mjpg",
                         "connection refused by 127.0.0.1:1");
    for (const auto &[url, cause] : all) {
        SourceDriver driver({QStringLiteral("Bad"), QString::fromStdString(url)});
        QSignalSpy failed(&driver, &CaptureDriver::failed);
        driver.start();
        ASSERT_TRUE(failed.wait(30000)) << url;
        const QString text = failed.first().first().toString();
        EXPECT_TRUE(text.startsWith(QStringLiteral("Bad ("))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QString::fromLatin1(cause))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("topsecret")));
        EXPECT_FALSE(driver.isStarted());
    }
}

namespace {

// An MJPEG-over-HTTP camera that sends `frames` pictures to each client, then nothing more while
// keeping the connection open: a camera that froze.
class FreezingCamera : public QTcpServer {
  public:
    explicit FreezingCamera(int frames) : m_frames(frames)
    {
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(qRgb(200, 120, 40));
        QBuffer buffer(&m_jpeg);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG");
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = nextPendingConnection())
                connect(client, &QTcpSocket::readyRead, client, [this, client] { answer(client); });
        });
        listen(QHostAddress::LocalHost);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/video.mjpg").arg(serverPort()); }

  private:
    void answer(QTcpSocket *client)
    {
        if (!client->readAll().contains("\r\n\r\n") || client->property("answered").toBool())
            return;
        client->setProperty("answered", true);
        client->write("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n");
        for (int i = 0; i < m_frames; ++i) {
            client->write("--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                          QByteArray::number(m_jpeg.size()) + "\r\n\r\n");
            client->write(m_jpeg + "\r\n");
        }
    }

    int m_frames;
    QByteArray m_jpeg;
};

} // namespace

// A live source that goes silent without closing is lost once no frame has come for silenceMs,
// however its frames came before; the next attempt brings it back.
TEST(SourceDriver, SilentSourceIsLostAfterTheSilenceAndComesBack)
{
    FreezingCamera camera(5);
    ASSERT_TRUE(camera.isListening());
    SourceDriver driver({QStringLiteral("Frozen"), camera.url()});
    SourceDriver::Timing timing;
    timing.silenceMs = 2000;
    timing.firstRetryMs = 200;
    driver.setTiming(timing);
    QSignalSpy lost(&driver, &CaptureDriver::signalLost);
    QSignalSpy back(&driver, &CaptureDriver::signalBack);
    QSignalSpy failed(&driver, &CaptureDriver::failed);
    ASSERT_TRUE(driver.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver.state() == SourceDriver::State::Playing; }, 30000));
    QElapsedTimer sinceFrames;
    sinceFrames.start();
    ASSERT_TRUE(lost.wait(30000));
    // Not before the silence is long enough, and soon after (the wait for a first picture is 10 s).
    EXPECT_GE(sinceFrames.elapsed(), 1500);
    EXPECT_LT(sinceFrames.elapsed(), 8000);
    EXPECT_TRUE(lost.first().first().toString().endsWith(QStringLiteral("no picture for 2 s")))
        << lost.first().first().toString().toStdString();
    EXPECT_EQ(driver.state(), SourceDriver::State::Lost);
    ASSERT_TRUE(back.wait(30000));
    EXPECT_EQ(driver.state(), SourceDriver::State::Playing);
    EXPECT_TRUE(failed.isEmpty());
}

namespace {

// A driver whose first frame comes late, as a network source's does.
class LateDriver : public CaptureDriver {
  public:
    QImage frame;
    QString name() const override { return QStringLiteral("Late"); }
    QString version() const override { return QStringLiteral("1"); }
    bool start() override { return true; }
    void stop() override {}
    bool isStarted() const override { return true; }
    QImage newestFrame() override { return frame; }
    bool formatDialog(QWidget *) override { return false; }
    bool sourceDialog(QWidget *) override { return false; }
};

// The drivers of a capture whose one driver is a LateDriver.
std::vector<std::unique_ptr<CaptureDriver>> lateDriver(LateDriver *&driver)
{
    auto late = std::make_unique<LateDriver>();
    driver = late.get();
    std::vector<std::unique_ptr<CaptureDriver>> drivers;
    drivers.push_back(std::move(late));
    return drivers;
}

} // namespace

// Ticks before the first frame leave the view empty: the first frame is kept, not compared with
// that emptiness (which would be movement all over the picture).
TEST(SourceDriver, FirstFrameAfterEmptyGrabsIsNotComparedWithNothing)
{
    LateDriver *driver = nullptr;
    QtCapture capture(lateDriver(driver));
    MotionAnalysis analysis([&capture](ViewImage &view) { capture.GrabFrame(view); });
    int firstFrames = 0;
    capture.setSignalHandler([&](Capture::SignalEvent event, const QString &) {
        analysis.forgetPreviousFrame();
        firstFrames += event == Capture::SignalEvent::FirstFrame;
    });
    ViewWidget view(analysis.PictImageActuelle);
    ASSERT_TRUE(capture.OpenCapture(view, 0, 320, 240, 0));
    analysis.tick();
    analysis.tick();
    driver->frame = QImage(320, 240, QImage::Format_RGB32);
    driver->frame.fill(qRgb(240, 240, 240));
    EXPECT_FALSE(analysis.tick());
    EXPECT_FALSE(analysis.tick());
    EXPECT_EQ(firstFrames, 1);
    driver->frame.fill(qRgb(10, 10, 10)); // real movement is still seen
    driver->frame = driver->frame.copy();
    EXPECT_TRUE(analysis.tick());
}

// Lost and back reach the capture's handler and the capture window, which says so over the
// picture; after a disconnect the driver's signals reach nothing.
TEST(SourceDriver, LossAndReturnReachTheHandlerAndThePreview)
{
    LateDriver *driver = nullptr;
    QtCapture capture(lateDriver(driver));
    std::vector<std::pair<Capture::SignalEvent, QString>> seen;
    capture.setSignalHandler(
        [&](Capture::SignalEvent event, const QString &text) { seen.emplace_back(event, text); });
    ViewImage image;
    ViewWidget view(image);
    ASSERT_TRUE(capture.OpenCapture(view, 0, 320, 240, 0));
    emit driver->signalLost(QStringLiteral("Late: the stream ended"));
    EXPECT_TRUE(capture.CaptureWindow()->showsSignalLost());
    emit driver->signalBack(QStringLiteral("Late"));
    EXPECT_FALSE(capture.CaptureWindow()->showsSignalLost());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, Capture::SignalEvent::Lost);
    EXPECT_EQ(seen[0].second, QStringLiteral("Late: the stream ended"));
    EXPECT_EQ(seen[1].first, Capture::SignalEvent::Back);
    capture.DisconnectDriver();
    emit driver->signalLost(QStringLiteral("Late: again"));
    EXPECT_EQ(seen.size(), 2u);
}

// A camera larger than the capture area is watched whole: the frame comes scaled to fit 320x240
// (black bands above and below a 16:9 picture), from the JPEG decoder and the raw converter alike,
// and the full-size frame of that grab is there for the saved picture.
TEST(SourceDriver, LargeFramesComeWholeScaledIntoTheCaptureAreaWithTheirFullSizeKept)
{
    test::TempDir dir;
    struct Case {
        const char *name;
        const char *tail;
    };
    for (const Case c : {Case{"large.avi", "jpegenc ! avimux"}, Case{"large.mkv", "x264enc ! matroskamux"}}) {
        SCOPED_TRACE(c.name);
        const QString clip = makeClip(dir, c.name, QString::fromLatin1(c.tail), 30, QSize(1280, 720));
        if (clip.isEmpty())
            GTEST_SKIP() << "gst-launch-1.0 cannot make the clip";
        SourceDriver driver({QString(), clip});
        ASSERT_TRUE(driver.start());
        ASSERT_TRUE(QTest::qWaitFor([&] { return driver.framesReceived() >= 3; }, 60000));
        const QImage frame = driver.newestFrame();
        ASSERT_EQ(frame.size(), QSize(320, 240));
        // 1280x720 becomes 320x180 from row 30: black above and below, the test pattern's bars
        // between, the last (blue) one at the right edge: the whole width is there.
        EXPECT_EQ(qGray(frame.pixel(160, 10)), 0);
        EXPECT_EQ(qGray(frame.pixel(160, 230)), 0);
        EXPECT_GT(qGreen(frame.pixel(10, 40)), 150);
        EXPECT_GT(qBlue(frame.pixel(315, 40)), 150);
        EXPECT_LT(qRed(frame.pixel(315, 40)), 60);
        const std::function<QImage()> full = driver.fullSizeFrame();
        ASSERT_TRUE(full);
        const QImage fullFrame = full();
        ASSERT_EQ(fullFrame.size(), QSize(1280, 720));
        EXPECT_GT(qBlue(fullFrame.pixel(1270, 40)), 150);
        driver.stop();
    }
    // A frame that fits is drawn as it is, with nothing more to keep.
    const QString small = makeClip(dir, "small.avi", QStringLiteral("jpegenc ! avimux"), 30);
    ASSERT_FALSE(small.isEmpty());
    SourceDriver driver({QString(), small});
    ASSERT_TRUE(driver.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver.framesReceived() >= 3; }, 60000));
    EXPECT_EQ(driver.newestFrame().size(), QSize(320, 240));
    EXPECT_FALSE(driver.fullSizeFrame());
}
