// Run from a Release or RelWithDebInfo build:
//   bench_slow_paths [rounds]        (3 by default; about 40 s a round)
// Goal: the thread that runs the window and the analysis ticks never waits on a disk or a broker:
// a tick's latency with a disk whose every fsync takes 2 s, and stopping the MQTT client while
// its broker's name is being looked up for ever, each under 100 ms.
//
// The ticks: the analysis of two 320x240 frames with a moving block and the detection events of
// alarm mode, a 1280x720 full-size frame beside each picture, 8 movement ticks 500 ms apart (as
// the timer runs them), against the same with a disk that syncs at once, interleaved rounds. For
// comparison, one tick of each slow round does the pictures' work on the tick's own thread, as
// the events did before the writer.
// The MQTT stop: the client started on a name whose lookup hangs (this program's getaddrinfo
// holds it), then stopped by new options and by the end of the events (quitting), against the
// same on a name that resolves at once to a port where nothing listens. For comparison, once: the
// client destroyed on the calling thread, as before, with the lookup let go after 2 s.
#include "detector/analysis/motion_analysis.h"
#include "detector/events/detection_events.h"
#include "detector/events/mqtt_publisher.h"
#include "tests/support/disk_calls.h"

#include "../support/rounds.h"

#include <QBuffer>
#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char *kHangingHost = "lookup-hangs.invalid";

// The host lookups of kHangingHost wait until let go.
std::mutex lookupMutex;
std::condition_variable lookupChanged;
bool lookupHeld = true;
int lookupsEntered = 0;

void letLookupsGo(bool go)
{
    {
        std::lock_guard lock(lookupMutex);
        lookupHeld = !go;
    }
    lookupChanged.notify_all();
}

int lookupsSoFar()
{
    std::lock_guard lock(lookupMutex);
    return lookupsEntered;
}

// Waits until a lookup after the `before`-th one hangs.
bool waitForHangingLookup(int before)
{
    std::unique_lock lock(lookupMutex);
    return lookupChanged.wait_for(lock, std::chrono::seconds(30), [before] { return lookupsEntered > before; });
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct QuietTeller : torv::EventTeller {};

QImage frame(bool block, int w = 320, int h = 240)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int v = 60 + (x * 7 + y * 13) % 90;
            line[x] = qRgb(v, v, v);
        }
    }
    if (block)
        for (int y = 60; y < 180; ++y)
            for (int x = 100; x < 220; ++x)
                image.setPixel(x, y, qRgb(250, 250, 250));
    return image;
}

// The worst and the median tick of 8 movement ticks 500 ms apart, with fsync taking `fsyncMs`.
struct TickFigures {
    double worst = 0, median = 0, dropped = 0;
};

TickFigures ticks(int fsyncMs)
{
    QTemporaryDir dir;
    QuietTeller teller;
    TickFigures figures;
    {
        torv::DetectionEvents events(teller);
        torv::EventOptions options;
        options.reserveMiB = 0;
        std::string error;
        events.setOptions(options, error);
        events.setPicturesRoot(dir.path().toStdString());
        events.enterDay(QDate::currentDate());
        events.finish();
        const QImage still = frame(false), moved = frame(true), full = frame(true, 1280, 720);
        events.fullSizeFrame = [&full] { return full; };
        int n = 0;
        torv::MotionAnalysis analysis([&n, &still, &moved](torv::ViewImage &v) { v.setPicture(n++ % 2 ? moved : still); });
        analysis.tick(); // keeps the first frame
        torv::test::disk::setFsyncDelay(std::chrono::milliseconds(fsyncMs));
        std::vector<double> each;
        for (int i = 0; i < 8; ++i) {
            const auto start = Clock::now();
            analysis.tick();
            events.afterTick(analysis, QDateTime::currentDateTime());
            each.push_back(msSince(start));
            std::this_thread::sleep_until(start + std::chrono::milliseconds(500));
        }
        figures.worst = torv::bench::at(each, 1);
        figures.median = torv::bench::at(each, 0.5);
        figures.dropped = static_cast<double>(events.picturesDropped());
        torv::test::disk::setFsyncDelay(std::chrono::milliseconds(0)); // the disk wakes up
        events.finish();
    }
    return figures;
}

// One tick's pictures written on the calling thread, as the events did before the writer.
double picturesOnTheTickThread(int fsyncMs)
{
    QTemporaryDir dir;
    torv::PictureStore store;
    store.setReserve(0);
    store.setFolder(dir.path().toStdString());
    const QImage picture = frame(true, 325, 245), full = frame(true, 1280, 720);
    torv::test::disk::setFsyncDelay(std::chrono::milliseconds(fsyncMs));
    const auto start = Clock::now();
    QByteArray bmp, jpg;
    QBuffer b(&bmp), j(&jpg);
    b.open(QIODevice::WriteOnly);
    j.open(QIODevice::WriteOnly);
    picture.convertToFormat(QImage::Format_RGB888).save(&b, "BMP");
    torv::stampedFullSize(full, QDateTime::currentDateTime()).save(&j, "JPG", 90);
    const auto saved = store.save(bmp);
    if (saved)
        store.saveBeside(*saved, jpg);
    const double ms = msSince(start);
    torv::test::disk::setFsyncDelay(std::chrono::milliseconds(0));
    return ms;
}

// The time to stop the MQTT client by new options, then by the end of the events, on a host.
struct StopFigures {
    double byOptions = 0, byQuitting = 0;
};

StopFigures mqttStops(const std::string &host)
{
    QuietTeller teller;
    StopFigures figures;
    torv::EventOptions options;
    options.mqtt.host = host;
    options.mqtt.port = 1; // nothing listens there
    options.mqtt.id = "bench";
    std::string error;
    for (int way = 0; way < 2; ++way) {
        auto events = std::make_unique<torv::DetectionEvents>(teller);
        const int lookups = lookupsSoFar();
        if (!events->setOptions(options, error)) {
            std::fprintf(stderr, "bench_slow_paths: MQTT does not start: %s\n", error.c_str());
            std::exit(1);
        }
        if (host == kHangingHost && !waitForHangingLookup(lookups)) {
            std::fprintf(stderr, "bench_slow_paths: the client never looked the host up\n");
            std::exit(1);
        } else if (host != kHangingHost) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // refused, waiting to retry
        }
        const auto start = Clock::now();
        if (way == 0) {
            torv::EventOptions none = options;
            none.mqtt.host.clear();
            events->setOptions(none, error);
            figures.byOptions = msSince(start);
        } else {
            events.reset();
            figures.byQuitting = msSince(start);
        }
    }
    return figures;
}

// The client destroyed on the calling thread, as before: it waits for the lookup.
double mqttStopOnTheCallingThread()
{
    torv::MqttOptions options;
    options.host = kHangingHost;
    options.port = 1;
    options.id = "bench";
    torv::MqttStartError why;
    const int lookups = lookupsSoFar();
    auto publisher = torv::makeMqttPublisher(options, {}, why);
    if (!publisher || !publisher->start(why) || !waitForHangingLookup(lookups))
        return -1;
    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        letLookupsGo(true);
    });
    const auto start = Clock::now();
    publisher.reset();
    const double ms = msSince(start);
    later.join();
    letLookupsGo(false);
    return ms;
}

void line(const char *what, std::vector<double> v, const char *unit = "ms")
{
    std::printf("%-58s %9.2f / %9.2f / %9.2f %s\n", what, torv::bench::at(v, 0), torv::bench::at(v, 0.5),
                torv::bench::at(v, 1), unit);
}

} // namespace

// Every host lookup of the program comes here first (libmosquitto's included).
extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                           struct addrinfo **res)
{
    if (node && std::strcmp(node, kHangingHost) == 0) {
        std::unique_lock lock(lookupMutex);
        ++lookupsEntered;
        lookupChanged.notify_all();
        lookupChanged.wait(lock, [] { return !lookupHeld; });
        return EAI_NONAME;
    }
    using Lookup = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static const auto real = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return real ? real(node, service, hints, res) : EAI_SYSTEM;
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // the stamp's font
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    std::vector<double> slowWorst, slowMedian, fastWorst, fastMedian, ratio, dropped, before;
    for (int r = 0; r < rounds; ++r) {
        // Interleaved, the order swapped every round.
        TickFigures slow, fast;
        if (r % 2 == 0) {
            slow = ticks(2000);
            fast = ticks(0);
        } else {
            fast = ticks(0);
            slow = ticks(2000);
        }
        slowWorst.push_back(slow.worst);
        slowMedian.push_back(slow.median);
        fastWorst.push_back(fast.worst);
        fastMedian.push_back(fast.median);
        dropped.push_back(slow.dropped);
        ratio.push_back(slow.worst / std::max(fast.worst, 0.001));
        before.push_back(picturesOnTheTickThread(2000));
    }

    std::vector<double> hangOptions, hangQuit, fastOptions, fastQuit;
    for (int r = 0; r < rounds; ++r) {
        const bool hangFirst = r % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            const bool hang = (k == 0) == hangFirst;
            const StopFigures f = mqttStops(hang ? kHangingHost : "127.0.0.1");
            (hang ? hangOptions : fastOptions).push_back(f.byOptions);
            (hang ? hangQuit : fastQuit).push_back(f.byQuitting);
        }
    }
    const double blocking = mqttStopOnTheCallingThread();

    std::printf("%d rounds, min / median / max\n", rounds);
    line("tick, fsync 2 s: worst of 8", slowWorst);
    line("tick, fsync 2 s: median of 8", slowMedian);
    line("tick, fsync at once: worst of 8", fastWorst);
    line("tick, fsync at once: median of 8", fastMedian);
    line("ratio worst tick, fsync 2 s / at once", ratio, "");
    line("pictures dropped of 8, fsync 2 s", dropped, "");
    line("one tick's pictures on the tick's thread (before), fsync 2 s", before);
    line("MQTT stop by new options, lookup hangs", hangOptions);
    line("MQTT stop by the end of the events, lookup hangs", hangQuit);
    line("MQTT stop by new options, refused at once", fastOptions);
    line("MQTT stop by the end of the events, refused at once", fastQuit);
    std::printf("%-58s %9.2f ms\n", "MQTT client destroyed on the caller's thread (before)", blocking);
    const bool met = torv::bench::at(slowWorst, 1) < 100 && torv::bench::at(hangOptions, 1) < 100 &&
                     torv::bench::at(hangQuit, 1) < 100;
    std::printf("goal: every tick and every stop under 100 ms: %s\n", met ? "met" : "NOT met");
    letLookupsGo(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    torv::waitForMqttEnds();
    return 0;
}
