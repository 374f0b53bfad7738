// The recorder fed with encoded frames made here, at a pinned stream clock: where a clip starts
// for a keyframe interval, that its pictures are the camera's bytes, how a long burst is cut,
// a lost signal, the reserve, a name taken, and JPEG frames encoded. Files checked by ffprobe.
#include "detector/recording/clip_recorder.h"
#include "detector/recording/clip_repair.h"
#include "detector/recording/fragment_file.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace torv;

namespace {

constexpr std::int64_t Second = 1'000'000'000;

std::string run(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    std::array<char, 4096> chunk{};
    std::size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), p)) > 0)
        out.append(chunk.data(), n);
    pclose(p);
    return out;
}

struct Probe {
    std::string codec;
    int width = 0, height = 0;
    std::vector<std::pair<double, bool>> frames; // presentation time, keyframe
    std::string decodeErrors;
};

// What ffprobe sees of a clip, and what ffmpeg says when it decodes it whole.
Probe probe(const std::string &file)
{
    Probe p;
    std::istringstream stream(run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
                                  "-of csv=p=0 '" + file + "'"));
    std::string line;
    if (std::getline(stream, line)) {
        std::istringstream fields(line);
        std::string w, h;
        std::getline(fields, p.codec, ',');
        std::getline(fields, w, ',');
        std::getline(fields, h, ',');
        p.width = std::atoi(w.c_str());
        p.height = std::atoi(h.c_str());
    }
    std::istringstream frames(run("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time,key_frame "
                                  "-of csv=p=0 '" + file + "'"));
    while (std::getline(frames, line)) {
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        p.frames.emplace_back(std::atof(line.substr(comma + 1).c_str()), line.substr(0, comma) == "1");
    }
    p.decodeErrors = run("ffmpeg -v error -i '" + file + "' -f null - 2>&1");
    return p;
}

// The coded pictures (slice NAL units, start codes taken off) of a byte-stream.
std::vector<std::string> slices(const std::string &stream)
{
    std::vector<std::string> out;
    std::size_t i = stream.find(std::string("\0\0\1", 3));
    while (i != std::string::npos) {
        const std::size_t begin = i + 3;
        std::size_t next = stream.find(std::string("\0\0\1", 3), begin);
        std::size_t end = next == std::string::npos ? stream.size() : next;
        while (end > begin && stream[end - 1] == 0 && next != std::string::npos)
            --end; // the zero of a four-byte start code
        const int type = begin < stream.size() ? stream[begin] & 0x1f : 0;
        if (type >= 1 && type <= 5)
            out.push_back(stream.substr(begin, end - begin));
        i = next;
    }
    return out;
}

std::string fileSlicesStream(const std::string &file)
{
    return run("ffmpeg -v error -i '" + file + "' -c copy -bsf:v h264_mp4toannexb -f h264 -");
}

std::string bytesOf(const EncodedFrame &f)
{
    GstMapInfo map;
    if (!gst_buffer_map(f.buffer.get(), &map, GST_MAP_READ))
        return {};
    std::string s(reinterpret_cast<const char *>(map.data), map.size);
    gst_buffer_unmap(f.buffer.get(), &map);
    return s;
}

// Frames of a moving test pattern, encoded by GStreamer: H.264 access units (byte-stream) with a
// keyframe every gopS seconds, or JPEG pictures.
std::vector<EncodedFrame> makeFrames(double seconds, int fps, int gopS, bool jpeg = false, int width = 160,
                                     int height = 120)
{
    const int count = int(seconds * fps);
    const std::string launch =
        "videotestsrc pattern=ball num-buffers=" + std::to_string(count) + " ! video/x-raw,width=" +
        std::to_string(width) + ",height=" + std::to_string(height) + ",framerate=" + std::to_string(fps) + "/1 ! " +
        (jpeg ? std::string("jpegenc ! ")
              : "x264enc speed-preset=ultrafast tune=zerolatency bframes=0 key-int-max=" + std::to_string(gopS * fps) +
                    " ! video/x-h264,stream-format=byte-stream,alignment=au ! ") +
        "appsink name=out sync=false";
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(launch.c_str(), &error);
    EXPECT_TRUE(pipeline && !error) << (error ? error->message : "");
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::vector<EncodedFrame> frames;
    while (GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        EncodedFrame f;
        f.format = jpeg ? EncodedFrame::Format::Jpeg : EncodedFrame::Format::H264;
        f.buffer = BufferRef::share(gst_sample_get_buffer(sample));
        f.pts = std::int64_t(frames.size()) * Second / fps;
        f.width = width;
        f.height = height;
        frames.push_back(std::move(f));
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    EXPECT_EQ(int(frames.size()), count);
    return frames;
}

class Recording : public ::testing::Test {
  protected:
    void SetUp() override
    {
        gst_init(nullptr, nullptr);
        dir = fs::temp_directory_path() / ("torv-recording-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        recorder.setClock([this] { return clock.load(); });
    }
    void TearDown() override { fs::remove_all(dir); }

    // Feeds frames [from, to) at their own times; the clock follows the stream.
    void feed(const std::vector<EncodedFrame> &frames, std::size_t from, std::size_t to)
    {
        for (std::size_t i = from; i < to && i < frames.size(); ++i) {
            clock = frames[i].pts;
            recorder.frame(frames[i]);
        }
    }
    std::string path(const std::string &name) const { return (dir / name).string(); }

    fs::path dir;
    std::atomic<std::int64_t> clock{0};
    ClipRecorder recorder;
};

ClipSettings settings(int pre, int post, int max)
{
    ClipSettings s;
    s.on = true;
    s.preRollS = pre;
    s.postRollS = post;
    s.maxLengthS = max;
    return s;
}

} // namespace

// The first frame of a clip: a keyframe between the pre-roll and the pre-roll plus one keyframe
// interval before the movement, for intervals of 1, 4 and 10 s; the clip ends at the post-roll
// after the last movement, and its pictures are the very bytes that came in.
TEST_F(Recording, StartsOnAKeyframeWithinOneIntervalBeforeThePreRoll)
{
    const int fps = 10;
    for (int gop : {1, 4, 10}) {
        SCOPED_TRACE("keyframe every " + std::to_string(gop) + " s");
        const int pre = 3, post = 2;
        const std::vector<EncodedFrame> frames = makeFrames(27, fps, gop);
        recorder.setSettings(settings(pre, post, 120));
        const std::size_t moveAt = 23 * fps + 5; // 23.5 s: not on a keyframe
        feed(frames, 0, moveAt + 1);
        const std::string clip = path("Intrus" + std::to_string(gop) + ".mp4");
        ASSERT_EQ(recorder.movement(clip, clock), clip);
        feed(frames, moveAt + 1, frames.size());
        recorder.drain();

        const std::vector<ClipNews> news = recorder.takeNews();
        ASSERT_EQ(news.size(), 1u);
        EXPECT_EQ(news[0].kind, ClipNews::Kind::Ended);
        const Probe p = probe(clip);
        EXPECT_EQ(p.codec, "h264");
        EXPECT_EQ(p.decodeErrors, "");
        ASSERT_FALSE(p.frames.empty());
        EXPECT_TRUE(p.frames.front().second);
        EXPECT_NEAR(p.frames.front().first, 0.0, 1e-6);
        // Which frame came first: the clip holds frames up to post after the movement.
        const double movement = double(moveAt) / fps;
        const double start = movement + post + 1.0 / fps - double(p.frames.size()) / fps;
        EXPECT_LE(start, movement - pre + 1e-6);
        EXPECT_GE(start, movement - pre - gop - 1e-6);
        EXPECT_NEAR(news[0].seconds, double(p.frames.size()) / fps, 0.01);

        // Byte for byte: the slices of the file are those of the frames it covers.
        const std::size_t first = std::size_t(std::lround(start * fps));
        std::string sent;
        for (std::size_t i = first; i < first + p.frames.size(); ++i)
            sent += bytesOf(frames[i]);
        EXPECT_EQ(slices(fileSlicesStream(clip)), slices(sent));
        recorder.lost(); // the next case's stream starts anew
    }
}

// A burst longer than the maximum length goes on in the next clips, each from a keyframe, every
// frame in exactly one of them; movement within the post-roll keeps the clip going.
TEST_F(Recording, ALongBurstGoesOnInTheNextClipWithoutALostOrDoubledFrame)
{
    const int fps = 10;
    const std::vector<EncodedFrame> frames = makeFrames(16, fps, 1);
    recorder.setSettings(settings(1, 1, 4));
    feed(frames, 0, 20);
    const std::string first = path("Intrus7.mp4");
    ASSERT_EQ(recorder.movement(first, clock), first);
    for (std::size_t i = 20; i < 120; i += 5) { // movement every half second until 12 s
        feed(frames, i, i + 5);
        recorder.movement(path("unused.mp4"), clock);
    }
    feed(frames, 120, frames.size());
    recorder.drain();

    const std::vector<ClipNews> news = recorder.takeNews();
    // From the keyframe at 0 s (the last one a second before the movement at 1.9 s) to the
    // post-roll after the last movement (11.9 s + 1 s): 0-4, 4-8, 8-12 and 12-12.9 s.
    ASSERT_EQ(news.size(), 4u);
    const std::vector<std::string> names{first, path("Intrus7-2.mp4"), path("Intrus7-3.mp4"), path("Intrus7-4.mp4")};
    std::vector<std::string> clipSlices;
    for (std::size_t k = 0; k < names.size(); ++k) {
        EXPECT_EQ(news[k].path, names[k]);
        const Probe p = probe(names[k]);
        EXPECT_EQ(p.decodeErrors, "");
        ASSERT_FALSE(p.frames.empty());
        EXPECT_TRUE(p.frames.front().second) << names[k];
        EXPECT_NEAR(p.frames.front().first, 0.0, 1e-6);
        const std::vector<std::string> s = slices(fileSlicesStream(names[k]));
        clipSlices.insert(clipSlices.end(), s.begin(), s.end());
    }
    EXPECT_FALSE(fs::exists(path("unused.mp4")));
    // 0 lost, 0 doubled.
    std::string sent;
    for (std::size_t i = 0; i <= 129; ++i)
        sent += bytesOf(frames[i]);
    EXPECT_EQ(clipSlices, slices(sent));
}

// A lost signal ends the clip at the loss, playable; frames after the return start no clip
// without new movement, and the new clip's time starts at zero and runs forward.
TEST_F(Recording, ALostSignalEndsTheClipAndTheReturnWaitsForMovement)
{
    const int fps = 10;
    const std::vector<EncodedFrame> frames = makeFrames(12, fps, 1);
    recorder.setSettings(settings(1, 5, 120));
    feed(frames, 0, 30);
    ASSERT_TRUE(recorder.movement(path("Intrus0.mp4"), clock));
    feed(frames, 30, 50);
    recorder.lost();
    feed(frames, 0, 60); // the stream starts again at its beginning
    recorder.drain();
    std::vector<ClipNews> news = recorder.takeNews();
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0].kind, ClipNews::Kind::Lost);
    EXPECT_NEAR(news[0].seconds, 4.0, 0.01); // from the keyframe at 1 s to the loss at 5 s
    const Probe p = probe(path("Intrus0.mp4"));
    EXPECT_EQ(p.decodeErrors, "");
    EXPECT_EQ(p.frames.size(), 40u);
    EXPECT_EQ(fs::directory_iterator(dir)->path().filename(), "Intrus0.mp4");

    ASSERT_TRUE(recorder.movement(path("Intrus1.mp4"), clock));
    feed(frames, 60, frames.size());
    recorder.stop();
    recorder.drain();
    news = recorder.takeNews();
    ASSERT_EQ(news.size(), 1u);
    const Probe after = probe(path("Intrus1.mp4"));
    EXPECT_EQ(after.decodeErrors, "");
    ASSERT_FALSE(after.frames.empty());
    for (std::size_t i = 1; i < after.frames.size(); ++i)
        EXPECT_GT(after.frames[i].first, after.frames[i - 1].first);
}

// Problems end or skip the clip and say why: the reserve reached while it is written (the file
// stays playable), a name already taken (the file is left as it was), a folder that is gone.
TEST_F(Recording, TheReserveANameTakenAndAMissingFolderAreSaid)
{
    const int fps = 10;
    const std::vector<EncodedFrame> frames = makeFrames(10, fps, 1);
    ClipSettings s = settings(1, 30, 120);
    s.reserveBytes = 1000;
    recorder.setSettings(s);
    std::atomic<bool> full{false};
    recorder.setFreeSpace([&](const std::string &) { return std::optional<std::uint64_t>(full ? 10 : 1'000'000); });
    feed(frames, 0, 20);
    ASSERT_TRUE(recorder.movement(path("Intrus0.mp4"), clock));
    feed(frames, 20, 50);
    recorder.drain();
    full = true;
    feed(frames, 50, frames.size());
    recorder.drain();
    std::vector<ClipNews> news = recorder.takeNews();
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0].kind, ClipNews::Kind::BelowReserve);
    EXPECT_GE(news[0].seconds, 4.0);
    EXPECT_LE(news[0].seconds, 6.0);
    const Probe p = probe(path("Intrus0.mp4"));
    EXPECT_EQ(p.decodeErrors, "");
    EXPECT_NEAR(double(p.frames.size()) / fps, news[0].seconds, 0.01);
    recorder.stop();
    recorder.drain();
    EXPECT_TRUE(recorder.takeNews().empty());

    full = false;
    recorder.lost();
    {
        std::ofstream(path("Intrus1.mp4")) << "another file";
    }
    feed(frames, 0, 20);
    ASSERT_TRUE(recorder.movement(path("Intrus1.mp4"), clock));
    feed(frames, 20, 30);
    recorder.stop();
    recorder.drain();
    news = recorder.takeNews();
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0].kind, ClipNews::Kind::NameTaken);
    EXPECT_EQ(fs::file_size(path("Intrus1.mp4")), 12u);

    recorder.lost();
    feed(frames, 0, 20);
    ASSERT_TRUE(recorder.movement(path("gone/Intrus2.mp4"), clock));
    recorder.stop();
    recorder.drain();
    news = recorder.takeNews();
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0].kind, ClipNews::Kind::CannotWrite);
    EXPECT_FALSE(news[0].detail.empty());
}

// JPEG frames are encoded to H.264, a picture larger than 1280x720 scaled to fit it.
TEST_F(Recording, JpegFramesAreEncodedAndScaledToFit)
{
    const int fps = 5;
    const std::vector<EncodedFrame> frames = makeFrames(4, fps, 1, true, 1600, 1200);
    recorder.setSettings(settings(1, 1, 120));
    feed(frames, 0, 10);
    ASSERT_TRUE(recorder.movement(path("Intrus0.mp4"), clock));
    feed(frames, 10, frames.size());
    recorder.drain();
    const std::vector<ClipNews> news = recorder.takeNews();
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0].kind, ClipNews::Kind::Ended);
    const Probe p = probe(path("Intrus0.mp4"));
    EXPECT_EQ(p.codec, "h264");
    EXPECT_EQ(p.width, 960);
    EXPECT_EQ(p.height, 720);
    EXPECT_EQ(p.decodeErrors, "");
    EXPECT_EQ(p.frames.size(), 11u); // 1 s of pre-roll, the movement at 2 s, 1 s after it
    EXPECT_TRUE(p.frames.front().second);
}

// The ring holds the last keyframe at or before the pre-roll and no more, within its byte bound.
TEST(PreRollRing, KeepsFromTheLastKeyframeBeforeThePreRollWithinItsBound)
{
    gst_init(nullptr, nullptr);
    auto frame = [](bool key, std::size_t bytes) {
        EncodedFrame f;
        f.keyframe = key;
        f.buffer = BufferRef::adopt(gst_buffer_new_allocate(nullptr, bytes, nullptr));
        return f;
    };
    PreRollRing ring;
    ring.setPreRoll(3 * Second);
    ring.push(frame(false, 10), 0); // no keyframe yet: not kept
    EXPECT_EQ(ring.frames(), 0u);
    for (int i = 1; i <= 100; ++i) // 10 frames a second, a keyframe every 2 s
        ring.push(frame(i % 20 == 0, 100), std::int64_t(i) * Second / 10);
    // Newest 10 s: the last keyframe at or before 7 s is the one at 6 s.
    EXPECT_EQ(ring.oldest(), 6 * Second);
    EXPECT_EQ(ring.bytes(), 41u * 100);
    EXPECT_EQ(ring.since(9 * Second).front().t, 8 * Second);
    EXPECT_EQ(ring.since(0).front().t, 6 * Second);

    ring.setMaxBytes(2500);
    ring.push(frame(false, 100), 101 * Second / 10);
    EXPECT_EQ(ring.oldest(), 8 * Second); // the group at 6 s went whole
    EXPECT_LE(ring.bytes(), 2500u);
}

namespace {

// An MP4 box of a type with size bytes in all (a 64-bit size when large is set).
std::string box(const char *type, std::size_t size, bool large = false)
{
    std::string b(size, '\x55');
    const std::uint64_t field = large ? 1 : size;
    for (int i = 0; i < 4; ++i)
        b[std::size_t(i)] = char(field >> (24 - 8 * i));
    b.replace(4, 4, type);
    if (large)
        for (int i = 0; i < 8; ++i)
            b[std::size_t(8 + i)] = char(std::uint64_t(size) >> (56 - 8 * i));
    return b;
}

std::uint64_t sizeOf(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? std::uint64_t(st.st_size) : ~0ull;
}

} // namespace

// The muxer's bytes, handed in pieces of any size, reach the file only as whole boxes, a
// fragment's header (moof) only with its pictures (mdat); a move back rewrites in place.
TEST_F(Recording, AFragmentReachesTheFileInOneWrite)
{
    const std::string head = box("ftyp", 24) + box("moov", 300);
    const std::string fragment1 = box("moof", 90) + box("mdat", 5000);
    const std::string fragment2 = box("moof", 90) + box("mdat", 70000, true);
    const std::string stream = head + fragment1 + fragment2 + box("mfra", 40);
    const std::vector<std::uint64_t> boundaries = {0, 24, 24 + 300, head.size() + fragment1.size(),
                                                   head.size() + fragment1.size() + fragment2.size(), stream.size()};
    for (std::size_t piece : {1u, 7u, 8u, 4096u}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const std::string file = path("out" + std::to_string(piece) + ".mp4");
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        FragmentFile out(fd);
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            out.add(reinterpret_cast<const std::uint8_t *>(stream.data()) + at, std::min(piece, stream.size() - at));
            const std::uint64_t size = sizeOf(fd);
            ASSERT_NE(std::find(boundaries.begin(), boundaries.end(), size), boundaries.end()) << size;
            // A fragment's header is never on the disk without its pictures.
            ASSERT_NE(size, head.size() + 90);
        }
        EXPECT_EQ(sizeOf(fd), stream.size());
        out.seek(24 + 8); // the header's duration, written at the end
        out.add(reinterpret_cast<const std::uint8_t *>("DURATION"), 8);
        out.flush();
        EXPECT_EQ(out.error(), 0);
        ::close(fd);
        std::ifstream in(file, std::ios::binary);
        std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string expected = stream;
        expected.replace(32, 8, "DURATION");
        EXPECT_EQ(back, expected);
    }
}

// A clip cut anywhere (a crash, a power cut) is mended to its last whole fragment; one with no
// fragment is removed; a finished clip, a file that is not an MP4 of ours and a clip being
// written are left as they are.
TEST_F(Recording, AnUnfinishedClipIsCutBackToItsLastWholeFragment)
{
    const std::string head = box("ftyp", 24) + box("moov", 300);
    const std::string fragment = box("moof", 90) + box("mdat", 5000);
    const std::string two = head + fragment + fragment;
    struct Case {
        const char *name;
        std::string bytes;
        ClipRepair expected;
        std::uint64_t sizeAfter; // 0: removed
    } cases[] = {
        {"finished", two + box("mfra", 8) + std::string("\0\0\0\x10mfro\0\0\0\0\0\0\0\x18", 16), ClipRepair::Whole,
         two.size() + 24},
        {"ends after a fragment", two, ClipRepair::Whole, two.size()},
        {"cut in the pictures", two.substr(0, two.size() - 1), ClipRepair::Trimmed, head.size() + fragment.size()},
        {"cut in a fragment's header", head + fragment + fragment.substr(0, 40), ClipRepair::Trimmed,
         head.size() + fragment.size()},
        {"a header without pictures", head + fragment + box("moof", 90), ClipRepair::Trimmed,
         head.size() + fragment.size()},
        {"cut in a box's size", head + fragment + fragment.substr(0, 5), ClipRepair::Trimmed,
         head.size() + fragment.size()},
        {"no fragment", head, ClipRepair::Removed, 0},
        {"cut in the movie header", head.substr(0, 100), ClipRepair::Removed, 0},
        {"empty", "", ClipRepair::Removed, 0},
        {"not ours", "not an mp4 at all, but long enough to read", ClipRepair::Whole, 42},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("Intrus7.mp4");
        std::ofstream(file, std::ios::binary) << c.bytes;
        EXPECT_EQ(repairClip(file), c.expected);
        EXPECT_EQ(fs::exists(file), c.sizeAfter != 0);
        if (c.sizeAfter != 0) {
            EXPECT_EQ(fs::file_size(file), c.sizeAfter);
        }
        fs::remove(file);
    }

    // Under the pictures' folder: the clips of its dated folders only, and not the one being
    // written (it holds its lock).
    const fs::path day = dir / "12-14-2026";
    fs::create_directories(day);
    auto in = [&](const char *name) { return (day / name).string(); };
    std::ofstream(in("Intrus1.mp4"), std::ios::binary) << two.substr(0, two.size() - 10);
    std::ofstream(in("Intrus2-2.mp4"), std::ios::binary) << head;
    std::ofstream(in("Intrus3.mp4"), std::ios::binary) << two.substr(0, two.size() - 10);
    std::ofstream(in("notes.mp4"), std::ios::binary) << head;
    const int busy = ::open(in("Intrus3.mp4").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(busy, LOCK_EX | LOCK_NB), 0);
    std::vector<std::string> mended = repairClipsUnder(dir.string());
    ::close(busy);
    std::sort(mended.begin(), mended.end());
    EXPECT_EQ(mended, (std::vector<std::string>{in("Intrus1.mp4"), in("Intrus2-2.mp4")}));
    EXPECT_EQ(fs::file_size(in("Intrus1.mp4")), head.size() + fragment.size());
    EXPECT_FALSE(fs::exists(in("Intrus2-2.mp4")));
    EXPECT_EQ(fs::file_size(in("Intrus3.mp4")), two.size() - 10);
    EXPECT_TRUE(fs::exists(in("notes.mp4")));
    // Once its writer is gone (its lock with it), the clip left unfinished is mended too.
    EXPECT_EQ(repairClipsIn(day.string()), std::vector<std::string>{in("Intrus3.mp4")});
    EXPECT_TRUE(repairClipsIn(day.string()).empty());
}
