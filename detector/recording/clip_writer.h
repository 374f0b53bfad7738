#pragma once

// One clip file: a fragmented MP4 (a fragment at most every second, the index of each fragment
// before its frames), written under its final name so that it plays up to its last fragment at
// every moment, and finished at its end so that a browser plays it from the start as it loads.
// H.264 frames are copied (h264parse puts the parameter sets before every keyframe); JPEG frames
// are decoded, scaled to fit 1280x720 and encoded. Used by one thread at a time.

#include "clip_control.h"
#include "encoded_frame.h"
#include "fragment_file.h"

#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace torv {

class ClipWriter {
  public:
    // The encoded frames not yet written that a clip may hold before it is called too slow.
    static constexpr std::uint64_t MaxQueuedBytes = 32ull * 1024 * 1024;
    // The longest wait for the file's end to be written.
    static constexpr std::int64_t FinishTimeoutNs = 3'000'000'000;
    // The largest picture of an encoded clip: a larger one is scaled down to fit.
    static constexpr int MaxEncodedWidth = 1280, MaxEncodedHeight = 720;
    // The least time between two frames of a file.
    static constexpr std::int64_t MinFrameGapNs = 1'000'000;

    struct Problem {
        ClipNews::Kind kind = ClipNews::Kind::CannotWrite;
        std::string detail;
    };

    ClipWriter() = default;
    ClipWriter(const ClipWriter &) = delete;
    ClipWriter &operator=(const ClipWriter &) = delete;
    ~ClipWriter();

    // Makes the file (it must not exist) and the pipeline for the format of the first frame.
    // parameterSets (byte-stream SPS and PPS, may be empty) go before the first frame when it
    // holds none. caps: of H.264 frames (none: byte-stream access units).
    bool open(const std::string &path, const EncodedFrame &first, const std::vector<std::uint8_t> &parameterSets,
              GstCaps *caps, Problem &why);
    // Writes a frame at t nanoseconds from the clip's start (never below the previous one).
    bool write(const EncodedFrame &frame, std::int64_t t, Problem &why);
    // Flushes what was written to the disk (once a second while the clip is written).
    bool sync(Problem &why);
    // Ends the file: its last fragment and the whole duration in its header. The file stays
    // playable whatever happens here.
    void finish();
    bool isOpen() const { return m_pipeline != nullptr; }
    const std::string &path() const { return m_path; }

  private:
    bool failed(Problem &why);
    void close();

    std::string m_path;
    int m_fd = -1;
    GstElement *m_pipeline = nullptr;
    GstElement *m_src = nullptr;
    std::unique_ptr<FragmentFile> m_out; // the muxer's bytes to m_fd
    std::vector<std::uint8_t> m_parameterSets;
    bool m_first = true;
    bool m_byteStream = true;
    std::int64_t m_lastDts = -MinFrameGapNs;
};

} // namespace torv
