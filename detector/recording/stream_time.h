#pragma once

// The stream's own time of a buffer (RTP time of a camera's picture) carried beside the buffer's
// timestamps, which a live source sets to the moment it arrived: a reference timestamp meta of
// the kind "timestamp/x-rtp", the form GStreamer's own RTP elements use.

#include <gst/gst.h>

#include <cstdint>
#include <optional>

namespace torv {

inline GstCaps *rtpTimeCaps()
{
    static GstStaticCaps caps = GST_STATIC_CAPS("timestamp/x-rtp");
    return gst_static_caps_get(&caps);
}

inline void setStreamTime(GstBuffer *buffer, std::int64_t ns)
{
    GstCaps *caps = rtpTimeCaps();
    gst_buffer_add_reference_timestamp_meta(buffer, caps, static_cast<GstClockTime>(ns), GST_CLOCK_TIME_NONE);
    gst_caps_unref(caps);
}

inline std::optional<std::int64_t> streamTime(GstBuffer *buffer)
{
    GstCaps *caps = rtpTimeCaps();
    GstReferenceTimestampMeta *meta = gst_buffer_get_reference_timestamp_meta(buffer, caps);
    gst_caps_unref(caps);
    if (!meta)
        return std::nullopt;
    return static_cast<std::int64_t>(meta->timestamp);
}

// Extends 32-bit RTP timestamps of a 90 kHz clock to nanoseconds that do not wrap.
class RtpClock {
  public:
    std::int64_t toNs(std::uint32_t rtp)
    {
        if (!m_started) {
            m_started = true;
            m_last = rtp;
        }
        m_ticks += static_cast<std::int32_t>(rtp - m_last);
        m_last = rtp;
        return m_ticks * 1'000'000'000 / 90'000;
    }
    void reset() { m_started = false, m_ticks = 0; }

  private:
    bool m_started = false;
    std::uint32_t m_last = 0;
    std::int64_t m_ticks = 0;
};

} // namespace torv
