#pragma once

// The pre-roll: the newest encoded frames of a source, kept from the last keyframe at or before
// (newest - pre-roll), so that a clip can start on a keyframe at least the pre-roll before a
// movement. Bounded in bytes: beyond the bound the oldest group of pictures goes first.

#include "encoded_frame.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace torv {

class PreRollRing {
  public:
    // 64 MiB: 30 s of a 16 Mbit/s camera, plus a 2 s group of pictures.
    static constexpr std::size_t DefaultMaxBytes = 64u * 1024 * 1024;

    struct Entry {
        EncodedFrame frame;
        std::int64_t t = 0; // the recorder's continuous time, nanoseconds
    };

    void setPreRoll(std::int64_t ns) { m_preRoll = ns; }
    void setMaxBytes(std::size_t bytes) { m_maxBytes = bytes; }

    // Adds the newest frame (t never below the previous one) and lets go of what is no longer
    // needed.
    void push(EncodedFrame frame, std::int64_t t);
    // The frames from the last keyframe at or before t (the oldest keyframe kept when none is
    // that old) to the newest; empty when no keyframe is kept.
    std::vector<Entry> since(std::int64_t t) const;
    void clear();

    std::size_t bytes() const { return m_bytes; }
    std::size_t frames() const { return m_entries.size(); }
    // The time of the oldest frame kept (0 when empty).
    std::int64_t oldest() const { return m_entries.empty() ? 0 : m_entries.front().t; }

  private:
    void dropFront();

    std::deque<Entry> m_entries; // starts with a keyframe, or is empty
    std::size_t m_bytes = 0;
    std::size_t m_maxBytes = DefaultMaxBytes;
    std::int64_t m_preRoll = 3'000'000'000;
};

} // namespace torv
