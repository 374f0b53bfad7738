#include "detector/shell/sound.h"
#include "tests/support/test_server.h"

#include <QElapsedTimer>
#include <QTest>

#include <string>
#include <vector>

using namespace torv;

// The alarm sound through Qt Multimedia: a file that cannot be played is reported, the shipped
// sound plays without a report and without holding the caller.
class MediaSoundTest : public QObject {
    Q_OBJECT

  private slots:
    void missingFileIsReported()
    {
        auto sound = makeMediaSound();
        std::vector<std::string> failures;
        sound->onFailure = [&](const std::string &m) { failures.push_back(m); };
        sound->play("/nonexistent/Son/Torv.mp3");
        QCOMPARE(failures.size(), size_t(1));
        QVERIFY(failures[0].find("/nonexistent/Son/Torv.mp3") != std::string::npos);
    }

    void fileThatIsNoSoundIsReported()
    {
        test::TempDir dir;
        test::writeFile(dir.file("Torv.mp3"), std::string(4096, 'x'));
        auto sound = makeMediaSound();
        int failures = 0;
        sound->onFailure = [&](const std::string &) { ++failures; };
        sound->play(dir.file("Torv.mp3"));
        QTRY_VERIFY_WITH_TIMEOUT(failures > 0, 20000);
    }

    void shippedSoundPlays()
    {
        auto sound = makeMediaSound();
        int failures = 0;
        sound->onFailure = [&](const std::string &) { ++failures; };
        QElapsedTimer t;
        t.start();
        sound->play(std::string(TORV_SOURCE_DIR) + "/assets/program/Son/Torv.mp3");
        // Playing again while it plays goes on with the same sound.
        sound->play(std::string(TORV_SOURCE_DIR) + "/assets/program/Son/Torv.mp3");
        QVERIFY(t.elapsed() < 5000);
        QTest::qWait(1500);
        QCOMPARE(failures, 0);
    }
};

QTEST_MAIN(MediaSoundTest)
#include "test_media_sound.moc"
