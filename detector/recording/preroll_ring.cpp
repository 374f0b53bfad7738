#include "preroll_ring.h"

namespace torv {

void PreRollRing::dropFront()
{
    m_bytes -= m_entries.front().frame.buffer.size();
    m_entries.pop_front();
}

void PreRollRing::push(EncodedFrame frame, std::int64_t t)
{
    // A ring that holds no keyframe cannot start a clip: frames before the first are no use.
    if (m_entries.empty() && !frame.keyframe)
        return;
    m_bytes += frame.buffer.size();
    m_entries.push_back(Entry{std::move(frame), t});

    // Keep from the last keyframe at or before (newest - pre-roll).
    const std::int64_t limit = t - m_preRoll;
    std::size_t keep = 0;
    for (std::size_t i = 1; i < m_entries.size() && m_entries[i].t <= limit; ++i)
        if (m_entries[i].frame.keyframe)
            keep = i;
    for (; keep > 0; --keep)
        dropFront();

    // The byte bound: whole groups of pictures go, oldest first; a group alone above the bound
    // goes too (the next keyframe starts the ring again).
    while (m_bytes > m_maxBytes && !m_entries.empty()) {
        dropFront();
        while (!m_entries.empty() && !m_entries.front().frame.keyframe)
            dropFront();
    }
}

std::vector<PreRollRing::Entry> PreRollRing::since(std::int64_t t) const
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < m_entries.size() && m_entries[i].t <= t; ++i)
        if (m_entries[i].frame.keyframe)
            start = i;
    return {m_entries.begin() + static_cast<std::ptrdiff_t>(start), m_entries.end()};
}

void PreRollRing::clear()
{
    m_entries.clear();
    m_bytes = 0;
}

} // namespace torv
