#pragma once

// What the event path asks of the clips of a capture: movement now (a clip starts, or the one
// being written goes on), the end of detection, and what happened to the clips since it last
// asked. No media framework here: the recorder behind it lives in the media module.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torv {

struct ClipSettings {
    bool on = false;        // off: no frame is kept, no clip written
    int preRollS = 3;       // seconds kept before the first movement
    int postRollS = 5;      // seconds written after the last movement
    int maxLengthS = 120;   // a longer burst goes on in the next clip
    std::uint64_t reserveBytes = 0; // a clip ends when less is free on its disk; 0: no reserve
    bool operator==(const ClipSettings &) const = default;
};

// One thing that happened to a clip, told on the thread that asks (takeNews).
struct ClipNews {
    enum class Kind {
        Ended,          // the clip is finished: path, seconds
        Lost,           // the camera went away: the clip ended at the loss (path, seconds)
        BelowReserve,   // the reserve was reached: the clip ended (path, seconds) or none started
        CannotWrite,    // the file could not be made or written: detail has the system's words
        NameTaken,      // a file of the clip's name exists already: no clip
        TooSlow,        // the disk took the clip slower than the camera sent it: the clip ended
        Mended,         // a clip left unfinished by a crash was cut back to its last whole fragment
    };
    Kind kind = Kind::Ended;
    std::string path;
    double seconds = 0; // the clip's duration, for the kinds that end one
    std::string detail;
};

class ClipControl {
  public:
    virtual ~ClipControl() = default;

    virtual void setSettings(const ClipSettings &settings) = 0;
    // Movement at a moment of the steady clock (std::chrono::steady_clock, nanoseconds): the
    // clip being written goes on until the post-roll after it; with none, one starts into newPath
    // (a file that must not exist; empty: none starts), from the last keyframe at least the
    // pre-roll before that moment. Answers the clip being written (the new one or the one going
    // on), or nothing (no clip, or no frames yet).
    virtual std::optional<std::string> movement(const std::string &newPath, std::int64_t atNs) = 0;
    // Detection stopped: a clip being written ends now.
    virtual void stop() = 0;
    // What happened since the last call, in order.
    virtual std::vector<ClipNews> takeNews() = 0;
    // Waits until every clip that ended is written whole (at the end of a watch only).
    virtual void drain() = 0;
};

// The clip of a picture Intrus<n>.bmp: Intrus<n>.mp4 beside it.
inline std::string clipPathOf(const std::string &picture)
{
    const std::size_t dot = picture.rfind('.');
    return (dot == std::string::npos ? picture : picture.substr(0, dot)) + ".mp4";
}

// The k-th clip (k >= 2) of one long burst: Intrus<n>-<k>.mp4 beside its first clip.
inline std::string continuedClipPath(const std::string &first, int k)
{
    const std::size_t dot = first.rfind('.');
    return (dot == std::string::npos ? first : first.substr(0, dot)) + "-" + std::to_string(k) + ".mp4";
}

} // namespace torv
