/*
 * Adds a pad probe that turns each buffer crossing a pad into an EncodedFrame for a ClipRecorder.
 * The probe's Tap holds a shared reference to the recorder, and the probe's destroy callback
 * deletes the Tap, so the recorder lives as long as the pad keeps the probe. Caps events always
 * reach the recorder, buffers only while it wants them. Every path returns GST_PAD_PROBE_OK, so
 * the stream flows on unchanged.
 */
#include "detector/sources/clip_taps.h"

#include "detector/recording/stream_time.h"
#include "detector/sources/stream_limits.h"

namespace torv {

namespace {

// The probe's user data: one Tap per probe, owned by that probe.
struct Tap {
    std::shared_ptr<ClipRecorder> recorder;
    EncodedFrame::Format format;
};

GstPadProbeReturn onData(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    const Tap &tap = *static_cast<Tap *>(data);
    // The caps always (they are few, and a clip turned on later needs them), frames when wanted.
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            GstCaps *caps = nullptr;
            gst_event_parse_caps(event, &caps);
            // caps stays owned by the event.
            tap.recorder->streamCaps(caps);
        }
        return GST_PAD_PROBE_OK;
    }
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    // Asking wanted() first means that, while clips are off, no frame is built and no JPEG is
    // parsed.
    if (!buffer || !tap.recorder->wanted())
        return GST_PAD_PROBE_OK;
    EncodedFrame frame;
    frame.format = tap.format;
    frame.buffer = BufferRef::share(buffer);
    // A buffer without the delta-unit flag counts as a keyframe.
    frame.keyframe = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    // The stream's time: a camera's RTP time, else the decoding time (a file's reordered
    // pictures keep their presentation offset), else the arrival.
    const GstClockTime pts = GST_BUFFER_PTS(buffer), dts = GST_BUFFER_DTS(buffer);
    // Example: with no RTP time, a DTS of 1,000,000 ns and a PTS of 1,040,000 ns give pts
    // 1,000,000 and presentationOffset 40,000.
    if (const std::optional<std::int64_t> rtp = streamTime(buffer)) {
        frame.pts = *rtp;
    } else if (GST_CLOCK_TIME_IS_VALID(dts)) {
        frame.pts = std::int64_t(dts);
        if (GST_CLOCK_TIME_IS_VALID(pts) && pts > dts)
            frame.presentationOffset = std::int64_t(pts - dts);
    } else if (GST_CLOCK_TIME_IS_VALID(pts)) {
        frame.pts = std::int64_t(pts);
    } else {
        // g_get_monotonic_time counts microseconds; the factor of 1000 gives nanoseconds, like the
        // buffer times.
        frame.pts = g_get_monotonic_time() * 1000;
    }
    if (tap.format == EncodedFrame::Format::Jpeg) {
        GstMapInfo map;
        // A buffer that cannot be mapped is skipped rather than passed on without a size.
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
            return GST_PAD_PROBE_OK;
        const std::optional<PictureSize> size = jpegSize(map.data, map.size);
        // The map is undone before frame(), so the recorder gets the buffer reference with no
        // mapping still held.
        gst_buffer_unmap(buffer, &map);
        if (!size)
            return GST_PAD_PROBE_OK; // not a picture a clip can show
        frame.width = size->width;
        frame.height = size->height;
    }
    tap.recorder->frame(std::move(frame));
    return GST_PAD_PROBE_OK;
}

} // namespace

void tapFrames(GstPad *pad, std::shared_ptr<ClipRecorder> recorder, EncodedFrame::Format format)
{
    // A null pad or recorder adds no probe.
    if (!pad || !recorder)
        return;
    // Joining the buffer and downstream-event types lets one callback see both frames and caps.
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM), &onData,
                      new Tap{std::move(recorder), format}, [](gpointer data) { delete static_cast<Tap *>(data); });
}

void tapElement(GstElement *element, std::shared_ptr<ClipRecorder> recorder, EncodedFrame::Format format)
{
    // gst_element_get_static_pad returns a new reference, which is released once the probe holds
    // what it needs.
    GstPad *pad = element ? gst_element_get_static_pad(element, "src") : nullptr;
    if (!pad)
        return;
    tapFrames(pad, std::move(recorder), format);
    gst_object_unref(pad);
}

} // namespace torv
