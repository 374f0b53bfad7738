// What recording an H.264 camera costs: the recorder fed a 1920x1080 stream of about 4 Mbit/s
// (x264 from a moving ball with a little noise, a keyframe every second, 30 frames a second,
// made once before the rounds) at the
// camera's own pace, with clips on (the pre-roll ring, a clip always being written: the
// parameter sets, the muxer, each fragment in one write, a flush a second) and off (the frames
// handed over and refused at once, as the source's tap does). CPU: the process's user + system
// time over each round, per second of video; rounds interleaved on/off, and the difference
// within each pair of rounds: min/median/max. The load average is printed beside.
//
//   bench_recording [--rounds N] [--seconds S] [--bitrate KBPS] [--folder DIR]
#include "detector/recording/clip_recorder.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace torv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int Fps = 30;
constexpr std::int64_t Second = 1'000'000'000;

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::vector<EncodedFrame> makeStream(int seconds, int kbps)
{
    // A moving ball over a still pattern with a little sensor noise: a camera's picture is never
    // clean, and the noise brings the stream to its bitrate.
    const std::string raw = " ! video/x-raw,width=1920,height=1080,framerate=30/1 ! m. ";
    const std::string count = std::to_string(seconds * Fps);
    const std::string launch =
        "compositor name=m sink_1::alpha=0.03 ! video/x-raw,width=1920,height=1080 ! x264enc "
        "speed-preset=ultrafast tune=zerolatency bframes=0 key-int-max=30 bitrate=" + std::to_string(kbps) +
        " ! video/x-h264,stream-format=byte-stream,alignment=au ! appsink name=out sync=false "
        "videotestsrc pattern=ball num-buffers=" + count + raw + "videotestsrc pattern=snow num-buffers=" + count + raw;
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(launch.c_str(), &error);
    if (!pipeline || error) {
        std::fprintf(stderr, "no encoder: %s\n", error ? error->message : "?");
        std::exit(1);
    }
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::vector<EncodedFrame> frames;
    while (GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        EncodedFrame f;
        f.buffer = BufferRef::share(gst_sample_get_buffer(sample));
        frames.push_back(std::move(f));
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return frames;
}

struct Feeder {
    const std::vector<EncodedFrame> &frames;
    std::size_t next = 0;
    Clock::time_point start = Clock::now();

    // Feeds `seconds` of frames at their pace; movement once a second when recording.
    void run(ClipRecorder &recorder, double seconds, bool moving)
    {
        const auto from = Clock::now();
        const std::size_t count = std::size_t(seconds * Fps);
        for (std::size_t i = 0; i < count; ++i, ++next) {
            std::this_thread::sleep_until(from + std::chrono::nanoseconds(std::int64_t(i) * Second / Fps));
            EncodedFrame f = frames[next % frames.size()];
            f.pts = std::int64_t(next) * Second / Fps;
            recorder.frame(std::move(f));
            if (moving && i % Fps == 0)
                recorder.movement({}, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          Clock::now().time_since_epoch()).count());
        }
    }
};

void spread(const char *what, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    std::printf("%-28s min %6.3f  median %6.3f  max %6.3f  (%% of one core)\n", what, v.front(), v[v.size() / 2],
                v.back());
}

double loadAverage()
{
    double l[3] = {0, 0, 0};
    return getloadavg(l, 3) > 0 ? l[0] : -1;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 6, kbps = 4000;
    double seconds = 10;
    std::string folder = std::filesystem::temp_directory_path() / ("bench-recording-" + std::to_string(getpid()));
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (a == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (a == "--bitrate")
            kbps = std::atoi(argv[i + 1]);
        else if (a == "--folder")
            folder = argv[i + 1];
    }
    gst_init(&argc, &argv);
    std::filesystem::create_directories(folder);
    const std::vector<EncodedFrame> frames = makeStream(10, kbps);
    std::size_t bytes = 0;
    for (const EncodedFrame &f : frames)
        bytes += f.buffer.size();
    std::printf("stream: 1920x1080, %zu frames, %.0f kbit/s, keyframe every second; load %.2f\n", frames.size(),
                double(bytes) * 8 / (double(frames.size()) / Fps) / 1000, loadAverage());

    ClipRecorder recorder;
    ClipSettings on;
    on.on = true;
    on.preRollS = 3;
    on.postRollS = 5;
    on.maxLengthS = 120;
    ClipSettings off = on;
    off.on = false;
    Feeder feed{frames};
    std::vector<double> withClips, without, added;
    for (int r = 0; r < rounds; ++r) {
        double share[2] = {0, 0};
        // The order turns each round: on first, then off first.
        for (int k = 0; k < 2; ++k) {
            const bool recording = (k == 0) == (r % 2 == 0);
            recorder.setSettings(recording ? on : off);
            if (recording) {
                feed.run(recorder, on.preRollS + 1, false); // the ring filled before movement
                recorder.movement(folder + "/Intrus" + std::to_string(r) + ".mp4",
                                  std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      Clock::now().time_since_epoch()).count());
            }
            const double cpu0 = cpuSeconds();
            feed.run(recorder, seconds, recording);
            if (recording) {
                recorder.stop();
                recorder.drain();
            }
            share[recording ? 0 : 1] = 100 * (cpuSeconds() - cpu0) / seconds;
            for (const ClipNews &n : recorder.takeNews())
                if (n.kind != ClipNews::Kind::Ended)
                    std::printf("clip problem: %d %s %s\n", int(n.kind), n.path.c_str(), n.detail.c_str());
        }
        withClips.push_back(share[0]);
        without.push_back(share[1]);
        added.push_back(share[0] - share[1]);
        std::printf("round %d: clips on %.3f %%, off %.3f %%, added %.3f %% of one core; load %.2f\n", r + 1,
                    share[0], share[1], share[0] - share[1], loadAverage());
        std::fflush(stdout);
    }
    spread("clips on", withClips);
    spread("clips off", without);
    spread("added by recording", added);
    std::printf("load average at the end %.2f\n", loadAverage());
    std::filesystem::remove_all(folder);
    return 0;
}
