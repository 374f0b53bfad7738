// The routes of a source's pipeline, one builder each: MJPEG over HTTP, RTSP H.264 read by the
// program's own source, RTSP RTP to decodebin, and the general decoder (uridecodebin) with the
// callbacks that link its streams.

#include "detector/sources/source_pipeline.h"

#include "detector/sources/http_source.h"
#include "detector/sources/rtsp_source.h"
#include "detector/sources/stream_limits.h"

#include <QByteArray>
#include <QFile>

#include <cstring>
#include <vector>

namespace torv {

namespace {

// The answer a server owes to a request (the README's "no answer within 3 s").
constexpr unsigned kAnswerMs = 3000;

bool hasProperty(gpointer object, const char *name)
{
    return g_object_class_find_property(G_OBJECT_GET_CLASS(object), name) != nullptr;
}

// What a pad carries: its caps' name and, for raw video, its size.
struct PadType {
    QByteArray name;
    int width = 0;
    int height = 0;
};

PadType padType(GstPad *pad)
{
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    PadType type;
    if (const GstStructure *st = gst_caps_get_structure(caps, 0)) {
        type.name = gst_structure_get_name(st);
        gst_structure_get_int(st, "width", &type.width);
        gst_structure_get_int(st, "height", &type.height);
    }
    gst_caps_unref(caps);
    return type;
}

// Lets go of elements never added to a bin.
void dropElements(std::initializer_list<GstElement *> elements)
{
    for (GstElement *e : elements)
        if (e)
            gst_object_unref(gst_object_ref_sink(e));
}

} // namespace

bool SourceDriver::Pipeline::linkChain(GstPad *pad, std::initializer_list<GstElement *> chain)
{
    bool made = true;
    for (GstElement *e : chain)
        made = made && e != nullptr;
    if (!made) {
        dropElements(chain);
        return false;
    }
    GstElement *previous = nullptr;
    for (GstElement *e : chain) {
        gst_bin_add(GST_BIN(pipeline), e);
        if (previous)
            gst_element_link(previous, e);
        previous = e;
    }
    // Started from the sink up, so that nothing pushes into an element not yet running.
    std::vector<GstElement *> reversed(chain.begin(), chain.end());
    for (auto it = reversed.rbegin(); it != reversed.rend(); ++it)
        gst_element_sync_state_with_parent(*it);
    GstPad *sinkPad = gst_element_get_static_pad(*chain.begin(), "sink");
    const bool linked = GST_PAD_LINK_SUCCESSFUL(gst_pad_link(pad, sinkPad));
    gst_object_unref(sinkPad);
    return linked;
}

void SourceDriver::Pipeline::discard(GstPad *pad)
{
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    linkChain(pad, {sink});
}

void SourceDriver::Pipeline::padAdded(GstElement *, GstPad *pad, gpointer data)
{
    auto *self = static_cast<Pipeline *>(data);
    const PadType type = padType(pad);
    const bool jpeg = type.name == "image/jpeg";
    const bool raw = type.name == "video/x-raw";
    if (raw && type.width > 0 && pictureTooLarge(type.width, type.height)) {
        self->refuseSize(type.width, type.height);
        self->discard(pad);
        return;
    }
    if ((jpeg || raw) && !self->videoLinked.exchange(true)) {
        if (jpeg)
            tapFrames(pad, self->recorder, EncodedFrame::Format::Jpeg);
        if (jpeg)
            self->linkChain(pad, {self->makeSink(true)});
        else
            self->linkChain(pad, {gst_element_factory_make("videoconvert", nullptr), self->makeSink(false)});
    } else {
        self->discard(pad);
    }
}

void SourceDriver::Pipeline::elementAdded(GstBin *, GstBin *, GstElement *element, gpointer data)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    if (!factory)
        return;
    if (g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "multipartdemux") == 0)
        g_object_set(element, "single-stream", TRUE, nullptr);
    // A file's or a stream's H.264 is taken for the clips after its parser, before decoding.
    if (g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "h264parse") == 0)
        tapElement(element, static_cast<Pipeline *>(data)->recorder, EncodedFrame::Format::H264);
    const gchar *klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    if (klass && std::strstr(klass, "Decoder") && std::strstr(klass, "Video"))
        static_cast<Pipeline *>(data)->watchDecoder(element);
}

gboolean SourceDriver::Pipeline::autoplugContinue(GstElement *, GstPad *, GstCaps *caps, gpointer)
{
    const GstStructure *st = gst_caps_get_structure(caps, 0);
    return !(st && gst_structure_has_name(st, "image/jpeg"));
}

void SourceDriver::Pipeline::noMorePads(GstElement *element, gpointer data)
{
    auto *self = static_cast<Pipeline *>(data);
    if (!self->videoLinked.load() && !self->fallBack.load())
        GST_ELEMENT_ERROR(element, STREAM, WRONG_TYPE, ("no video"), ("the source holds no video stream"));
}

void SourceDriver::Pipeline::sourceSetup(GstElement *, GstElement *source, gpointer data)
{
    auto *self = static_cast<Pipeline *>(data);
    if (hasProperty(source, "latency"))
        g_object_set(source, "latency", 200u, nullptr);
    if (hasProperty(source, "drop-on-latency"))
        g_object_set(source, "drop-on-latency", TRUE, nullptr);
    if (hasProperty(source, "protocols"))
        gst_util_set_object_arg(G_OBJECT(source), "protocols", "tcp");
    if (hasProperty(source, "tcp-timeout"))
        g_object_set(source, "tcp-timeout", static_cast<guint64>(5000000), nullptr); // microseconds
    if (hasProperty(source, "timeout") && hasProperty(source, "user-agent"))
        g_object_set(source, "timeout", 5u, nullptr); // seconds (the HTTP source)
    // A redirect is not followed: the address given is where the program goes.
    if (hasProperty(source, "automatic-redirect"))
        g_object_set(source, "automatic-redirect", FALSE, nullptr);
    if (hasProperty(source, "is-live") && !self->paced)
        g_object_set(source, "is-live", TRUE, nullptr);
    if (!self->user.isEmpty() && hasProperty(source, "user-id"))
        g_object_set(source, "user-id", self->user.toUtf8().constData(), nullptr);
    if (!self->password.isEmpty() && hasProperty(source, "user-pw"))
        g_object_set(source, "user-pw", self->password.toUtf8().constData(), nullptr);
    // A clip over https: the source's CA file is the one its web server's certificate is checked
    // against (this element takes one file of CAs in place of the system's).
    if (!self->caFile.isEmpty() && hasProperty(source, "ssl-ca-file"))
        g_object_set(source, "ssl-ca-file", QFile::encodeName(self->caFile).constData(), nullptr);
}

bool SourceDriver::Pipeline::buildMultipartJpeg(const QString &uri)
{
    GstElement *source = makeHttpJpegSource();
    if (!source)
        return false;
    setOwnSource(source, uri);
    GstElement *sink = makeSink(true);
    tapElement(source, recorder, EncodedFrame::Format::Jpeg);
    gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
    const bool linked = gst_element_link(source, sink);
    videoLinked = linked;
    return linked;
}

bool SourceDriver::Pipeline::buildOwnRtsp(const QString &uri)
{
    GstElement *source = makeRtspH264Source();
    GstElement *decoder = gst_element_factory_make("avdec_h264", nullptr);
    GstElement *filter = sizeFilter();
    GstElement *convert = gst_element_factory_make("videoconvert", nullptr);
    if (!source || !decoder || !filter || !convert) {
        // The RTP route's decoder then says what is missing.
        dropElements({source, decoder, filter, convert});
        return false;
    }
    if (hasProperty(decoder, "max-threads"))
        g_object_set(decoder, "max-threads", 1, nullptr);
    setOwnSource(source, uri);
    GstElement *sink = makeSink(false);
    tapElement(source, recorder, EncodedFrame::Format::H264);
    gst_bin_add_many(GST_BIN(pipeline), source, decoder, filter, convert, sink, nullptr);
    const bool linked = gst_element_link_many(source, decoder, filter, convert, sink, nullptr);
    watchDecoder(decoder);
    videoLinked = linked;
    return linked;
}

void SourceDriver::Pipeline::setOwnSource(GstElement *source, const QString &uri)
{
    g_object_set(source, "location", uri.toUtf8().constData(), "timeout", kAnswerMs, nullptr);
    if (!caFile.isEmpty())
        g_object_set(source, "ca-file", QFile::encodeName(caFile).constData(), nullptr);
    if (!user.isEmpty())
        g_object_set(source, "user-id", user.toUtf8().constData(), nullptr);
    if (!password.isEmpty())
        g_object_set(source, "user-pw", password.toUtf8().constData(), nullptr);
}

bool SourceDriver::Pipeline::buildOwnRtp(const QString &uri)
{
    GstElement *source = makeRtspH264Source();
    GstElement *decoder = gst_element_factory_make("decodebin", nullptr);
    if (!source || !decoder) {
        dropElements({source, decoder});
        return false;
    }
    setOwnSource(source, uri);
    g_object_set(source, "rtp", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, decoder, nullptr);
    gst_element_link(source, decoder);
    g_signal_connect(decoder, "pad-added", G_CALLBACK(&Pipeline::padAdded), this);
    g_signal_connect(decoder, "autoplug-continue", G_CALLBACK(&Pipeline::autoplugContinue), this);
    g_signal_connect(decoder, "no-more-pads", G_CALLBACK(&Pipeline::noMorePads), this);
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(&Pipeline::elementAdded), this);
    return true;
}

bool SourceDriver::Pipeline::buildDecode(const QString &uri)
{
    GstElement *decoder = gst_element_factory_make("uridecodebin", nullptr);
    if (!decoder)
        return false;
    gst_bin_add(GST_BIN(pipeline), decoder);
    g_object_set(decoder, "uri", uri.toUtf8().constData(), nullptr);
    g_signal_connect(decoder, "pad-added", G_CALLBACK(&Pipeline::padAdded), this);
    g_signal_connect(decoder, "autoplug-continue", G_CALLBACK(&Pipeline::autoplugContinue), this);
    g_signal_connect(decoder, "no-more-pads", G_CALLBACK(&Pipeline::noMorePads), this);
    g_signal_connect(decoder, "source-setup", G_CALLBACK(&Pipeline::sourceSetup), this);
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(&Pipeline::elementAdded), this);
    return true;
}

} // namespace torv
