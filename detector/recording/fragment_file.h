#pragma once

// The bytes of a fragmented MP4 as a muxer hands them out (a box's header, then its content, in
// many buffers), written to a file so that a whole fragment (its moof and its mdat) goes to the
// disk in one write: a process killed between two buffers never leaves half a fragment. Whole
// boxes are held until the last one is complete and is not a fragment's header without its
// pictures. The muxer's moves back (the header's duration at the end) are written where it asks.

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace torv {

class FragmentFile {
  public:
    // Writes into fd (not owned), from offset 0.
    explicit FragmentFile(int fd) : m_fd(fd) {}

    // The muxer's next bytes, at the current position.
    void add(const std::uint8_t *data, std::size_t size);
    // The muxer goes on at another offset (what is held is written first).
    void seek(std::uint64_t offset);
    // Writes what is held (the end of the stream).
    void flush();
    // The errno of the first write that failed, 0 while none did.
    int error() const { return m_error.load(std::memory_order_relaxed); }

    // The probe on a sink's pad that hands it the muxer's stream: buffers (dropped there),
    // byte segments (moves), the end of the stream, and a seeking query answered yes.
    static GstPadProbeReturn onPad(GstPad *pad, GstPadProbeInfo *info, gpointer self);

  private:
    void write();

    int m_fd;
    std::uint64_t m_at = 0;              // the file offset of m_held's first byte
    std::vector<std::uint8_t> m_held;    // bytes not written yet
    std::size_t m_nextBox = 0;           // in m_held, the header of the first box not yet whole
    bool m_lastIsFragmentHeader = false; // the last whole box held is a moof
    std::atomic<int> m_error{0};
};

} // namespace torv
