/*
 * Gathers the muxer's bytes, which onPad hands over from the sink's pad, in m_held and writes them
 * with pwrite at m_at only once every held box is whole and the last one is not a moof, so a
 * fragment's header and its mdat reach the file in one write. A byte segment event first writes
 * what is held, then moves m_at; end of stream writes the rest. The first failed write is kept in
 * m_error, and from then on add ignores every byte.
 */
#include "fragment_file.h"

#include "mp4_box.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace torv {

void FragmentFile::add(const std::uint8_t *data, std::size_t size)
{
    if (error() != 0 || size == 0)
        return;
    m_held.insert(m_held.end(), data, data + size);
    // The boxes that became whole.
    for (;;) {
        // Walks box by box from m_nextBox. For example, with 100 bytes held, a whole 96-byte moof
        // and 4 bytes of the next header, the second lookup has fewer than 8 bytes, gets no
        // header, and the loop stops with m_nextBox at 96.
        const std::size_t left = m_held.size() - m_nextBox;
        const std::optional<Mp4BoxHeader> box = mp4BoxHeader(m_held.data() + m_nextBox, left);
        // A size under 8 would never move m_nextBox forward, so it stops the walk as well.
        if (!box || box->size < 8 || box->size > left)
            break; // not whole yet (a size of 0, to the end of the file, waits for the end)
        m_lastIsFragmentHeader = box->is("moof");
        m_nextBox += std::size_t(box->size);
    }
    // After a whole moof nothing is written; once its mdat is whole too, the last box is no moof
    // and both go out together.
    if (m_nextBox == m_held.size() && !m_lastIsFragmentHeader)
        write();
}

void FragmentFile::seek(std::uint64_t offset)
{
    flush();
    m_at = offset;
}

void FragmentFile::flush()
{
    if (!m_held.empty())
        write();
}

void FragmentFile::write()
{
    std::size_t done = 0;
    while (done < m_held.size() && error() == 0) {
        const ssize_t n = ::pwrite(m_fd, m_held.data() + done, m_held.size() - done, off_t(m_at + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes is taken as EIO; without this the loop would retry forever.
        if (n <= 0)
            m_error.store(n < 0 ? errno : EIO, std::memory_order_relaxed);
        else
            done += std::size_t(n);
    }
    // On failure, the bytes not written are dropped with the rest of m_held.
    m_at += done;
    m_held.clear();
    m_nextBox = 0;
    m_lastIsFragmentHeader = false;
}

GstPadProbeReturn FragmentFile::onPad(GstPad *, GstPadProbeInfo *info, gpointer self)
{
    auto &file = *static_cast<FragmentFile *>(self);
    auto addBuffer = [&file](GstBuffer *buffer) {
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            file.m_error.store(EIO, std::memory_order_relaxed);
            return;
        }
        file.add(map.data, map.size);
        gst_buffer_unmap(buffer, &map);
    };
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        addBuffer(GST_PAD_PROBE_INFO_BUFFER(info));
        // Dropped here, the buffers never reach the fakesink: add is the only way bytes reach the
        // file.
        return GST_PAD_PROBE_DROP;
    }
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList *list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            addBuffer(gst_buffer_list_get(list, i));
        return GST_PAD_PROBE_DROP;
    }
    if (info->type & GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM) {
        GstQuery *query = GST_PAD_PROBE_INFO_QUERY(info);
        GstFormat format = GST_FORMAT_UNDEFINED;
        if (GST_QUERY_TYPE(query) != GST_QUERY_SEEKING)
            return GST_PAD_PROBE_OK;
        gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
        if (format != GST_FORMAT_BYTES)
            return GST_PAD_PROBE_OK;
        // Answered as seekable in bytes, so the muxer sends byte segments to move back, and seek
        // follows them.
        gst_query_set_seeking(query, GST_FORMAT_BYTES, TRUE, 0, -1);
        return GST_PAD_PROBE_HANDLED;
    }
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
            const GstSegment *segment = nullptr;
            gst_event_parse_segment(event, &segment);
            if (segment && segment->format == GST_FORMAT_BYTES)
                file.seek(segment->start);
        } else if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
            file.flush();
        }
    }
    return GST_PAD_PROBE_OK;
}

} // namespace torv
