/*
 * The GStreamer side of one attempt, run on the pipeline's own threads. The bus sync handler, the
 * appsink callback and pad probes on decoders turn what happens into flags, a message list and the
 * newest sample, each under its mutex or atomic. Every kind of news goes through tellNews(), which
 * posts at most one queued onNews() to the driver until onNews() clears newsPending, so one call
 * handles all that has gathered. Frame notices go out separately as onFrame(), one at a time and
 * only while followed. Every post carries the pipeline's id, and detach() stops further posts.
 */
#include "detector/sources/source_pipeline.h"

#include "detector/sources/http_source.h"
#include "detector/sources/rtsp_source.h"
#include "detector/sources/stream_limits.h"

#include <gst/pbutils/missing-plugins.h>

#include <QMetaObject>

#include <optional>
#include <utility>

namespace torv {

namespace {

// The caps' first structure of a caps event, or nullptr.
const GstStructure *capsOf(GstPadProbeInfo *info)
{
    // The structure belongs to the event's caps: it is good only while the probe runs, and nothing
    // here keeps it.
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return nullptr;
    GstCaps *caps = nullptr;
    gst_event_parse_caps(event, &caps);
    return caps ? gst_caps_get_structure(caps, 0) : nullptr;
}

} // namespace

SourceDriver::Pipeline::~Pipeline()
{
    // The state change to NULL comes first: it stops the streaming threads whose callbacks use
    // this object, before the bus, the messages and the sample go.
    if (pipeline) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    if (bus) {
        // The sync handler points at this object, so it is removed before the bus is let go.
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
    }
    // These were referenced when kept by busMessage(); any that onNews() never took are released
    // here.
    for (GstMessage *msg : messages)
        gst_message_unref(msg);
    if (sample)
        gst_sample_unref(sample);
}

void SourceDriver::Pipeline::tellNews()
{
    // Only the first news since onNews() reset the flag posts a call. An error then an end
    // arriving together are both handled by that one call, since it reads every flag and takes
    // every kept message.
    if (newsPending.exchange(true))
        return;
    // The post is made under driverMutex, so detach() cannot clear the driver between reading it
    // and posting; a post that still arrives for an older pipeline is ignored by isCurrent(from).
    const std::lock_guard lock(driverMutex);
    SourceDriver *d = driver;
    const std::uint64_t from = id;
    if (d)
        QMetaObject::invokeMethod(
            d, [d, from] { d->onNews(from); }, Qt::QueuedConnection);
}

void SourceDriver::Pipeline::detach()
{
    const std::lock_guard lock(driverMutex);
    driver = nullptr;
}

void SourceDriver::Pipeline::refuseSize(int width, int height)
{
    if (tooLarge.load())
        return;
    // The size before the flag: whoever sees the flag finds the size.
    tooLargeWidth = width;
    tooLargeHeight = height;
    if (!tooLarge.exchange(true))
        tellNews();
}

GstPadProbeReturn SourceDriver::Pipeline::decodedCaps(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    const GstStructure *st = capsOf(info);
    if (!st)
        return GST_PAD_PROBE_OK;
    int width = 0;
    int height = 0;
    // The probe only records the refusal and lets the event through; onNews() ends the attempt on
    // the flag, and newSample() drops every frame from then on.
    if (gst_structure_get_int(st, "width", &width) && gst_structure_get_int(st, "height", &height) &&
        pictureTooLarge(width, height)) {
        static_cast<Pipeline *>(data)->refuseSize(width, height);
    }
    return GST_PAD_PROBE_OK;
}

void SourceDriver::Pipeline::watchDecoder(GstElement *decoder)
{
    if (GstPad *pad = gst_element_get_static_pad(decoder, "src")) {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &Pipeline::decodedCaps, this, nullptr);
        gst_object_unref(pad);
    }
    // An H.264 decoder allocates its pictures from the SPS before its caps are consulted: what it
    // takes in is looked at first.
    GstPad *sink = gst_element_get_static_pad(decoder, "sink");
    if (!sink)
        return;
    GstCaps *accepted = gst_pad_get_pad_template_caps(sink);
    bool h264 = false;
    // A decoder whose sink template lists video/x-h264 among other formats is still probed.
    for (guint i = 0; accepted && i < gst_caps_get_size(accepted); ++i)
        h264 = h264 || gst_structure_has_name(gst_caps_get_structure(accepted, i), "video/x-h264");
    if (accepted)
        gst_caps_unref(accepted);
    if (h264)
        gst_pad_add_probe(sink,
                          GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                          GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          &Pipeline::encodedH264, this, nullptr);
    gst_object_unref(sink);
}

bool SourceDriver::Pipeline::admitH264(const H264Check &check)
{
    if (check.verdict == H264Check::Verdict::TooLarge)
        refuseSize(check.size.width, check.size.height);
    // Only a Fine verdict passes. TooLarge also refuses the size with news; any other verdict just
    // drops the data without news.
    return check.verdict == H264Check::Verdict::Fine;
}

bool SourceDriver::Pipeline::admitH264(GstBuffer *buffer)
{
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return false;
    // The length size comes from the last caps event: 0 for start-code streams, else the NAL
    // length prefix size.
    const H264Check check = checkH264ParameterSets(map.data, map.size, h264LengthSize.load());
    gst_buffer_unmap(buffer, &map);
    return admitH264(check);
}

GstPadProbeReturn SourceDriver::Pipeline::encodedH264(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *self = static_cast<Pipeline *>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
        return self->admitH264(GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList *list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        // One refused buffer drops the whole list.
        for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            if (!self->admitH264(gst_buffer_list_get(list, i)))
                return GST_PAD_PROBE_DROP;
        return GST_PAD_PROBE_OK;
    }
    const GstStructure *st = capsOf(info);
    if (!st)
        return GST_PAD_PROBE_OK;
    const gchar *format = gst_structure_get_string(st, "stream-format");
    // avc and avc3 carry length-prefixed NAL units, 4 bytes long unless the configuration record
    // says otherwise; codec_data is then that record, and otherwise it holds parameter sets in
    // start-code form.
    const bool avc = g_strcmp0(format, "avc") == 0 || g_strcmp0(format, "avc3") == 0;
    int lengthSize = avc ? 4 : 0;
    H264Check check;
    const GValue *codecData = gst_structure_get_value(st, "codec_data");
    if (codecData && G_VALUE_HOLDS(codecData, GST_TYPE_BUFFER)) {
        GstMapInfo map;
        GstBuffer *config = gst_value_get_buffer(codecData);
        if (!config || !gst_buffer_map(config, &map, GST_MAP_READ))
            return GST_PAD_PROBE_DROP;
        if (avc)
            check = checkAvcConfiguration(map.data, map.size, &lengthSize);
        else
            check = checkH264ParameterSets(map.data, map.size, 0);
        gst_buffer_unmap(config, &map);
    }
    // Stored whatever the verdict, for the buffers that follow these caps.
    self->h264LengthSize = lengthSize;
    return self->admitH264(check) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

GstElement *SourceDriver::Pipeline::sizeFilter()
{
    GstElement *filter = gst_element_factory_make("capsfilter", nullptr);
    if (!filter)
        return nullptr;
    // Raw video from 1 up to kMaxPictureSide on each side: a decoder that would put out larger
    // pictures fails to negotiate instead.
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "width", GST_TYPE_INT_RANGE, 1, kMaxPictureSide,
                                        "height", GST_TYPE_INT_RANGE, 1, kMaxPictureSide, nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    return filter;
}

void SourceDriver::Pipeline::setFallBack()
{
    // The flag is set before the news, so the onNews() it wakes sees it.
    fallBack = true;
    tellNews();
}

GstBusSyncReply SourceDriver::Pipeline::busMessage(GstBus *, GstMessage *msg, gpointer data)
{
    auto *self = static_cast<Pipeline *>(data);
    const GstMessageType type = GST_MESSAGE_TYPE(msg);
    // Handled on the thread that posts, and every message is dropped afterwards, so nothing piles
    // up on the bus itself. A route hand-off becomes a flag; an error, the end or a missing plugin
    // is kept for onNews(); all else is forgotten.
    if (type == GST_MESSAGE_ELEMENT && gst_message_has_name(msg, kRtspOtherRoute)) {
        self->otherRtspRoute = true;
        self->tellNews();
        return GST_BUS_DROP;
    }
    if (type == GST_MESSAGE_ELEMENT && gst_message_has_name(msg, kHttpOtherRoute)) {
        // The address the HTTP source ended at (a redirect it followed and vetted).
        const gchar *final = gst_structure_get_string(gst_message_get_structure(msg), kHttpFinalLocation);
        {
            // Written under messagesMutex before setFallBack(), and read by onNews() under the
            // same lock.
            const std::lock_guard lock(self->messagesMutex);
            self->decoderUri = QString::fromUtf8(final ? final : "");
        }
        self->setFallBack();
        return GST_BUS_DROP;
    }
    if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_EOS ||
        (type == GST_MESSAGE_ELEMENT && gst_is_missing_plugin_message(msg))) {
        {
            const std::lock_guard lock(self->messagesMutex);
            self->messages.push_back(gst_message_ref(msg));
        }
        self->tellNews();
    }
    return GST_BUS_DROP;
}

std::vector<GstMessage *> SourceDriver::Pipeline::takeMessages()
{
    const std::lock_guard lock(messagesMutex);
    return std::exchange(messages, {});
}

void SourceDriver::Pipeline::watchBus()
{
    bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, &Pipeline::busMessage, this, nullptr);
}

GstFlowReturn SourceDriver::Pipeline::newSample(GstAppSink *sink, gpointer data)
{
    auto *self = static_cast<Pipeline *>(data);
    GstSample *pulled = gst_app_sink_pull_sample(sink);
    if (!pulled)
        return GST_FLOW_OK;
    // A sample of our own holding the buffer and caps: the sink reuses the sample it gives
    // and sets new caps on it at a change of format (a clip starting again), which must not
    // find it still held here.
    GstSample *s =
        gst_sample_new(gst_sample_get_buffer(pulled), gst_sample_get_caps(pulled), nullptr, nullptr);
    gst_sample_unref(pulled);
    const GstStructure *st = gst_caps_get_structure(gst_sample_get_caps(s), 0);
    const bool jpeg = st && gst_structure_has_name(st, "image/jpeg");
    // After a refusal nothing more is stored or announced.
    if (self->tooLarge.load()) {
        gst_sample_unref(s);
        return GST_FLOW_OK;
    }
    if (jpeg) {
        // The size in the picture's header, before anyone decodes it.
        std::optional<PictureSize> size;
        GstMapInfo map;
        GstBuffer *buffer = gst_sample_get_buffer(s);
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            size = jpegSize(map.data, map.size);
            gst_buffer_unmap(buffer, &map);
        }
        // A picture whose size is not found there is dropped: never decoded.
        if (!size || pictureTooLarge(size->width, size->height)) {
            if (size)
                self->refuseSize(size->width, size->height);
            gst_sample_unref(s);
            return GST_FLOW_OK;
        }
    }
    {
        const std::lock_guard lock(self->mutex);
        // Only the newest sample is held: the one before is released unseen.
        if (self->sample)
            gst_sample_unref(self->sample);
        self->sample = s;
        self->jpeg = jpeg;
        // The serial lets the driver convert each stored frame once, and tell a new frame from one
        // already converted.
        ++self->serial;
    }
    self->lastFrameUs.store(g_get_monotonic_time(), std::memory_order_relaxed);
    // Only the very first frame of this pipeline posts news.
    if (self->received++ == 0)
        self->tellNews(); // the first frame: playing, or back
    // One notice at a time, and only to a follower: a busy window never builds a queue of
    // them, and nobody is woken for the frames the analysis does not take.
    if (self->followed.load(std::memory_order_relaxed) && self->noticeWanted.exchange(false)) {
        const std::lock_guard lock(self->driverMutex);
        SourceDriver *driver = self->driver;
        const std::uint64_t from = self->id;
        if (driver)
            QMetaObject::invokeMethod(
                driver, [driver, from] { driver->onFrame(from); }, Qt::QueuedConnection);
    }
    return GST_FLOW_OK;
}

GstElement *SourceDriver::Pipeline::makeSink(bool jpeg)
{
    GstElement *sink = gst_element_factory_make("appsink", nullptr);
    GstCaps *caps = gst_caps_from_string(jpeg ? "image/jpeg" : "video/x-raw,format=(string){I420,BGRx}");
    // The newest frame only, kept here (not as the sink's last sample too).
    g_object_set(sink, "caps", caps, "max-buffers", 1u, "drop", TRUE, "sync", live && !paced ? FALSE : TRUE,
                 "enable-last-sample", FALSE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &Pipeline::newSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    return sink;
}

} // namespace torv
