#pragma once

// One encoded frame of a source as the recorder keeps it: the source's own buffer, held by a
// reference (never copied), with the stream's time and whether a clip may start at it.

#include <gst/gst.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace torv {

// A counted reference to a GstBuffer.
class BufferRef {
  public:
    BufferRef() = default;
    // Takes over one reference the caller holds.
    static BufferRef adopt(GstBuffer *b)
    {
        BufferRef r;
        r.m_buffer = b;
        return r;
    }
    // Takes a reference of its own.
    static BufferRef share(GstBuffer *b) { return adopt(b ? gst_buffer_ref(b) : nullptr); }
    BufferRef(const BufferRef &o) : m_buffer(o.m_buffer ? gst_buffer_ref(o.m_buffer) : nullptr) {}
    BufferRef(BufferRef &&o) noexcept : m_buffer(std::exchange(o.m_buffer, nullptr)) {}
    BufferRef &operator=(BufferRef o) noexcept
    {
        std::swap(m_buffer, o.m_buffer);
        return *this;
    }
    ~BufferRef()
    {
        if (m_buffer)
            gst_buffer_unref(m_buffer);
    }
    GstBuffer *get() const { return m_buffer; }
    std::size_t size() const { return m_buffer ? gst_buffer_get_size(m_buffer) : 0; }
    explicit operator bool() const { return m_buffer != nullptr; }

  private:
    GstBuffer *m_buffer = nullptr;
};

struct EncodedFrame {
    enum class Format {
        H264, // one access unit, byte-stream (start codes), whole pictures
        Jpeg, // one JPEG picture
    };
    Format format = Format::H264;
    BufferRef buffer;
    std::int64_t pts = 0;  // nanoseconds on the stream's clock, in decoding order (RTP time, a file's DTS)
    std::int64_t presentationOffset = 0; // a file's reordered pictures: PTS - DTS
    bool keyframe = false; // a clip may start here (H.264: an IDR picture; JPEG: every frame)
    int width = 0, height = 0; // JPEG: the picture's size
};

// What a source gives the recorder; called on the source's own threads.
class FrameTap {
  public:
    virtual ~FrameTap() = default;
    virtual void frame(EncodedFrame frame) = 0;
    // The caps of the frames that follow (H.264: byte-stream, or avc with its codec data).
    virtual void streamCaps(GstCaps *caps) = 0;
    // The source lost its signal (or restarted): the frames after this are not continuous.
    virtual void lost() = 0;
};

// Parameter sets and picture kind of an H.264 access unit (byte-stream).
struct AccessUnitInfo {
    bool idr = false;    // holds an IDR slice
    bool sps = false;    // holds a sequence parameter set
    bool pps = false;    // and a picture parameter set
};
AccessUnitInfo inspectAccessUnit(const std::uint8_t *data, std::size_t size);

// The byte ranges [begin, end) of the parameter sets and delimiters that come after the first
// slice of an access unit (a payloader's copies between the slices of one picture), which a
// parser would take for the start of another picture.
std::vector<std::pair<std::size_t, std::size_t>> lateParameterSets(const std::uint8_t *data, std::size_t size);

} // namespace torv
