#pragma once

// PictureClips on a ClipRecorder: a worker thread makes each offered picture, compresses it to
// JPEG (Qt's JPEG writer) and hands the bytes to the recorder as a JPEG frame, whose clips then
// encode them like an MJPEG camera's. Built into the media module.

#include "clip_recorder.h"
#include "picture_clips.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace torv {

class PictureRecorder final : public PictureClips {
  public:
    // Pictures offered and not yet compressed (about a second of frames): beyond this a new one
    // is left out.
    static constexpr std::size_t MaxWaiting = 32;
    // The JPEG quality of the kept frames (0 to 100).
    static constexpr int JpegQuality = 85;

    PictureRecorder();
    ~PictureRecorder() override;

    // PictureClips
    bool wanted() const override { return m_recorder.wanted(); }
    void picture(std::function<QImage()> make, std::int64_t ns) override;
    void lost() override;

    // ClipControl
    void setSettings(const ClipSettings &settings) override { m_recorder.setSettings(settings); }
    std::optional<std::string> movement(const std::string &newPath, std::int64_t atNs) override
    {
        return m_recorder.movement(newPath, atNs);
    }
    void stop() override { m_recorder.stop(); }
    std::vector<ClipNews> takeNews() override { return m_recorder.takeNews(); }
    // Waits for the pictures offered, then for the clips.
    void drain() override;

    // Pictures left out since the start (the worker did not keep up).
    std::uint64_t leftOut() const;

  private:
    struct Offer {
        std::function<QImage()> make; // empty: the source was lost here
        std::int64_t ns = 0;
    };
    void work();

    ClipRecorder m_recorder;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake, m_idle;
    std::deque<Offer> m_offers;
    bool m_busy = false, m_quit = false;
    std::uint64_t m_leftOut = 0;
    std::thread m_worker;
};

} // namespace torv
