/*
 * Implements the recorder: frame() gives each encoded frame a continuous time and keeps it in the
 * pre-roll ring, movement() starts a clip from the ring or waits for a keyframe, and frame() then
 * feeds the clip, splits it at a keyframe past the maximum length and ends it after the post-roll.
 * Each file step becomes a Job, queued under m_mutex and run by a worker thread that owns the
 * ClipWriter and reports what happened as ClipNews for takeNews. The destructor queues the end of
 * an open clip, lets the worker empty the queue and joins it.
 */
#include "clip_recorder.h"

#include "clip_repair.h"
#include "clip_writer.h"

#include <algorithm>
#include <chrono>
#include <sys/statvfs.h>

namespace torv {

namespace {

std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Uses the folder of the path (up to its last slash, or the current folder without one). For
// example, "/clips/Intrus3.mp4" is looked up as "/clips/". f_bavail counts the blocks left to
// unprivileged users, and f_frsize turns them into bytes.
std::optional<std::uint64_t> freeBytes(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct statvfs s {};
    if (::statvfs(folder.c_str(), &s) != 0)
        return std::nullopt;
    return std::uint64_t(s.f_bavail) * s.f_frsize;
}

constexpr std::int64_t Second = 1'000'000'000;

} // namespace

ClipRecorder::ClipRecorder() : m_freeSpace(freeBytes), m_clock(steadyNs) {}

// The Finish is queued before m_quit is set, and the worker returns only on an empty queue, so the
// open clip is finished before the join.
ClipRecorder::~ClipRecorder()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_recording)
            endClip(ClipNews::Kind::Ended);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
    if (m_caps)
        gst_caps_unref(m_caps);
}

// Only H.264 caps are kept. A stream-format starting with "avc" makes frame() take keyframes from
// the buffer flags; any other format makes it parse the byte-stream.
void ClipRecorder::streamCaps(GstCaps *caps)
{
    const GstStructure *st = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    if (!st || !gst_structure_has_name(st, "video/x-h264"))
        return;
    const gchar *format = gst_structure_get_string(st, "stream-format");
    std::lock_guard lock(m_mutex);
    gst_caps_replace(&m_caps, caps);
    m_avc = format && g_str_has_prefix(format, "avc");
}

void ClipRecorder::setFreeSpace(FreeSpace f)
{
    std::lock_guard lock(m_mutex);
    m_freeSpace = std::move(f);
}

void ClipRecorder::setClock(Clock c)
{
    std::lock_guard lock(m_mutex);
    m_clock = std::move(c);
}

void ClipRecorder::setParameterSets(std::vector<std::uint8_t> sets)
{
    std::lock_guard lock(m_mutex);
    m_parameterSets = std::move(sets);
}

void ClipRecorder::setSettings(const ClipSettings &settings)
{
    std::lock_guard lock(m_mutex);
    m_settings = settings;
    m_ring.setPreRoll(std::int64_t(settings.preRollS) * Second);
    // Turning clips off ends the clip being written and empties the ring, so turning them on again
    // starts with no stale pre-roll.
    if (!settings.on) {
        if (m_recording)
            endClip(ClipNews::Kind::Ended);
        m_ring.clear();
    }
    m_wanted.store(settings.on, std::memory_order_relaxed);
}

// Example: pts 0, 40 and 80 ms give t equal to pts. If a looping file then restarts at pts 0, the
// negative delta sets the offset to 80+40−0, so t becomes 120 ms, one frame after the last. A zero
// delta keeps the earlier frame length.
std::int64_t ClipRecorder::continuousTime(std::int64_t pts)
{
    if (!m_haveLast) {
        // After a loss the time goes on from where it was: it never runs backwards.
        m_offset = (m_lastT > 0 ? m_lastT + m_lastDelta : 0) - pts;
        m_haveLast = true;
    } else {
        const std::int64_t delta = pts - m_lastPts;
        if (delta < 0 || delta > MaxFrameGapNs)
            m_offset = m_lastT + m_lastDelta - pts; // the stream started again (a file's loop)
        else if (delta > 0)
            m_lastDelta = delta;
    }
    m_lastPts = pts;
    m_lastT = pts + m_offset;
    return m_lastT;
}

void ClipRecorder::frame(EncodedFrame frame)
{
    // m_wanted is read without the lock, and the buffer is parsed outside it, so a source thread
    // holds m_mutex only briefly.
    if (!m_wanted.load(std::memory_order_relaxed) || !frame.buffer)
        return;
    std::vector<std::uint8_t> sets;
    bool avc;
    {
        std::lock_guard lock(m_mutex);
        avc = m_avc;
    }
    if (frame.format == EncodedFrame::Format::H264 && avc) {
        frame.keyframe = !GST_BUFFER_FLAG_IS_SET(frame.buffer.get(), GST_BUFFER_FLAG_DELTA_UNIT);
    } else if (frame.format == EncodedFrame::Format::H264) {
        GstMapInfo map;
        if (!gst_buffer_map(frame.buffer.get(), &map, GST_MAP_READ))
            return;
        const AccessUnitInfo info = inspectAccessUnit(map.data, map.size);
        frame.keyframe = info.idr;
        // Stored parameter sets are replaced only when the unit carries both an SPS and a PPS.
        if (info.sps && info.pps)
            sets = parameterSetsOf(map.data, map.size);
        gst_buffer_unmap(frame.buffer.get(), &map);
    } else {
        frame.keyframe = true;
    }

    std::lock_guard lock(m_mutex);
    if (!sets.empty())
        m_parameterSets = std::move(sets);
    const std::int64_t t = continuousTime(frame.pts);
    m_lastArrival = m_clock();
    m_ring.push(frame, t);
    if (!m_recording)
        return;
    if (m_waitingKeyframe) {
        // If no keyframe arrives within the post-roll after the movement, the pending clip is
        // dropped without any news.
        if (t > m_lastMovement + std::int64_t(m_settings.postRollS) * Second) {
            m_recording = false; // no keyframe came within the clip: no clip
            m_waitingKeyframe = false;
        } else if (frame.keyframe) {
            m_waitingKeyframe = false;
            startClip(m_path, {PreRollRing::Entry{std::move(frame), t}});
        }
        return;
    }
    if (t > m_lastMovement + std::int64_t(m_settings.postRollS) * Second) {
        endClip(ClipNews::Kind::Ended);
        return;
    }
    // The length is checked only at keyframes, so a clip can run past the maximum until the next
    // one. m_lastMovement is kept, so the post-roll goes on across the split.
    if (frame.keyframe && t - m_clipStart >= std::int64_t(m_settings.maxLengthS) * Second) {
        // The next clip starts at this keyframe: every frame in exactly one clip.
        endClip(ClipNews::Kind::Ended);
        m_recording = true;
        startClip(continuedClipPath(m_firstPath, ++m_part), {PreRollRing::Entry{std::move(frame), t}});
        return;
    }
    // Frame times are relative to the clip's first frame, so each clip starts at zero.
    enqueue(Job{Job::Kind::Frame, {}, std::move(frame), t - m_clipStart, {}});
}

void ClipRecorder::lost()
{
    std::lock_guard lock(m_mutex);
    if (m_recording && !m_waitingKeyframe)
        endClip(ClipNews::Kind::Lost);
    m_recording = m_waitingKeyframe = false;
    // Frames from before the loss are not used in a later clip. Clearing m_haveLast makes the next
    // frame's time continue from the last one.
    m_ring.clear();
    m_haveLast = false;
}

std::optional<std::string> ClipRecorder::movement(const std::string &newPath, std::int64_t atNs)
{
    std::lock_guard lock(m_mutex);
    if (!m_settings.on || !m_haveLast)
        return std::nullopt;
    // The moment on the stream's clock: the newest frame's time, and the time from its arrival
    // to the moment (before it, when the moment is told late), within a bound.
    const std::int64_t now = m_lastT + std::clamp<std::int64_t>(atNs - m_lastArrival, -MaxFrameGapNs, Second);
    if (m_recording) {
        // std::max keeps a movement reported late from shortening the post-roll.
        m_lastMovement = std::max(m_lastMovement, now);
        return m_path;
    }
    if (newPath.empty())
        return std::nullopt;
    m_recording = true;
    m_lastMovement = now;
    m_firstPath = newPath;
    m_part = 1;
    std::vector<PreRollRing::Entry> frames = m_ring.since(now - std::int64_t(m_settings.preRollS) * Second);
    // With nothing in the ring for that span, no clip can start now.
    if (frames.empty()) {
        m_waitingKeyframe = true; // the clip starts at the next keyframe
        m_path = newPath;
    } else {
        startClip(newPath, std::move(frames));
    }
    return newPath;
}

void ClipRecorder::stop()
{
    std::lock_guard lock(m_mutex);
    if (m_recording && !m_waitingKeyframe)
        endClip(ClipNews::Kind::Ended);
    // A clip still waiting for its keyframe is dropped with no news.
    m_recording = m_waitingKeyframe = false;
}

std::vector<ClipNews> ClipRecorder::takeNews()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_news, {});
}

void ClipRecorder::drain()
{
    std::unique_lock lock(m_mutex);
    // Needed because frames may sit in a batch whose wakeup has not come yet. m_busy keeps this
    // from returning while a popped job is still running.
    m_wake.notify_one(); // the frames of a batch not yet handed over
    m_idle.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
}

// frames must not be empty. Its first entry rides on the Open job, and all times are taken
// relative to it.
void ClipRecorder::startClip(const std::string &path, std::vector<PreRollRing::Entry> frames)
{
    m_path = path;
    m_clipStart = frames.front().t;
    bool first = true;
    for (PreRollRing::Entry &e : frames) {
        enqueue(Job{first ? Job::Kind::Open : Job::Kind::Frame, first ? path : std::string(), std::move(e.frame),
                    e.t - m_clipStart, {}});
        first = false;
    }
}

void ClipRecorder::endClip(ClipNews::Kind why)
{
    m_recording = false;
    enqueue(Job{Job::Kind::Finish, {}, {}, 0, why});
}

void ClipRecorder::enqueue(Job job)
{
    // Finish is exempt from the limit, so the call to endClip here always queues its Finish. The
    // m_recording check means only one TooSlow is reported, while frames keep being dropped until
    // the queue shrinks.
    if (job.kind != Job::Kind::Finish && m_pendingBytes > MaxPendingBytes) {
        // The disk does not keep up: the clip ends here rather than holding the camera's frames
        // without bound.
        if (m_recording)
            endClip(ClipNews::Kind::TooSlow);
        return;
    }
    m_pendingBytes += job.frame.buffer.size();
    // Frames are handed to the worker in batches (a wakeup of it and of the pipeline's threads
    // per batch, not per frame); the start and the end of a clip at once.
    const std::int64_t now = m_clock();
    if (m_jobs.empty())
        m_batchSince = now;
    // Open and Finish wake the worker at once. Frames wake it only once the oldest waiting job is
    // 200 ms old, which at 25 fps is about five frames per wakeup.
    const bool wake = job.kind != Job::Kind::Frame || now - m_batchSince >= BatchNs;
    m_jobs.push_back(std::move(job));
    // The worker is started with the first job and runs until the destructor.
    if (!m_worker.joinable())
        m_worker = std::thread([this] { work(); });
    if (wake)
        m_wake.notify_one();
}

void ClipRecorder::tell(ClipNews news)
{
    std::lock_guard lock(m_mutex);
    m_news.push_back(std::move(news));
}

void ClipRecorder::work()
{
    ClipWriter writer;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || !m_jobs.empty(); });
        if (m_jobs.empty()) {
            if (m_quit)
                return;
            continue;
        }
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        // The lock is released while the disk work runs, so the source's threads and the event
        // path never wait for it.
        lock.unlock();
        runJob(job, writer);
        lock.lock();
        m_pendingBytes -= job.frame.buffer.size();
        m_busy = false;
        if (m_jobs.empty())
            m_idle.notify_all();
    }
}

void ClipRecorder::runJob(Job &job, ClipWriter &writer)
{
    // These members are used only by the worker, so they are used here without the lock. The
    // settings, callbacks and caps are copied under the lock first.
    std::int64_t &lastT = m_writtenT, &lastDelta = m_writtenDelta, &lastSync = m_lastSync;
    std::uint64_t reserve;
    FreeSpace freeSpace;
    Clock clock;
    std::vector<std::uint8_t> sets;
    GstCaps *caps = nullptr;
    {
        std::lock_guard lock(m_mutex);
        reserve = m_settings.reserveBytes;
        freeSpace = m_freeSpace;
        clock = m_clock;
        if (job.kind == Job::Kind::Open) {
            sets = m_parameterSets;
            if (m_caps)
                caps = gst_caps_ref(m_caps);
        }
    }
    struct CapsRef {
        GstCaps *c;
        ~CapsRef()
        {
            if (c)
                gst_caps_unref(c);
        }
    } capsRef{caps};
    // The time of the last frame plus its length. For example, t=4.96 s with a 40 ms frame gives
    // 5.0 s.
    auto seconds = [&] { return double(lastT + lastDelta) / Second; };
    auto belowReserve = [&](const std::string &path) {
        if (reserve == 0)
            return false;
        const std::optional<std::uint64_t> free = freeSpace(path);
        return free && *free < reserve;
    };
    ClipWriter::Problem why;
    switch (job.kind) {
    case Job::Kind::Open:
        writer.finish();
        lastT = lastDelta = 0;
        lastSync = clock();
        // The reserve is checked before the file is made, so no file is created on a disk that is
        // too full.
        if (belowReserve(job.path)) {
            tell({ClipNews::Kind::BelowReserve, job.path, 0, {}});
            return;
        }
        // Later Frame jobs of a clip that did not open are skipped by the isOpen check.
        if (!writer.open(job.path, job.frame, sets, caps, why) || !writer.write(job.frame, 0, why)) {
            tell({why.kind, job.path, 0, why.detail});
            return;
        }
        // The clips of this folder that a crash left unfinished (the new one is locked).
        for (std::string &mended : repairClipsIn(job.path.substr(0, job.path.rfind('/') + 1)))
            tell({ClipNews::Kind::Mended, std::move(mended), 0, {}});
        return;
    case Job::Kind::Frame:
        if (!writer.isOpen())
            return;
        if (!writer.write(job.frame, job.t, why)) {
            tell({why.kind, writer.path(), seconds(), why.detail});
            return;
        }
        if (job.t > lastT) {
            lastDelta = job.t - lastT;
            lastT = job.t;
        }
        // Once a second: what was written goes to the disk, and the reserve is looked at.
        if (clock() - lastSync >= Second) {
            lastSync = clock();
            // A clip finished here for the reserve or after a failed sync ignores its later Frame
            // jobs, and its eventual Finish finds the writer closed and tells nothing, so each
            // clip gives one piece of news.
            if (belowReserve(writer.path())) {
                const std::string path = writer.path();
                writer.finish();
                tell({ClipNews::Kind::BelowReserve, path, seconds(), {}});
            } else if (!writer.sync(why)) {
                tell({why.kind, writer.path(), seconds(), why.detail});
                writer.finish();
            }
        }
        return;
    case Job::Kind::Finish:
        if (!writer.isOpen())
            return;
        const std::string path = writer.path();
        writer.finish();
        // job.end says why the clip ended: Ended, Lost or TooSlow, as queued by endClip.
        tell({job.end, path, seconds(), {}});
        return;
    }
}

} // namespace torv
