#pragma once

// The clips of one source: its encoded frames come in from the source's threads (FrameTap) into
// the pre-roll ring; movement from the event path (ClipControl) starts a clip from the ring and
// keeps it going until the post-roll after the last movement. A burst longer than the maximum
// length goes on in the next clip from a keyframe, every frame in exactly one of them. A lost
// signal ends the clip. The files are made and written by a worker thread of the recorder:
// neither the source's threads nor the event path wait for a disk.
//
// Time: the stream's own timestamps, made continuous (a stream that starts again or jumps goes on
// one frame after the last), from zero in each clip.

#include "clip_control.h"
#include "encoded_frame.h"
#include "preroll_ring.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace torv {

class ClipWriter;

class ClipRecorder final : public FrameTap, public ClipControl {
  public:
    // Free bytes for an unprivileged user on the disk of a path; nullopt when unknown.
    using FreeSpace = std::function<std::optional<std::uint64_t>(const std::string &path)>;
    // The steady clock in nanoseconds (tests pin it).
    using Clock = std::function<std::int64_t()>;

    // A jump of the stream's time larger than this is a new start, not a long frame.
    static constexpr std::int64_t MaxFrameGapNs = 10'000'000'000;
    // Frames handed to the writer and not yet written: beyond this the clip ends (too slow).
    static constexpr std::uint64_t MaxPendingBytes = 32ull * 1024 * 1024;
    // The frames of a clip go to the worker at most this late (in batches, fewer wakeups).
    static constexpr std::int64_t BatchNs = 200'000'000;

    ClipRecorder();
    ~ClipRecorder() override;

    void setFreeSpace(FreeSpace f);
    void setClock(Clock c);
    // The stream's parameter sets (byte-stream SPS and PPS) when it sends them out of band;
    // those sent in the stream replace them.
    void setParameterSets(std::vector<std::uint8_t> sets);
    // Whether frames are wanted (clips on): a source may skip making them otherwise.
    bool wanted() const { return m_wanted.load(std::memory_order_relaxed); }

    // FrameTap
    void frame(EncodedFrame frame) override;
    void streamCaps(GstCaps *caps) override;
    void lost() override;

    // ClipControl
    void setSettings(const ClipSettings &settings) override;
    std::optional<std::string> movement(const std::string &newPath, std::int64_t atNs) override;
    void stop() override;
    std::vector<ClipNews> takeNews() override;

    void drain() override;

  private:
    struct Job {
        enum class Kind { Open, Frame, Finish } kind = Kind::Frame;
        std::string path;
        EncodedFrame frame;
        std::int64_t t = 0;                    // from the clip's start
        ClipNews::Kind end = ClipNews::Kind::Ended; // Finish: how it ended
    };

    std::int64_t continuousTime(std::int64_t pts);
    void startClip(const std::string &path, std::vector<PreRollRing::Entry> frames);
    void endClip(ClipNews::Kind why);
    void enqueue(Job job);
    void work();
    void runJob(Job &job, ClipWriter &writer);
    void tell(ClipNews news);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake, m_idle;
    ClipSettings m_settings;
    std::atomic<bool> m_wanted{false};
    FreeSpace m_freeSpace;
    Clock m_clock;
    PreRollRing m_ring;
    std::vector<std::uint8_t> m_parameterSets;
    GstCaps *m_caps = nullptr; // of the H.264 frames (a reference), none: byte-stream
    bool m_avc = false;        // length-prefixed H.264: keyframes from the buffers' flags

    // The continuous time of the stream.
    bool m_haveLast = false;
    std::int64_t m_lastPts = 0, m_lastT = 0, m_lastDelta = 40'000'000, m_offset = 0;
    std::int64_t m_lastArrival = 0; // Clock time of the newest frame

    // The clip being written.
    bool m_recording = false;
    bool m_waitingKeyframe = false;
    std::string m_firstPath, m_path;
    int m_part = 1;
    std::int64_t m_clipStart = 0, m_lastMovement = 0;

    // The worker.
    std::deque<Job> m_jobs;
    std::uint64_t m_pendingBytes = 0;
    bool m_busy = false, m_quit = false;
    std::int64_t m_batchSince = 0; // Clock time of the oldest job waiting
    std::thread m_worker;
    std::vector<ClipNews> m_news;
    // The worker's own: the clip it writes, its last frame's time and length, its last flush.
    std::int64_t m_writtenT = 0, m_writtenDelta = 0, m_lastSync = 0;
};

// The byte-stream parameter sets (SPS, PPS, with their start codes) at the head of an access
// unit, before its first picture; empty when it has none.
std::vector<std::uint8_t> parameterSetsOf(const std::uint8_t *data, std::size_t size);

} // namespace torv
