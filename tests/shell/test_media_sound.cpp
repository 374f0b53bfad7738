#include "detector/shell/sound.h"
#include "tests/support/test_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace torv;

namespace {

const std::string kShippedSound = std::string(TORV_SOURCE_DIR) + "/assets/program/Son/Torv.mp3";

// The child processes of this test (the sound players) that have not been reaped yet: running,
// or ended and left as zombies.
int playersAlive()
{
    int alive = 0;
    const QString self = QString::number(getpid());
    for (const QString &pid : QDir("/proc").entryList({"[0-9]*"}, QDir::Dirs)) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...: the name may hold spaces, the fields after it do not.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1] == self.toLatin1())
            ++alive;
    }
    return alive;
}

// A quiet tone long enough to be still playing when the test stops it: 8 kHz, 8 bits, mono.
void writeLongWav(const std::string &path, int seconds)
{
    const std::uint32_t samples = 8000u * std::uint32_t(seconds);
    std::string wav;
    auto put = [&wav](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            wav += char((v >> (8 * i)) & 0xff);
    };
    wav += "RIFF";
    put(36 + samples, 4);
    wav += "WAVEfmt ";
    put(16, 4);
    put(1, 2);    // PCM
    put(1, 2);    // mono
    put(8000, 4); // samples a second
    put(8000, 4); // bytes a second
    put(1, 2);    // bytes a frame
    put(8, 2);    // bits a sample
    wav += "data";
    put(samples, 4);
    for (std::uint32_t i = 0; i < samples; ++i)
        wav += char(128 + ((i / 8) % 2 ? 4 : -4));
    test::writeFile(path, wav);
}

struct Recorder {
    std::vector<std::string> failures;
    std::unique_ptr<Sound> make(const std::string &player = TORV_DETECT_PROGRAM)
    {
        auto sound = makeMediaSound(player);
        sound->onFailure = [this](const std::string &m) { failures.push_back(m); };
        return sound;
    }
};

} // namespace

// The alarm sound, played by the detector in a child process of its own: the caller is never
// held, the sound plays to its end and the child goes with it; a file that cannot be played and a
// player that fails are reported; stopping ends the child at once.
class MediaSoundTest : public QObject {
    Q_OBJECT

  private slots:
    // The child itself: TorvDetect --play-sound FILE.
    void playerProgram_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("reason");
        // No sound card on a test machine: the media framework plays into a dummy sink, to the end.
        QTest::newRow("sound to its end")
            << QStringList{"--play-sound", QString::fromStdString(kShippedSound)} << 0 << QString();
        QTest::newRow("missing file") << QStringList{"--play-sound", "/nonexistent/Son/Torv.mp3"} << 1
                                      << "TorvDetect: File not found: /nonexistent/Son/Torv.mp3";
        QTest::newRow("no file named")
            << QStringList{"--play-sound"} << 2 << "TorvDetect: --play-sound takes one sound file";
    }

    void playerProgram()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, reason);
        QProcess player;
        player.start(TORV_DETECT_PROGRAM, arguments);
        QVERIFY(player.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(player.readAllStandardError());
        QCOMPARE(player.exitStatus(), QProcess::NormalExit);
        QVERIFY2(player.exitCode() == exitCode, qPrintable(err));
        if (!reason.isEmpty())
            QVERIFY2(err.contains(reason), qPrintable(err));
    }

    void missingFileIsReportedAtOnce()
    {
        Recorder r;
        auto sound = r.make();
        sound->play("/nonexistent/Son/Torv.mp3");
        QCOMPARE(r.failures.size(), size_t(1));
        QVERIFY(r.failures[0].find("/nonexistent/Son/Torv.mp3") != std::string::npos);
        QVERIFY(!sound->holdsPlayer());
        QCOMPARE(playersAlive(), 0);
    }

    void fileThatIsNoSoundIsReported()
    {
        test::TempDir dir;
        test::writeFile(dir.file("Torv.mp3"), std::string(4096, 'x'));
        Recorder r;
        auto sound = r.make();
        sound->play(dir.file("Torv.mp3"));
        QTRY_VERIFY_WITH_TIMEOUT(!r.failures.empty(), 60000);
        QCOMPARE(r.failures.size(), size_t(1));
        QVERIFY2(r.failures[0].find(dir.file("Torv.mp3")) != std::string::npos, r.failures[0].c_str());
        QTRY_COMPARE_WITH_TIMEOUT(playersAlive(), 0, 10000);
    }

    // A player that cannot run or that fails without a reason is reported too.
    void failingPlayerIsReported_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("message");
        QTest::newRow("cannot start") << "/nonexistent/TorvDetect"
                                      << "cannot start";
        QTest::newRow("ends with an error") << "/bin/false"
                                            << "ended with code 1";
    }

    void failingPlayerIsReported()
    {
        QFETCH(QString, program);
        QFETCH(QString, message);
        Recorder r;
        auto sound = r.make(program.toStdString());
        sound->play(kShippedSound);
        QTRY_VERIFY_WITH_TIMEOUT(!r.failures.empty(), 30000);
        QVERIFY2(QString::fromStdString(r.failures[0]).contains(message), r.failures[0].c_str());
        QVERIFY(!sound->holdsPlayer());
    }

    void shippedSoundPlaysToItsEndAndLetsThePlayerGo()
    {
        Recorder r;
        auto sound = r.make();
        QElapsedTimer t;
        t.start();
        sound->play(kShippedSound);
        // Playing again while it plays goes on with the same sound: one player.
        sound->play(kShippedSound);
        QVERIFY(t.elapsed() < 5000);
        QVERIFY(sound->holdsPlayer());
        QCOMPARE(playersAlive(), 1); // started at once
        QTRY_VERIFY_WITH_TIMEOUT(!sound->holdsPlayer(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(playersAlive(), 0, 10000);
        QVERIFY2(r.failures.empty(), r.failures.empty() ? "" : r.failures[0].c_str());
        // The next alarm plays again.
        sound->play(kShippedSound);
        QVERIFY(sound->holdsPlayer());
    }

    // Detection stopping or the mode changing (release) and the program quitting (the sound's
    // end of life) both end a sound still playing, and leave no zombie.
    void stoppingEndsThePlayingChild_data()
    {
        QTest::addColumn<bool>("quitting");
        QTest::newRow("release") << false;
        QTest::newRow("quitting") << true;
    }

    void stoppingEndsThePlayingChild()
    {
        QFETCH(bool, quitting);
        test::TempDir dir;
        writeLongWav(dir.file("long.wav"), 60);
        Recorder r;
        auto sound = r.make();
        sound->play(dir.file("long.wav"));
        QTRY_COMPARE_WITH_TIMEOUT(playersAlive(), 1, 10000);
        QTest::qWait(1000); // well into the sound
        QCOMPARE(playersAlive(), 1);
        if (quitting) {
            sound.reset();
            QCOMPARE(playersAlive(), 0); // waited for, at once
        } else {
            sound->release();
            QVERIFY(!sound->holdsPlayer());
            QTRY_COMPARE_WITH_TIMEOUT(playersAlive(), 0, 15000);
        }
        QVERIFY(r.failures.empty());
    }
};

QTEST_MAIN(MediaSoundTest)
#include "test_media_sound.moc"
