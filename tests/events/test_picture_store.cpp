/*
 * Tests where detection puts its pictures and clips and how it tells of them. PictureStore numbers
 * Intrus<N> files in a day folder and reports the folder's condition. Retention works by age and
 * by total size, full-size copies sit beside the bitmaps, and DetectionEvents groups movements
 * into bursts and clips; the options file and command line are checked too. DetectionEvents takes
 * setOptions(), then a pictures root and a day. Each afterTick() takes a MotionAnalysis and clears
 * its trigger, and finish() lets the writes end and tells the EventTeller. The disk hooks of
 * tests/support let a test hold every fsync and see which folders were synced.
 */
#include "common/paths.h"
#include "detector/events/detection_events.h"
#include "detector/events/event_options.h"
#include "common/whole_file.h"
#include "detector/events/picture_store.h"
#include "detector/events/picture_writer.h"
#include "detector/settings/settings.h"
#include "tests/support/disk_calls.h"
#include "tests/support/test_server.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace torv;
using namespace torv::test;
namespace fs = std::filesystem;

namespace {

// Bytes that differ for each n, so a file's content shows which save wrote it; the store writes
// them back unchanged.
QByteArray picture(int n)
{
    return QByteArray("BM picture ") + QByteArray::number(n) + QByteArray(2000, 'x');
}

// Every entry of folder, files, folders and hidden names alike, so a leftover temporary file would
// be counted; the folder must exist or the iterator throws.
std::set<std::string> namesIn(const std::string &folder)
{
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// Records every condition the store tells. The store tells only changes, so the size of told is
// the number of changes.
struct ConditionLog {
    std::vector<FolderCondition> told;
    void attach(PictureStore &s)
    {
        s.onConditionChanged = [this](const FolderCondition &c) { told.push_back(c); };
    }
};

} // namespace

TEST(PictureStore, NumbersGoOnAboveEveryPictureAlreadyThereAcrossRestarts)
{
    TempDir dir;
    const std::string folder = dir.path() + "06-14-2005/";
    fs::create_directories(folder);
    // The highest number already taken is 7. "Intrus-3.bmp" and "Intrus12.png" do not count,
    // otherwise the next number would be 13.
    writeFile(folder + "Intrus0.bmp", "earlier run");
    writeFile(folder + "Intrus7.bmp", "earlier run");
    writeFile(folder + "Intrus-3.bmp", "not a picture name");
    writeFile(folder + "Intrus12.png", "not a picture name");
    {
        PictureStore store;
        // A reserve of 0 lets any free space pass.
        store.setReserve(0);
        store.setFolder(folder);
        // 7 + 1: the next save takes 8.
        EXPECT_EQ(store.save(picture(1)), folder + "Intrus8.bmp");
        EXPECT_EQ(store.save(picture(2)), folder + "Intrus9.bmp");
    }
    PictureStore restarted; // a new run on the same day
    restarted.setReserve(0);
    restarted.setFolder(folder);
    // A new store scans the folder again: 9 is the highest, so 10.
    EXPECT_EQ(restarted.save(picture(3)), folder + "Intrus10.bmp");
    EXPECT_EQ(readFile(folder + "Intrus0.bmp"), "earlier run");
    EXPECT_EQ(readFile(folder + "Intrus7.bmp"), "earlier run");
    EXPECT_EQ(readFile(folder + "Intrus9.bmp"), picture(2).toStdString());
    // Nothing but the pictures: no temporary file left behind.
    EXPECT_EQ(namesIn(folder).size(), 7u);
}

// Two stores in two threads save into a folder that does not exist yet, so both must also make it.
TEST(PictureStore, TwoWritersOnOneFolderNeverOverwriteEachOther)
{
    TempDir dir;
    const std::string folder = dir.path() + "day/";
    constexpr int perWriter = 150;
    // One list per writer; each thread fills only its own, so no lock is needed.
    std::vector<std::string> saved[2];
    auto writer = [&](int w) {
        PictureStore store;
        store.setReserve(0);
        store.setFolder(folder);
        for (int i = 0; i < perWriter; ++i)
            if (auto p = store.save(picture(w * 1000 + i)))
                saved[w].push_back(*p);
    };
    std::thread a(writer, 0), b(writer, 1);
    a.join();
    b.join();
    // Every save succeeded, no name was given twice, and the folder holds exactly those files:
    // nothing overwritten and no temporary file left.
    ASSERT_EQ(saved[0].size() + saved[1].size(), 2u * perWriter);
    std::set<std::string> all(saved[0].begin(), saved[0].end());
    all.insert(saved[1].begin(), saved[1].end());
    EXPECT_EQ(all.size(), 2u * perWriter);
    EXPECT_EQ(namesIn(folder).size(), 2u * perWriter);
    // Every file holds what its writer wrote for it.
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < perWriter; ++i)
            EXPECT_EQ(readFile(saved[w][static_cast<std::size_t>(i)]), picture(w * 1000 + i).toStdString());
}

TEST(PictureStore, AFolderThatCannotBeMadeIsToldOnceAndSavingResumesByItself)
{
    TempDir dir;
    const std::string folder = dir.path() + "06-14-2005/";
    // A plain file takes the folder's name, so the folder cannot be made.
    writeFile(dir.path() + "06-14-2005", "a file where the folder should be");
    PictureStore store;
    store.setReserve(0);
    ConditionLog log;
    log.attach(store);
    store.setFolder(folder);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(store.save(picture(i)));
    // Five failed saves and a single condition told: the store does not repeat an unchanged
    // condition.
    ASSERT_EQ(log.told.size(), 1u);
    EXPECT_EQ(log.told[0].state, FolderState::CannotCreate);
    EXPECT_NE(log.told[0].text().find(folder), std::string::npos);
    EXPECT_NE(log.told[0].text().find("cannot be created"), std::string::npos);

    // Once the file is gone, the next save makes the folder by itself, without a new setFolder().
    // It numbers from 0 in the empty folder and tells Ok once.
    fs::remove(dir.path() + "06-14-2005");
    EXPECT_EQ(store.save(picture(9)), folder + "Intrus0.bmp");
    EXPECT_EQ(store.save(picture(10)), folder + "Intrus1.bmp");
    ASSERT_EQ(log.told.size(), 2u);
    EXPECT_EQ(log.told[1].state, FolderState::Ok);
    EXPECT_NE(log.told[1].text().find("saved again"), std::string::npos);
}

TEST(PictureStore, BelowTheReserveNothingIsSavedUntilSpaceComesBack)
{
    TempDir dir;
    // 100 MiB free, below the reserve of 1024 MiB.
    std::uint64_t free = 100ull * 1024 * 1024;
    PictureStore store;
    store.setReserve(1024ull * 1024 * 1024);
    // The lambda reads free by reference, so changing free later changes what the store sees.
    store.setFreeSpace([&](const std::string &) { return std::optional<std::uint64_t>(free); });
    ConditionLog log;
    log.attach(store);
    store.setFolder(dir.path() + "d/");
    EXPECT_FALSE(store.save(picture(0)));
    EXPECT_FALSE(store.save(picture(1)));
    ASSERT_EQ(log.told.size(), 1u);
    EXPECT_EQ(log.told[0].state, FolderState::BelowReserve);
    EXPECT_NE(log.told[0].cause.find("100 MiB free"), std::string::npos);
    EXPECT_NE(log.told[0].cause.find("reserve of 1024 MiB"), std::string::npos);
    // The folder exists, since namesIn would throw otherwise, but nothing was written in it.
    EXPECT_TRUE(namesIn(dir.path() + "d/").empty());

    // 2048 MiB is now above the reserve; saving resumes with number 0 and the Ok change is told.
    free = 2048ull * 1024 * 1024;
    EXPECT_EQ(store.save(picture(2)), dir.path() + "d/Intrus0.bmp");
    ASSERT_EQ(log.told.size(), 2u);
    EXPECT_EQ(log.told[1].state, FolderState::Ok);
}

TEST(Retention, RemovesOnlyOldDayFoldersThisProgramMadeOldestFirst)
{
    TempDir dir;
    const std::string root = dir.path();
    auto day = [&](const std::string &name, std::vector<std::string> files) {
        fs::create_directories(root + name);
        for (const auto &f : files)
            writeFile(root + name + "/" + f, "x");
    };
    // Day folders are named MM-DD-YYYY. Removed: 05-31, 06-01 (its .part temporary file counts as
    // the program's own) and the empty 06-02. Kept: a folder with another file or a subfolder,
    // month 13, a name without a date, 06-12 within 3 days, today, and a plain file.
    day("06-01-2005", {"Intrus0.bmp", "Intrus1.bmp", ".Intrus-ab12cd.part"}); // old, ours
    day("05-31-2005", {"Intrus3.bmp"});                                       // older, ours
    day("06-02-2005", {});                                                    // old, empty: ours
    day("06-03-2005", {"Intrus0.bmp", "notes.txt"}); // old, holds a file of someone else
    day("06-04-2005", {"Intrus0.bmp"});
    fs::create_directories(root + "06-04-2005/sub"); // old, holds a folder
    day("13-45-2005", {"Intrus0.bmp"});              // not a date
    day("backup", {"Intrus0.bmp"});                  // not a dated name
    day("06-12-2005", {"Intrus0.bmp"});              // kept: within 3 days
    day("06-14-2005", {"Intrus0.bmp"});              // today
    writeFile(root + "06-05-2005", "a file with a dated name");

    EXPECT_TRUE(removeOldDayFolders(root, QDate(2005, 6, 14), 0).empty()); // 0 keeps all
    // The folders removed are given oldest first, as full paths.
    const auto removed = removeOldDayFolders(root, QDate(2005, 6, 14), 3);
    EXPECT_EQ(removed,
              (std::vector<std::string>{root + "05-31-2005", root + "06-01-2005", root + "06-02-2005"}));
    EXPECT_EQ(namesIn(root), (std::set<std::string>{"06-03-2005", "06-04-2005", "13-45-2005", "backup",
                                                    "06-12-2005", "06-14-2005", "06-05-2005"}));
    // The folder with a foreign file is left whole, its picture included.
    EXPECT_EQ(namesIn(root + "06-03-2005").size(), 2u);
}

namespace {

// Keeps every movement event told and counts the bursts started.
struct CountingTeller : EventTeller {
    std::vector<MovementEvent> movements;
    int bursts = 0;
    void movement(const MovementEvent &e) override { movements.push_back(e); }
    void burstStarted(const MovementEvent &) override { ++bursts; }
};

// Events saving pictures under root, in the folder of that day, without a free-space reserve.
void savingOn(DetectionEvents &events, const std::string &root, const QDate &day)
{
    // Pictures are saved whatever the free space; the options come first, then the root and the
    // day, as in the other tests.
    EventOptions o;
    o.reserveMiB = 0;
    std::string error;
    ASSERT_TRUE(events.setOptions(o, error)) << error;
    events.setPicturesRoot(root);
    events.enterDay(day);
}

} // namespace

// The total-size cap: the oldest days go first, pictures and clips counted together; today's
// folder and folders this program did not make stay (they count all the same).
TEST(Retention, TheTotalSizeCapRemovesTheOldestDaysOfPicturesAndClips)
{
    TempDir dir;
    const std::string root = dir.path();
    auto day = [&](const std::string &name, std::vector<std::pair<std::string, int>> files) {
        fs::create_directories(root + name);
        for (const auto &[f, bytes] : files)
            writeFile(root + name + "/" + f, std::string(std::size_t(bytes), 'x'));
    };
    // Day totals: 06-10 500 kB, 06-11 200 kB, 06-12 500 kB, 06-13 400 kB, today 1.6 MB, 3.2 MB in
    // all. The .jpg and .mp4 files, "-2" clips included, are the program's own.
    day("06-10-2005", {{"Intrus0.bmp", 100'000}, {"Intrus0.mp4", 400'000}});
    day("06-11-2005", {{"Intrus0.bmp", 100'000}, {"notes.txt", 100'000}});       // not ours
    day("06-12-2005", {{"Intrus0.jpg", 100'000}, {"Intrus0-2.mp4", 400'000}});
    day("06-13-2005", {{"Intrus0.bmp", 100'000}, {"Intrus0.mp4", 300'000}});
    day("06-14-2005", {{"Intrus0.bmp", 100'000}, {"Intrus0.mp4", 1'500'000}}); // today
    // A cap of 0 removes nothing.
    EXPECT_TRUE(removeDaysOverCap(root, QDate(2005, 6, 14), 0).empty()); // 0: no cap
    // 3.2 MB is under 4 MB: nothing goes.
    EXPECT_TRUE(removeDaysOverCap(root, QDate(2005, 6, 14), 4'000'000).empty());
    // 3.2 MB over a cap of 2.5 MB: 06-10 goes (2.7 MB left), 06-11 is not ours, 06-12 goes
    // (2.2 MB left).
    EXPECT_EQ(removeDaysOverCap(root, QDate(2005, 6, 14), 2'500'000),
              (std::vector<std::string>{root + "06-10-2005", root + "06-12-2005"}));
    EXPECT_EQ(namesIn(root), (std::set<std::string>{"06-11-2005", "06-13-2005", "06-14-2005"}));
    // Today stays, even alone above the cap.
    EXPECT_EQ(removeDaysOverCap(root, QDate(2005, 6, 14), 1'000'000),
              (std::vector<std::string>{root + "06-13-2005"}));
    // 06-11 (200 kB) and today (1.6 MB) still make 1.8 MB, above the cap, yet neither can go.
    EXPECT_EQ(namesIn(root), (std::set<std::string>{"06-11-2005", "06-14-2005"}));
}

TEST(PictureStore, AFullSizeCopyTakesItsBitmapsNumberAndItsNumberIsNeverReused)
{
    TempDir dir;
    const std::string folder = dir.path() + "06-14-2005/";
    fs::create_directories(folder);
    // A stray copy takes number 3 as if its bitmap were there.
    writeFile(folder + "Intrus3.jpg", "a copy whose bitmap was deleted by hand");
    PictureStore store;
    store.setReserve(0);
    store.setFolder(folder);
    const auto bitmap = store.save(picture(1));
    ASSERT_EQ(bitmap, folder + "Intrus4.bmp"); // above the copy's number
    // The copy takes its bitmap's number with .jpg.
    EXPECT_EQ(store.saveBeside(*bitmap, "JPEG 1"), folder + "Intrus4.jpg");
    EXPECT_EQ(readFile(folder + "Intrus4.jpg"), "JPEG 1");
    // A second copy for the same bitmap fails and leaves the first one's bytes.
    EXPECT_FALSE(store.saveBeside(*bitmap, "JPEG again")); // never over a file
    EXPECT_EQ(readFile(folder + "Intrus4.jpg"), "JPEG 1");
    // A copy left at the next number keeps its bitmap's name from being taken.
    writeFile(folder + "Intrus5.jpg", "stray copy");
    // 5 is taken by the stray copy, so the bitmap skips to 6.
    EXPECT_EQ(store.save(picture(2)), folder + "Intrus6.bmp");
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"Intrus3.jpg", "Intrus4.bmp", "Intrus4.jpg",
                                                      "Intrus5.jpg", "Intrus6.bmp"}));
    // So do the clips, a burst's later clips included, after a restart.
    writeFile(folder + "Intrus9-2.mp4", "a clip that went on");
    // "Intrus9-2.mp4" counts as number 9.
    EXPECT_EQ(highestPictureNumber(folder), 9);
    // The root holds only a day folder and no picture names, which gives -1.
    EXPECT_EQ(highestPictureNumber(dir.path()), -1);
    // The copies are the program's own: a day folder holding them is removed whole by retention.
    EXPECT_TRUE(isPictureDayFolder(folder));
    // Below the reserve, the copy is not written either.
    store.setReserve(1024);
    // 100 free against a reserve of 1024: below, as with bitmaps.
    store.setFreeSpace([](const std::string &) { return std::optional<std::uint64_t>(100); });
    EXPECT_FALSE(store.saveBeside(folder + "Intrus6.bmp", "JPEG 2"));
    // A copy refused for space also sets the store's condition.
    EXPECT_EQ(store.condition().state, FolderState::BelowReserve);
}

TEST(DetectionEvents, AScaledFrameKeepsItsFullSizeStampedCopyUnlessTurnedOff)
{
    TempDir dir;
    CountingTeller teller;
    DetectionEvents events(teller);
    EventOptions o;
    o.reserveMiB = 0;
    std::string error;
    ASSERT_TRUE(events.setOptions(o, error));
    events.setPicturesRoot(dir.path());
    events.enterDay(QDate(2005, 6, 14));
    // The frame at full size, one flat colour, so any point far from the stamp shows it.
    QImage full(1280, 720, QImage::Format_RGB32);
    full.fill(qRgb(40, 80, 120));
    // The same frame as a source may hold it: an image, a camera's JPEG, a decoder's planes
    // (BT.709, limited range, as a 720p H.264 stream gives them: 40, 80, 120 in YCbCr).
    FullSizeFrame asJpeg;
    {
        // The same picture as a camera's JPEG at quality 95.
        QBuffer buffer(&asJpeg.jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(full.save(&buffer, "JPG", 95));
    }
    FullSizeFrame asPlanes;
    {
        // Owned holds the plane memory: 1280x720 luma and 640x360 chroma. YuvPlanes keeps a share
        // of it, so the buffers live as long as the planes.
        struct Owned {
            std::vector<unsigned char> y = std::vector<unsigned char>(1280 * 720, 80);
            std::vector<unsigned char> cb = std::vector<unsigned char>(640 * 360, 150);
            std::vector<unsigned char> cr = std::vector<unsigned char>(640 * 360, 109);
        };
        auto owned = std::make_shared<Owned>();
        auto planes = std::make_shared<YuvPlanes>();
        *planes = {1280, 720, owned->y.data(), owned->cb.data(), owned->cr.data(), 1280, 640, 1, 0.2126, 0.0722,
                   false, owned};
        asPlanes.planes = planes;
    }
    const std::string day = dir.path() + "06-14-2005/";
    FullSizeFrame given;
    // The events ask for the full-size frame at each movement and get whatever given holds at that
    // tick.
    events.fullSizeFrame = [&given] { return given; };
    MotionAnalysis analysis;
    const QDateTime t0(QDate(2005, 6, 14), QTime(21, 7, 33));
    int ticks = 0;
    // Each tick is one second after the last and has movement. finish() lets the files be written
    // and the movement told before the checks.
    auto tick = [&] {
        analysis.Triggered = true;
        analysis.RegionCount = 1;
        events.afterTick(analysis, t0.addSecs(ticks++));
        events.finish();
    };
    // Each of the three forms gives a bitmap and a .jpg copy of the same number.
    for (const FullSizeFrame &frame : {FullSizeFrame(full), asJpeg, asPlanes}) {
        given = frame; // a frame that was scaled
        tick();
        const std::string n = std::to_string(ticks - 1);
        ASSERT_EQ(teller.movements.size(), static_cast<std::size_t>(ticks));
        EXPECT_EQ(teller.movements.back().picture, day + "Intrus" + n + ".bmp");
        EXPECT_EQ(teller.movements.back().fullSizePicture, day + "Intrus" + n + ".jpg");
        const QImage copy(QString::fromStdString(day + "Intrus" + n + ".jpg"));
        ASSERT_EQ(copy.size(), QSize(1280, 720)) << n;
        // Stamped in white at the top-left, like the bitmap; the rest is the frame.
        int white = 0;
        // Counts near-white pixels in the top-left 400x120; the point at (900, 600) is far from
        // the stamp and keeps the frame's colour within 4 levels.
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 400; ++x)
                white += qGray(copy.pixel(x, y)) > 200 ? 1 : 0;
        EXPECT_GT(white, 50) << n;
        EXPECT_NEAR(qRed(copy.pixel(900, 600)), 40, 4) << n;
        EXPECT_NEAR(qGreen(copy.pixel(900, 600)), 80, 4) << n;
        EXPECT_NEAR(qBlue(copy.pixel(900, 600)), 120, 4) << n;
    }
    // When a copy exists, the event's JSON names the copy, not the bitmap, as its picture.
    EXPECT_EQ(QJsonDocument::fromJson(eventJson(teller.movements[0])).object()["picture"].toString().toStdString(),
              day + "Intrus0.jpg");

    // An empty FullSizeFrame gives no copy, only the bitmap.
    given = FullSizeFrame(); // a frame that was not scaled
    tick();
    EXPECT_FALSE(teller.movements[3].fullSizePicture);
    // With full-size pictures turned off, even a full frame gives no copy.
    o.fullSizePictures = false;
    ASSERT_TRUE(events.setOptions(o, error));
    given = full;
    tick();
    EXPECT_FALSE(teller.movements[4].fullSizePicture);
    // Five bitmaps, three copies.
    EXPECT_EQ(namesIn(day), (std::set<std::string>{"Intrus0.bmp", "Intrus0.jpg", "Intrus1.bmp", "Intrus1.jpg",
                                                   "Intrus2.bmp", "Intrus2.jpg", "Intrus3.bmp", "Intrus4.bmp"}));
}

TEST(Options, FileRoundTripAndValuesThatDoNotRead)
{
    TempDir dir;
    const std::string path = dir.path() + "cfg/options.ini";
    EventOptions o;
    o.picturesFolder = "/srv/pictures";
    o.reserveMiB = 0;
    o.keepDays = 30;
    o.quietSeconds = 25;
    o.notify = false;
    o.mqtt.host = "broker.local";
    o.mqtt.port = 8883;
    o.mqtt.user = "cam";
    o.mqtt.passwordFile = "/etc/torv/mqtt.pass";
    o.mqtt.caFile = "/etc/ssl/ca.pem";
    o.mqtt.id = "porch";
    o.mqtt.topic = "home/porch";
    o.mqtt.discovery = false;
    o.mqtt.commands = MqttOptions::Commands::Off;
    o.mqtt.keepalive = 12;
    o.cameraAnalysis = AnalysisMode::Robust;
    o.fullSizePictures = false;
    o.clips = false;
    o.clipPreRollS = 0;
    o.clipPostRollS = 60;
    o.clipMaxLengthS = 3600;
    o.totalSizeCapMB = 5000;
    std::string error;
    ASSERT_TRUE(writeOptionsFile(path, o, error)) << error;
    EXPECT_EQ(readOptionsFile(path), o);
    // A file that does not exist reads as the defaults; the default reserve is 1024 MiB.
    EXPECT_EQ(readOptionsFile(dir.path() + "missing.ini"), EventOptions());
    EXPECT_EQ(EventOptions().reserveMiB, 1024);

    // A word for a number, a negative count, a port above 65535 and an unknown analysis make four
    // problems. Each falls back: keepDays to 0, the port to 1883, the analysis to Classic.
    // QuietSeconds=5 reads as given.
    writeFile(path, "[Options]\nReserveMiB=lots\nKeepDays=-2\nMqttPort=70000\nQuietSeconds=5\nCameraAnalysis=fuzzy\n");
    std::vector<std::string> problems;
    const EventOptions read = readOptionsFile(path, &problems);
    EXPECT_EQ(read.reserveMiB, 1024);
    EXPECT_EQ(read.keepDays, 0);
    EXPECT_EQ(read.mqtt.port, 1883);
    EXPECT_EQ(read.quietSeconds, 5);
    EXPECT_EQ(read.cameraAnalysis, AnalysisMode::Classic);
    EXPECT_EQ(problems.size(), 4u);
}

TEST(Options, CommandLineArguments)
{
    // An argument name without its dashes, a value, and whether it is taken. The rows show the
    // refusals: pre-roll above 30, post-roll above 60, clip-max 9, keepalive 4, a port of 0,
    // quiet-seconds 0, and topics with the wildcards + or #.
    struct Case {
        std::string name, value;
        bool ok;
    } cases[] = {
        {"reserve-mib", "0", true},
        {"reserve-mib", "-1", false},
        {"keep-days", "7", true},
        {"keep-days", "x", false},
        {"mqtt-port", "0", false},
        {"mqtt-port", "1884", true},
        {"quiet-seconds", "0", false},
        {"no-discovery", "", true},
        {"no-such", "1", false},
        {"mqtt-commands", "on", true},
        {"mqtt-commands", "off", true},
        {"mqtt-commands", "auto", true},
        {"mqtt-commands", "maybe", false},
        {"mqtt-keepalive", "4", false},
        {"mqtt-keepalive", "5", true},
        {"mqtt-topic", "home/porch", true},
        {"mqtt-topic", "home/+/porch", false},
        {"mqtt-topic", "home/#", false},
        {"clips", "off", true},
        {"clips", "on", true},
        {"clips", "maybe", false},
        {"pre-roll", "0", true},
        {"pre-roll", "31", false},
        {"post-roll", "60", true},
        {"post-roll", "61", false},
        {"clip-max", "9", false},
        {"clip-max", "3600", true},
        {"total-cap", "0", true},
        {"total-cap", "-1", false},
    };
    for (const auto &c : cases) {
        EventOptions o;
        std::string error;
        EXPECT_EQ(applyOptionArgument(o, c.name, c.value, error), c.ok) << c.name << " " << c.value;
        // An error is written exactly when the argument is refused.
        EXPECT_EQ(error.empty(), c.ok) << c.name;
    }
    EventOptions o;
    std::string error;
    // no-discovery takes no value.
    applyOptionArgument(o, "no-discovery", "", error);
    EXPECT_FALSE(o.mqtt.discovery);
    EXPECT_TRUE(o.clips); // on by default
    applyOptionArgument(o, "clips", "off", error);
    EXPECT_FALSE(o.clips);
}

// Commands are on by default only when the broker authenticated the client: a password file. A
// CA file (who the broker is) or a user name without a password stays read-only.
TEST(Options, MqttCommandsAreOnByDefaultOnlyWithAPasswordFile)
{
    using C = MqttOptions::Commands;
    // What commandsAccepted() gives for a Commands setting and the user, password and CA files
    // given.
    struct Case {
        C commands;
        std::string user, passwordFile, caFile;
        bool accepted;
    } cases[] = {
        {C::Auto, "", "", "", false},
        {C::Auto, "cam", "", "", false},
        {C::Auto, "", "", "/etc/ca.pem", false},
        {C::Auto, "cam", "", "/etc/ca.pem", false},
        {C::Auto, "", "/etc/pw", "", true},
        {C::Auto, "cam", "/etc/pw", "/etc/ca.pem", true},
        {C::On, "", "", "", true},
        {C::Off, "cam", "/etc/pw", "/etc/ca.pem", false},
    };
    // Fresh options for each row, so only the row's fields are set.
    for (const Case &c : cases) {
        MqttOptions o;
        o.commands = c.commands;
        o.user = c.user;
        o.passwordFile = c.passwordFile;
        o.caFile = c.caFile;
        EXPECT_EQ(o.commandsAccepted(), c.accepted) << c.user << c.passwordFile << c.caFile;
    }
    // Auto is the default.
    EXPECT_EQ(MqttOptions().commands, C::Auto);
}

TEST(DetectionEvents, ABurstStartsAtTheFirstMovementAndEndsAfterTheQuietPeriod)
{
    TempDir dir;
    CountingTeller teller;
    DetectionEvents events(teller);
    EventOptions o;
    o.reserveMiB = 0;
    o.quietSeconds = 10;
    std::string error;
    ASSERT_TRUE(events.setOptions(o, error));
    events.setPicturesRoot(dir.path());
    events.enterDay(QDate(2005, 6, 14));
    int rings = 0;
    // Counts rings; only ring mode should ring.
    events.ring = [&] { ++rings; };
    MotionAnalysis analysis;
    const QDateTime t0(QDate(2005, 6, 14), QTime(12, 0, 0));
    auto tick = [&](int second, bool moved) {
        analysis.Triggered = moved;
        analysis.RegionCount = moved ? 1 : 0;
        events.afterTick(analysis, t0.addSecs(second));
        // afterTick() clears the analysis's trigger.
        EXPECT_FALSE(analysis.Triggered);
        events.finish();
    };
    tick(0, true);
    tick(1, true);
    // Only 8 s after the last movement at 1: the burst goes on.
    tick(9, false);
    EXPECT_TRUE(events.inBurst());
    // No movement since 1 and 10 s have passed: the burst ends.
    tick(11, false); // 10 s after the last movement
    EXPECT_FALSE(events.inBurst());
    // A new burst starts. Quiet ticks tell nothing, so there are three movements, with pictures 0,
    // 1 and 2.
    tick(12, true);
    EXPECT_EQ(teller.bursts, 2);
    ASSERT_EQ(teller.movements.size(), 3u);
    EXPECT_TRUE(teller.movements[0].burstStart);
    EXPECT_FALSE(teller.movements[1].burstStart);
    EXPECT_EQ(teller.movements[2].picture, dir.path() + "06-14-2005/Intrus2.bmp");
    EXPECT_EQ(events.picturesSaved(), 3);

    // Ring mode rings and marks the event with sound, and saves no picture.
    events.setAlarmMode(false);
    tick(13, true);
    EXPECT_EQ(rings, 1);
    EXPECT_TRUE(teller.movements.back().sound);
    EXPECT_FALSE(teller.movements.back().picture);

    const QJsonObject json = QJsonDocument::fromJson(eventJson(teller.movements[2])).object();
    EXPECT_EQ(json["picture"].toString().toStdString(), dir.path() + "06-14-2005/Intrus2.bmp");
    EXPECT_EQ(json["regions"].toArray().size(), 1);
    EXPECT_TRUE(json["target"].toObject().contains("col"));
    // The JSON time is the tick's time, 12 s after t0.
    EXPECT_TRUE(json["time"].toString().startsWith("2005-06-14T12:00:12"));
}

TEST(PicturesRoot, AProgramFolderThatCannotBeWrittenSendsPicturesToThePicturesFolder)
{
    TempDir dir;
    const Paths saved = Paths::current();
    Paths::current().programFolder = dir.path() + "missing-program-folder/";
    // The pictures folder comes from XDG_PICTURES_DIR here; the fallback adds "Torv Detect/" to
    // it.
    setenv("XDG_PICTURES_DIR", (dir.path() + "Pictures").c_str(), 1);
    bool fellBack = false;
    EXPECT_EQ(defaultPicturesRoot(&fellBack), dir.path() + "Pictures/Torv Detect/");
    EXPECT_TRUE(fellBack);
    Paths::current().programFolder = dir.path();
    // A program folder that can be written is the root itself, with no fallback.
    EXPECT_EQ(defaultPicturesRoot(&fellBack), dir.path());
    EXPECT_FALSE(fellBack);
    // The environment and paths are put back so that later tests see the usual ones.
    unsetenv("XDG_PICTURES_DIR");
    Paths::current() = saved;
}

TEST(DetectionEvents, RetentionRunsWhenADayIsEnteredAndAtTheFirstTickOfEachNewDay)
{
    TempDir dir;
    for (const char *day : {"06-10-2005", "06-13-2005"}) {
        fs::create_directories(dir.path() + day);
        writeFile(dir.path() + day + "/Intrus0.bmp", "x");
    }
    CountingTeller teller;
    DetectionEvents events(teller);
    EventOptions o;
    // Keeps 2 days; no picture is saved, so the default reserve does not matter.
    o.keepDays = 2;
    std::string error;
    ASSERT_TRUE(events.setOptions(o, error));
    events.setPicturesRoot(dir.path());
    // Entering 06-14 removes 06-10, keeps 06-13 and makes today's folder; each check follows
    // finish().
    events.enterDay(QDate(2005, 6, 14));
    events.finish();
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"06-13-2005", "06-14-2005"}));
    MotionAnalysis analysis;
    // The same day again: retention does not run, and 06-13 stays.
    events.afterTick(analysis, QDateTime(QDate(2005, 6, 14), QTime(23, 59)));
    events.finish();
    EXPECT_TRUE(fs::exists(dir.path() + "06-13-2005"));
    // The first tick of 06-15 runs retention: 06-13, now 2 days old, goes with 2 days kept.
    events.afterTick(analysis, QDateTime(QDate(2005, 6, 15), QTime(0, 0, 1)));
    events.finish();
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"06-14-2005"}));
}

// A disk that does not answer (every fsync held): the ticks go on, the writer takes three
// pictures, the next ones are dropped and counted, and all is told in the ticks' order. Once the
// disk answers, a normal stop writes every picture that was taken.
TEST(DetectionEvents, ADiskThatDoesNotAnswerDropsAndCountsPicturesNeverTheTickAndAStopLosesNone)
{
    TempDir dir;
    CountingTeller teller;
    DetectionEvents events(teller);
    savingOn(events, dir.path(), QDate(2005, 6, 14));
    events.finish();
    MotionAnalysis analysis;
    const QDateTime t0(QDate(2005, 6, 14), QTime(12, 0, 0));
    auto tick = [&](int second) {
        analysis.Triggered = true;
        analysis.RegionCount = 1;
        // Each tick's second goes into the target column, so an event shows which tick it came
        // from.
        analysis.TargetCol = static_cast<std::int16_t>(second);
        events.afterTick(analysis, t0.addSecs(second));
        EXPECT_FALSE(analysis.Triggered);
    };
    // From here every fsync waits until release().
    disk::hold();
    tick(0);
    // The writer is held on picture 0 before more ticks come.
    ASSERT_TRUE(disk::waitUntilHeld(1)); // the first picture waits on the disk
    for (int second = 1; second < 6; ++second)
        tick(second); // returns although the disk holds the writer
    // Six moving ticks against the writer's capacity: the rest are dropped and counted at once,
    // without waiting on the disk.
    EXPECT_EQ(events.picturesDropped(), static_cast<std::int64_t>(6 - PictureWriter::Capacity));
    // The last afterTick() cleared the trigger, so this tick at 7 s carries no movement.
    events.afterTick(analysis, t0.addSecs(7)); // a tick without movement runs as well
    EXPECT_TRUE(teller.movements.empty());     // nothing is told before it is done
    disk::release();
    // Once the disk answers, finish() writes the pictures taken and tells all six movements in
    // order.
    events.finish();
    EXPECT_EQ(events.picturesSaved(), static_cast<std::int64_t>(PictureWriter::Capacity));
    ASSERT_EQ(teller.movements.size(), 6u);
    for (std::size_t i = 0; i < teller.movements.size(); ++i) {
        const MovementEvent &e = teller.movements[i];
        EXPECT_EQ(e.targetCol, static_cast<int>(i)) << "told in the ticks' order";
        // The first Capacity events have a picture; the rest are marked dropped and have none.
        EXPECT_EQ(e.pictureDropped, i >= PictureWriter::Capacity) << i;
        EXPECT_EQ(e.picture.has_value(), i < PictureWriter::Capacity) << i;
    }
    EXPECT_EQ(namesIn(dir.path() + "06-14-2005"),
              (std::set<std::string>{"Intrus0.bmp", "Intrus1.bmp", "Intrus2.bmp"}));
    // All six lie within the quiet period: one burst.
    EXPECT_EQ(teller.bursts, 1);

    // Pictures handed over are written even when the events end without finish().
    {
        CountingTeller quiet;
        // These events end at the close of this scope without finish(), on 06-15.
        DetectionEvents ending(quiet);
        savingOn(ending, dir.path(), QDate(2005, 6, 15));
        disk::hold();
        analysis.Triggered = true;
        analysis.RegionCount = 1;
        // The trigger was cleared by the last tick and is set again.
        ending.afterTick(analysis, QDateTime(QDate(2005, 6, 15), QTime(8, 0)));
        ASSERT_TRUE(disk::waitUntilHeld(1));
        disk::release();
    }
    // The picture handed over was still written when the events ended.
    EXPECT_EQ(namesIn(dir.path() + "06-15-2005"), (std::set<std::string>{"Intrus0.bmp"}));
}

// A rename is on the disk only once its folder is: after every picture, full-size copy and
// settings file renamed into place, the folder is synced with the new name in it.
TEST(Durability, EveryRenameOfAPictureOrASettingsFileIsFollowedByASyncOfItsFolder)
{
    TempDir dir;
    const std::string folder = dir.path() + "06-14-2005/";
    PictureStore store;
    store.setReserve(0);
    store.setFolder(folder);
    // Forget earlier syncs, so only the saves below count.
    disk::clearFolderSyncs();
    const auto bitmap = store.save(picture(1));
    ASSERT_TRUE(bitmap);
    ASSERT_TRUE(store.saveBeside(*bitmap, "JPEG"));
    EXPECT_TRUE(disk::folderSyncedWith(folder, "Intrus0.bmp"));
    EXPECT_TRUE(disk::folderSyncedWith(folder, "Intrus0.jpg"));

    const std::string config = dir.path() + "config/";
    fs::create_directories(config);
    std::string error;
    // The options file, a whole-file write and the settings file each need their folder synced as
    // well.
    ASSERT_TRUE(writeOptionsFile(config + "options.ini", EventOptions(), error)) << error;
    EXPECT_TRUE(disk::folderSyncedWith(config, "options.ini"));
    ASSERT_TRUE(writeWholeFile(config + "sources.ini", "[Sources]\nCount=0\n", 0600));
    EXPECT_TRUE(disk::folderSyncedWith(config, "sources.ini"));
    SettingsFile(config + "settings.ini").write(DetectorSettings::defaults());
    EXPECT_TRUE(disk::folderSyncedWith(config, "settings.ini"));
}

namespace {

// The clips of a capture, as a test double: what the event path asked, and news to give back.
struct FakeClips : ClipControl {
    std::vector<ClipSettings> told;
    std::vector<std::string> started;
    std::optional<std::string> current;
    std::vector<ClipNews> pending;
    int stops = 0;
    void setSettings(const ClipSettings &s) override { told.push_back(s); }
    // Returns the clip that runs, starting one at the first non-empty path when none runs. Once
    // the last settings turned clips off it returns nothing; the second argument is not used.
    std::optional<std::string> movement(const std::string &path, std::int64_t) override
    {
        if (!told.empty() && !told.back().on)
            return std::nullopt;
        if (!current && !path.empty())
            started.push_back(*(current = path));
        return current;
    }
    void stop() override
    {
        ++stops;
        current.reset();
    }
    // Hands over the pending news once and leaves the list empty.
    std::vector<ClipNews> takeNews() override { return std::exchange(pending, {}); }
    void drain() override {}
};

// Keeps the movements, the clips ended with their seconds, and the news lines.
struct ClipTeller : EventTeller {
    std::vector<MovementEvent> movements;
    std::vector<std::pair<std::string, double>> ended;
    std::vector<std::string> lines;
    void movement(const MovementEvent &e) override { movements.push_back(e); }
    void clipEnded(const std::string &path, double seconds) override { ended.emplace_back(path, seconds); }
    void news(const std::string &line) override { lines.push_back(line); }
};

} // namespace

// A burst's clip is named after its first picture and told with every movement of it; its end
// comes back with its duration; a problem is said once until a clip is written whole again; ring
// mode and clips turned off ask for none.
TEST(DetectionEvents, ABurstsClipIsNamedAfterItsFirstPictureAndItsEndIsTold)
{
    TempDir dir;
    ClipTeller teller;
    DetectionEvents events(teller);
    FakeClips clips;
    // A shared_ptr with a deleter that does nothing, so the events can share the fake on the stack
    // without deleting it.
    events.clipControl = [&] { return std::shared_ptr<ClipControl>(&clips, [](ClipControl *) {}); };
    EventOptions o;
    o.reserveMiB = 0;
    o.clipPreRollS = 2;
    o.clipPostRollS = 4;
    o.clipMaxLengthS = 60;
    std::string error;
    ASSERT_TRUE(events.setOptions(o, error));
    events.setPicturesRoot(dir.path());
    events.enterDay(QDate(2005, 6, 14));
    MotionAnalysis analysis;
    const QDateTime t0(QDate(2005, 6, 14), QTime(12, 0, 0));
    auto tick = [&](int second, bool moved) {
        analysis.Triggered = moved;
        analysis.RegionCount = moved ? 1 : 0;
        events.afterTick(analysis, t0.addSecs(second));
        events.finish(); // the pictures written, what they did told
    };
    const std::string folder = dir.path() + "06-14-2005/";
    tick(0, true);
    tick(1, true);
    ASSERT_EQ(teller.movements.size(), 2u);
    // The clip takes the first picture's name, Intrus0, with .mp4; the second movement of the
    // burst names the same clip.
    EXPECT_EQ(teller.movements[0].clip, folder + "Intrus0.mp4");
    EXPECT_EQ(teller.movements[1].clip, folder + "Intrus0.mp4");
    EXPECT_EQ(clips.started, (std::vector<std::string>{folder + "Intrus0.mp4"}));
    ASSERT_FALSE(clips.told.empty());
    EXPECT_TRUE(clips.told.back().on);
    EXPECT_EQ(clips.told.back().preRollS, 2);
    EXPECT_EQ(clips.told.back().postRollS, 4);
    EXPECT_EQ(clips.told.back().maxLengthS, 60);
    const QJsonObject start = QJsonDocument::fromJson(eventJson(teller.movements[0])).object();
    EXPECT_EQ(start["clip"].toString().toStdString(), folder + "Intrus0.mp4");

    // An Ended news is told through clipEnded(), not as a line.
    clips.pending = {{ClipNews::Kind::Ended, folder + "Intrus0.mp4", 7.25, {}}};
    tick(2, false);
    EXPECT_EQ(teller.ended, (std::vector<std::pair<std::string, double>>{{folder + "Intrus0.mp4", 7.25}}));
    EXPECT_TRUE(teller.lines.empty());
    const QJsonObject end = QJsonDocument::fromJson(clipEndJson(t0, folder + "Intrus0.mp4", 7.25)).object();
    EXPECT_EQ(end["clip"].toString().toStdString(), folder + "Intrus0.mp4");
    // The duration is given to one decimal: 7.25 becomes 7.3.
    EXPECT_DOUBLE_EQ(end["clip_duration"].toDouble(), 7.3);

    // The same problem twice is one line; after a clip written whole it is news again.
    const ClipNews taken{ClipNews::Kind::NameTaken, folder + "Intrus5.mp4", 0, {}};
    // Two NameTaken news in one tick make one line.
    clips.pending = {taken, taken};
    tick(3, false);
    EXPECT_EQ(teller.lines.size(), 1u);
    // The Ended clip comes first, so the same problem after it is told again.
    clips.pending = {{ClipNews::Kind::Ended, folder + "Intrus6.mp4", 3, {}}, taken};
    tick(4, false);
    EXPECT_EQ(teller.lines.size(), 2u);
    // A clip that ended at a loss is a clip all the same, and the loss is said.
    clips.pending = {{ClipNews::Kind::Lost, folder + "Intrus7.mp4", 2.5, {}}};
    tick(5, false);
    EXPECT_EQ(teller.ended.back(), (std::pair<std::string, double>{folder + "Intrus7.mp4", 2.5}));
    EXPECT_EQ(teller.lines.size(), 3u);

    // stop() stops the running clip once.
    events.stop();
    EXPECT_EQ(clips.stops, 1);
    // Ring mode tells the clips to turn off, and its movement names no clip.
    events.setAlarmMode(false); // ring mode: no clip
    tick(20, true);
    EXPECT_FALSE(clips.told.back().on);
    EXPECT_FALSE(teller.movements.back().clip);
    events.setAlarmMode(true);
    // Clips turned off in the options do the same.
    o.clips = false;
    ASSERT_TRUE(events.setOptions(o, error));
    tick(40, true);
    EXPECT_FALSE(clips.told.back().on);
    EXPECT_FALSE(teller.movements.back().clip);
    // Only the first burst started a clip.
    EXPECT_EQ(clips.started.size(), 1u);
}
