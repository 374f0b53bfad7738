#include "clip_writer.h"

#include "common/whole_file.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace torv {

namespace {

// The part of the pipeline after the frames: a fragment every 0.8 s, so that a crash loses at
// most a second (the fragment being made, and the frames the recorder hands over in batches of
// at most 0.2 s). The muxer's bytes are taken at the sink's pad and written by the writer itself
// (FragmentFile), each fragment in one write.
constexpr const char *MuxAndFile = "h264parse config-interval=-1 ! mp4mux name=mux fragment-duration=800 "
                                   "! fakesink name=sink sync=false async=false";

// Fits a picture into the largest encoded size, its aspect kept, even sides (4:2:0).
std::pair<int, int> encodedSize(int width, int height)
{
    double scale = std::min({1.0, double(ClipWriter::MaxEncodedWidth) / std::max(1, width),
                             double(ClipWriter::MaxEncodedHeight) / std::max(1, height)});
    const int w = std::max(2, int(width * scale) & ~1);
    const int h = std::max(2, int(height * scale) & ~1);
    return {w, h};
}

std::string launchText(const EncodedFrame &first)
{
    if (first.format == EncodedFrame::Format::H264)
        return std::string("appsrc name=src format=time ! ") + MuxAndFile;
    const auto [w, h] = encodedSize(first.width, first.height);
    // ultrafast at constant quality (23) under a cap of 2 Mbit/s: measured the cheapest, and the
    // smallest file of a camera's picture with a little noise, which a constant bitrate spends
    // whole on the noise (bench/recording/run_presets.py, docs/benchmarks.md).
    return "appsrc name=src format=time caps=\"image/jpeg,framerate=0/1\" ! jpegdec ! videoconvert ! videoscale ! "
           "video/x-raw,format=I420,width=" + std::to_string(w) + ",height=" + std::to_string(h) +
           " ! x264enc speed-preset=ultrafast tune=zerolatency key-int-max=50 pass=qual quantizer=23 "
           "bitrate=2000 ! " + MuxAndFile;
}

std::string errnoText(int error)
{
    return std::strerror(error);
}

} // namespace

ClipWriter::~ClipWriter()
{
    finish();
}

bool ClipWriter::open(const std::string &path, const EncodedFrame &first,
                      const std::vector<std::uint8_t> &parameterSets, GstCaps *caps, Problem &why)
{
    finish();
    // Exclusive: a clip never takes the place of another file.
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        why.kind = errno == EEXIST ? ClipNews::Kind::NameTaken : ClipNews::Kind::CannotWrite;
        why.detail = errnoText(errno);
        return false;
    }
    m_path = path;
    // Held while the clip is written: the mending of unfinished clips leaves this one alone.
    ::flock(m_fd, LOCK_EX | LOCK_NB);
    syncFolderOf(path); // the clip's name survives a power cut with its first fragments
    GError *error = nullptr;
    m_pipeline = gst_parse_launch(launchText(first).c_str(), &error);
    if (!m_pipeline || error) {
        why = {ClipNews::Kind::CannotWrite, error ? error->message : "no pipeline"};
        if (error)
            g_error_free(error);
        close();
        ::unlink(path.c_str());
        return false;
    }
    m_src = gst_bin_get_by_name(GST_BIN(m_pipeline), "src");
    GstElement *sink = gst_bin_get_by_name(GST_BIN(m_pipeline), "sink");
    if (!m_src || !sink) {
        if (sink)
            gst_object_unref(sink);
        why = {ClipNews::Kind::CannotWrite, "no pipeline"};
        close();
        ::unlink(path.c_str());
        return false;
    }
    m_out = std::make_unique<FragmentFile>(m_fd);
    GstPad *pad = gst_element_get_static_pad(sink, "sink");
    gst_object_unref(sink);
    if (!pad) {
        why = {ClipNews::Kind::CannotWrite, "no pipeline"};
        close();
        ::unlink(path.c_str());
        return false;
    }
    gst_pad_add_probe(pad,
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                      GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM),
                      &FragmentFile::onPad, m_out.get(), nullptr);
    gst_object_unref(pad);
    m_byteStream = true;
    if (first.format == EncodedFrame::Format::H264) {
        GstCaps *byteStream = gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au");
        g_object_set(m_src, "caps", caps ? caps : byteStream, nullptr);
        if (caps) {
            const gchar *format = gst_structure_get_string(gst_caps_get_structure(caps, 0), "stream-format");
            m_byteStream = !format || g_strcmp0(format, "byte-stream") == 0;
        }
        gst_caps_unref(byteStream);
    }
    // The queue is bounded by the recorder (MaxQueuedBytes); appsrc never blocks the caller.
    g_object_set(m_src, "max-bytes", guint64(MaxQueuedBytes), "block", FALSE, nullptr);
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        failed(why);
        close();
        ::unlink(path.c_str());
        return false;
    }
    m_parameterSets = parameterSets;
    m_first = true;
    m_lastDts = -MinFrameGapNs;
    return true;
}

bool ClipWriter::failed(Problem &why)
{
    if (const int error = m_out ? m_out->error() : 0) {
        why = {ClipNews::Kind::CannotWrite, errnoText(error)};
        return true;
    }
    GstBus *bus = gst_element_get_bus(m_pipeline);
    GstMessage *message = bus ? gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR) : nullptr;
    if (bus)
        gst_object_unref(bus);
    if (!message)
        return false;
    GError *error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    why.kind = ClipNews::Kind::CannotWrite;
    why.detail = error ? error->message : "write error";
    if (error)
        g_error_free(error);
    gst_message_unref(message);
    return true;
}

bool ClipWriter::write(const EncodedFrame &frame, std::int64_t t, Problem &why)
{
    if (!m_pipeline)
        return false;
    if (failed(why)) {
        close();
        return false;
    }
    if (gst_app_src_get_current_level_bytes(GST_APP_SRC(m_src)) > MaxQueuedBytes) {
        why = {ClipNews::Kind::TooSlow, {}};
        close();
        return false;
    }
    // A buffer of our own for the clip's times, sharing the source's memory (no bytes copied).
    GstBuffer *out = gst_buffer_new();
    if (m_first && m_byteStream && frame.format == EncodedFrame::Format::H264 && !m_parameterSets.empty()) {
        GstMapInfo map;
        bool hasSets = false;
        if (gst_buffer_map(frame.buffer.get(), &map, GST_MAP_READ)) {
            hasSets = inspectAccessUnit(map.data, map.size).sps;
            gst_buffer_unmap(frame.buffer.get(), &map);
        }
        if (!hasSets)
            gst_buffer_append_memory(out, gst_memory_new_wrapped(GstMemoryFlags(0), g_memdup2(m_parameterSets.data(), m_parameterSets.size()),
                                                                  m_parameterSets.size(), 0, m_parameterSets.size(),
                                                                  nullptr, nullptr));
    }
    m_first = false;
    // The access unit as it came, less the parameter sets repeated between its slices; the
    // slices themselves are shared, not copied.
    std::vector<std::pair<std::size_t, std::size_t>> late;
    const gsize size = gst_buffer_get_size(frame.buffer.get());
    if (m_byteStream && frame.format == EncodedFrame::Format::H264) {
        GstMapInfo map;
        if (gst_buffer_map(frame.buffer.get(), &map, GST_MAP_READ)) {
            late = lateParameterSets(map.data, map.size);
            gst_buffer_unmap(frame.buffer.get(), &map);
        }
    }
    late.emplace_back(size, size);
    gsize from = 0;
    bool copied = true;
    for (const auto &[begin, end] : late) {
        if (begin > from)
            copied = copied && gst_buffer_copy_into(out, frame.buffer.get(), GST_BUFFER_COPY_MEMORY, from, begin - from);
        from = end;
    }
    if (!copied) {
        gst_buffer_unref(out);
        why = {ClipNews::Kind::CannotWrite, "buffer"};
        return false;
    }
    // Decoding order is arrival order: a time that does not grow (pictures that came together)
    // is moved a millisecond past the last, which the file's time scale still tells apart.
    const std::int64_t dts = std::max<std::int64_t>(t, m_lastDts + MinFrameGapNs);
    m_lastDts = dts;
    GST_BUFFER_PTS(out) = static_cast<GstClockTime>(std::max<std::int64_t>(dts, t + frame.presentationOffset));
    GST_BUFFER_DTS(out) = static_cast<GstClockTime>(dts);
    if (!frame.keyframe)
        GST_BUFFER_FLAG_SET(out, GST_BUFFER_FLAG_DELTA_UNIT);
    if (gst_app_src_push_buffer(GST_APP_SRC(m_src), out) != GST_FLOW_OK) {
        if (!failed(why))
            why = {ClipNews::Kind::CannotWrite, "the clip's pipeline stopped"};
        close();
        return false;
    }
    return true;
}

bool ClipWriter::sync(Problem &why)
{
    if (m_fd < 0)
        return false;
    if (::fdatasync(m_fd) != 0) {
        why = {ClipNews::Kind::CannotWrite, errnoText(errno)};
        return false;
    }
    return true;
}

void ClipWriter::finish()
{
    if (!m_pipeline)
        return;
    gst_app_src_end_of_stream(GST_APP_SRC(m_src));
    GstBus *bus = gst_element_get_bus(m_pipeline);
    if (bus) {
        GstMessage *message = gst_bus_timed_pop_filtered(
            bus, FinishTimeoutNs, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (message)
            gst_message_unref(message);
        gst_object_unref(bus);
    }
    close();
}

void ClipWriter::close()
{
    if (m_pipeline) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        if (m_src)
            gst_object_unref(m_src);
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
        m_src = nullptr;
    }
    m_out.reset(); // after the pipeline: its threads are gone
    if (m_fd >= 0) {
        ::fdatasync(m_fd);
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace torv
