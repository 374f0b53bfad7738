#include "detector/sources/source_pipeline.h"

#include "detector/sources/http_source.h"
#include "detector/sources/rtsp_source.h"
#include "detector/sources/stream_limits.h"

#include <gst/pbutils/missing-plugins.h>

#include <QMetaObject>

#include <optional>
#include <utility>

namespace torv {

SourceDriver::Pipeline::~Pipeline()
{
    if (pipeline) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    if (bus) {
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
    }
    for (GstMessage *msg : messages)
        gst_message_unref(msg);
    if (sample)
        gst_sample_unref(sample);
}

void SourceDriver::Pipeline::tellNews()
{
    if (newsPending.exchange(true))
        return;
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
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return GST_PAD_PROBE_OK;
    GstCaps *caps = nullptr;
    gst_event_parse_caps(event, &caps);
    const GstStructure *st = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    int width = 0;
    int height = 0;
    if (st && gst_structure_get_int(st, "width", &width) && gst_structure_get_int(st, "height", &height) &&
        pictureTooLarge(width, height)) {
        static_cast<Pipeline *>(data)->refuseSize(width, height);
    }
    return GST_PAD_PROBE_OK;
}

void SourceDriver::Pipeline::watchDecoder(GstElement *decoder)
{
    GstPad *pad = gst_element_get_static_pad(decoder, "src");
    if (!pad)
        return;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &Pipeline::decodedCaps, this, nullptr);
    gst_object_unref(pad);
}

GstElement *SourceDriver::Pipeline::sizeFilter()
{
    GstElement *filter = gst_element_factory_make("capsfilter", nullptr);
    if (!filter)
        return nullptr;
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "width", GST_TYPE_INT_RANGE, 1, kMaxPictureSide,
                                        "height", GST_TYPE_INT_RANGE, 1, kMaxPictureSide, nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    return filter;
}

void SourceDriver::Pipeline::setFallBack()
{
    fallBack = true;
    tellNews();
}

GstBusSyncReply SourceDriver::Pipeline::busMessage(GstBus *, GstMessage *msg, gpointer data)
{
    auto *self = static_cast<Pipeline *>(data);
    const GstMessageType type = GST_MESSAGE_TYPE(msg);
    if (type == GST_MESSAGE_ELEMENT && gst_message_has_name(msg, kRtspOtherRoute)) {
        self->otherRtspRoute = true;
        self->tellNews();
        return GST_BUS_DROP;
    }
    if (type == GST_MESSAGE_ELEMENT && gst_message_has_name(msg, kHttpOtherRoute)) {
        // The address the HTTP source ended at (a redirect it followed and vetted).
        const gchar *final = gst_structure_get_string(gst_message_get_structure(msg), kHttpFinalLocation);
        {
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
    if (self->tooLarge.load()) {
        gst_sample_unref(s);
        return GST_FLOW_OK;
    }
    if (jpeg) {
        // The size in the picture's header, before anyone decodes it.
        GstMapInfo map;
        GstBuffer *buffer = gst_sample_get_buffer(s);
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const std::optional<PictureSize> size = jpegSize(map.data, map.size);
            gst_buffer_unmap(buffer, &map);
            if (size && pictureTooLarge(size->width, size->height)) {
                self->refuseSize(size->width, size->height);
                gst_sample_unref(s);
                return GST_FLOW_OK;
            }
        }
    }
    {
        const std::lock_guard lock(self->mutex);
        if (self->sample)
            gst_sample_unref(self->sample);
        self->sample = s;
        self->jpeg = jpeg;
        ++self->serial;
    }
    self->lastFrameUs.store(g_get_monotonic_time(), std::memory_order_relaxed);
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
