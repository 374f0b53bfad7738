#include "detector/sources/source_driver.h"

#include "common/ini.h"
#include "detector/settings/language.h"
#include "detector/sources/http_source.h"
#include "detector/sources/rtsp_source.h"
#include "detector/sources/source_errors.h"
#include "detector/sources/sources.h"
#include "detector/sources/stream_limits.h"

#include "detector/analysis/frame_fit.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QImageReader>
#include <QMetaMethod>
#include <QMetaObject>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

#include "detector/sources/clip_taps.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/pbutils/missing-plugins.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace torv {

namespace {

constexpr int kProbeMs = 3000;
// The answer a server owes to a request (the README's "no answer within 3 s").
constexpr unsigned kAnswerMs = 3000;
// How long a stop waits for a pipeline to come down before leaving it to end on its own.
constexpr auto kStopWait = std::chrono::milliseconds(1500);

// A text of the sources' section of the language file; the English file's where no language is
// chosen (the headless watch).
QString text(const char *key)
{
    static constexpr const char *kSection = "Torv - TorvDetect - Sources";
    std::string t = LanguageText(kSection, key);
    if (t.empty())
        t = ReadIniValue(languageFileFor("Anglais"), kSection, key);
    return QString::fromStdString(t);
}

bool gstreamerReady()
{
    static const bool ready = gst_init_check(nullptr, nullptr, nullptr);
    return ready;
}

// The schemes of the program's RTSP client (rtsp_protocol.h): the transport hints (t: TCP, u: UDP)
// change nothing, the stream always comes over TCP; an s is TLS.
bool isRtspScheme(const QString &scheme)
{
    for (const char *known : {"rtsp", "rtspt", "rtspu", "rtsps", "rtspst", "rtspsu"})
        if (scheme == QLatin1String(known))
            return true;
    return false;
}

// Another RTSP scheme (tunnelled in HTTP, an SDP file ...): only GStreamer's RTSP element reads
// those, and the program does not let a camera reach it (its memory and redirects are not
// bounded).
bool isOtherRtspScheme(const QString &scheme)
{
    return scheme.startsWith(QLatin1String("rtsp")) && !isRtspScheme(scheme);
}

int defaultPort(const QString &scheme)
{
    if (isRtspScheme(scheme))
        return scheme.startsWith(QLatin1String("rtsps")) ? 322 : 554;
    if (scheme == QLatin1String("https"))
        return 443;
    return 80;
}

bool hasProperty(gpointer object, const char *name)
{
    return g_object_class_find_property(G_OBJECT_GET_CLASS(object), name) != nullptr;
}

// Raw frames (I420 from a decoder, or BGRx) become Format_RGB32 images through GStreamer's
// video converter, made once per format and size: its optimised routines take a fraction of the
// time of a per-pixel loop, which counts when a preview takes every frame.
class RawConverter {
  public:
    RawConverter() = default;
    RawConverter(const RawConverter &) = delete;
    RawConverter &operator=(const RawConverter &) = delete;
    ~RawConverter() { reset(); }

    // The frame at its own size, or scaled to `size` in the same pass when one is given.
    QImage convert(GstSample *sample, QSize scaledTo = QSize())
    {
        GstVideoInfo in;
        if (!gst_video_info_from_caps(&in, gst_sample_get_caps(sample)) || !prepare(in, scaledTo))
            return {};
        GstVideoFrame inFrame;
        if (!gst_video_frame_map(&inFrame, &m_in, gst_sample_get_buffer(sample), GST_MAP_READ))
            return {};
        // BGRx in memory is Format_RGB32 on a little-endian machine, 0xffRRGGBB on any.
        QImage image(GST_VIDEO_INFO_WIDTH(&m_out), GST_VIDEO_INFO_HEIGHT(&m_out), QImage::Format_RGB32);
        const auto size = static_cast<gsize>(image.sizeInBytes());
        GstBuffer *outBuffer =
            gst_buffer_new_wrapped_full(GstMemoryFlags(0), image.bits(), size, 0, size, nullptr, nullptr);
        GST_VIDEO_INFO_PLANE_STRIDE(&m_out, 0) = static_cast<gint>(image.bytesPerLine());
        GST_VIDEO_INFO_SIZE(&m_out) = size;
        GstVideoFrame outFrame;
        const bool mapped = gst_video_frame_map(&outFrame, &m_out, outBuffer, GST_MAP_WRITE);
        if (mapped) {
            gst_video_converter_frame(m_converter, &inFrame, &outFrame);
            gst_video_frame_unmap(&outFrame);
        }
        gst_buffer_unref(outBuffer);
        gst_video_frame_unmap(&inFrame);
        return mapped ? image : QImage();
    }

  private:
    bool prepare(const GstVideoInfo &in, QSize size)
    {
        if (size.isEmpty())
            size = QSize(GST_VIDEO_INFO_WIDTH(&in), GST_VIDEO_INFO_HEIGHT(&in));
        if (m_converter && gst_video_info_is_equal(&in, &m_in) && size == m_size)
            return true;
        reset();
        m_in = in;
        m_size = size;
        gst_video_info_set_format(&m_out, GST_VIDEO_FORMAT_BGRx, static_cast<guint>(size.width()),
                                  static_cast<guint>(size.height()));
        // The same frame rate and matrix: only the format changes.
        GST_VIDEO_INFO_FPS_N(&m_out) = GST_VIDEO_INFO_FPS_N(&in);
        GST_VIDEO_INFO_FPS_D(&m_out) = GST_VIDEO_INFO_FPS_D(&in);
        m_out.colorimetry = in.colorimetry;
        // Scaling down is linear: each output pixel still averages all the pixels it covers, at
        // about half the cost of the cubic default.
        GstStructure *config = gst_structure_new(
            "config", GST_VIDEO_CONVERTER_OPT_DITHER_METHOD, GST_TYPE_VIDEO_DITHER_METHOD, GST_VIDEO_DITHER_NONE,
            GST_VIDEO_CONVERTER_OPT_RESAMPLER_METHOD, GST_TYPE_VIDEO_RESAMPLER_METHOD,
            GST_VIDEO_RESAMPLER_METHOD_LINEAR, nullptr);
        m_converter = gst_video_converter_new(&m_in, &m_out, config);
        return m_converter != nullptr;
    }

    void reset()
    {
        if (m_converter)
            gst_video_converter_free(m_converter);
        m_converter = nullptr;
    }

    GstVideoConverter *m_converter = nullptr;
    QSize m_size;
    GstVideoInfo m_in{};
    GstVideoInfo m_out{};
};

// A JPEG frame as an image. With fit, a picture larger than the capture area is decoded straight
// at a fraction of its size (the decoder's 1/2, 1/4, 1/8 scaling skips most of the work) and
// placed in the capture area; *scaled says whether it was.
QImage jpegToImage(GstSample *sample, bool fit, bool *scaled = nullptr)
{
    if (scaled)
        *scaled = false;
    GstMapInfo map;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
        return {};
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(map.data), static_cast<qsizetype>(map.size));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device, "JPEG");
    const QSize size = reader.size();
    const bool fitting = fit && size.isValid() && needsFit(size);
    const QSize fitted = fitting ? fittedRect(size).size() : QSize();
    if (fitting) {
        // The largest of the decoder's scales (1/2, 1/4, 1/8) that keeps at least the fitted size;
        // asked for exactly, so that the decoder alone scales (below Qt's high-quality mark).
        int denominator = 1;
        for (const int d : {2, 4, 8})
            if ((size.width() + d - 1) / d >= fitted.width() &&
                (size.height() + d - 1) / d >= fitted.height())
                denominator = d;
        if (denominator > 1) {
            reader.setScaledSize(QSize((size.width() + denominator - 1) / denominator,
                                       (size.height() + denominator - 1) / denominator));
            reader.setQuality(25);
        }
    }
    QImage image = reader.read();
    gst_buffer_unmap(buffer, &map);
    if (image.isNull())
        return image;
    if (image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    if (!fitting)
        return image;
    if (image.size() != fitted)
        image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled)
        *scaled = true;
    return placeInCaptureArea(image, size);
}

// The frame of a sample at its own size, made from the sample when asked, by the converter
// given (one for all the full-size frames of a stream: it is made once per format and size).
std::function<QImage()> fullSizeOf(GstSample *sample, bool jpeg, std::shared_ptr<RawConverter> converter)
{
    std::shared_ptr<GstSample> kept(gst_sample_ref(sample), &gst_sample_unref);
    return [kept, jpeg, converter = std::move(converter)]() -> QImage {
        if (jpeg)
            return jpegToImage(kept.get(), false);
        return converter->convert(kept.get());
    };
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

// The GStreamer side: the pipeline and the newest frame, which the streaming threads write.
//
// A frame costs the streaming thread a pointer swap and the time of day; the Qt thread is woken
// only to announce a frame to someone who follows frameReady and has taken the frame announced
// before (newestFrame() asks for the next notice), for the first frame of the attempt, and for
// news: a bus message the driver acts on (an error, the end, a missing plugin) or a stream the
// general decoder must take over. The loss watchdog reads the time of the newest frame.
struct SourceDriver::Pipeline {
    // Cleared (under driverMutex) when the driver lets go of the pipeline: its threads, which may
    // outlive the stop, then wake nobody.
    std::mutex driverMutex;
    SourceDriver *driver = nullptr;
    std::uint64_t id = 0; // the driver's count of pipelines: a late wake of an older one is ignored
    GstElement *pipeline = nullptr;
    GstBus *bus = nullptr;
    QString user;
    QString password;
    QString caFile; // rtsps: the source's own CA or certificate (PEM), trusted besides the system's
    bool live = true;
    // Frames go out at the stream's own pace, not as fast as they decode: a clip that a web
    // server serves through the general decoder (a camera's stream comes at its pace anyway).
    bool paced = false;

    std::mutex mutex;
    GstSample *sample = nullptr; // the newest, under mutex
    bool jpeg = false;
    std::uint64_t serial = 0;
    std::atomic<bool> followed{false}; // someone listens to frameReady
    std::atomic<bool> noticeWanted{true};
    std::atomic<bool> videoLinked{false};
    // The direct route cannot read this stream (not multipart JPEG, another codec): the
    // general decoder takes it over.
    std::atomic<bool> fallBack{false};
    // The program's RTSP source reads this stream's RTP for a depayloader (another codec than
    // H.264 in packetization modes 0 and 1).
    std::atomic<bool> otherRtspRoute{false};
    std::atomic<bool> newsPending{false}; // a wake for news is on its way to the Qt thread
    std::atomic<bool> tooLarge{false};    // a picture above the bound came: nothing more is kept
    QString decoderUri; // the HTTP source's final address, for the general decoder (messagesMutex)
    std::atomic<int> tooLargeWidth{0};
    std::atomic<int> tooLargeHeight{0};
    std::mutex messagesMutex;
    std::vector<GstMessage *> messages; // the bus messages the driver acts on, oldest first
    std::atomic<std::int64_t> received{0};
    std::atomic<std::int64_t> lastFrameUs{0}; // g_get_monotonic_time() of the newest frame
    std::shared_ptr<ClipRecorder> recorder; // the driver's clips, fed by the taps
    RawConverter raw;                         // the Qt thread's
    std::shared_ptr<RawConverter> fullSizeRaw = std::make_shared<RawConverter>(); // the Qt thread's

    ~Pipeline()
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

    // From any thread: the driver looks at the bus and the flags soon, once for any number of
    // news until it has.
    void tellNews()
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

    void detach()
    {
        const std::lock_guard lock(driverMutex);
        driver = nullptr;
    }

    // A picture above the bound: said once by the driver, never decoded nor kept.
    void refuseSize(int width, int height)
    {
        if (tooLarge.load())
            return;
        // The size before the flag: whoever sees the flag finds the size.
        tooLargeWidth = width;
        tooLargeHeight = height;
        if (!tooLarge.exchange(true))
            tellNews();
    }

    // The caps a decoder gives, seen before they reach the elements after it. They go on: where a
    // caps filter follows the decoder it refuses them, and the decoder makes no picture of that
    // size; elsewhere no frame is kept from now on and the driver ends the pipeline.
    static GstPadProbeReturn decodedCaps(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
            return GST_PAD_PROBE_OK;
        GstCaps *caps = nullptr;
        gst_event_parse_caps(event, &caps);
        const GstStructure *st = caps ? gst_caps_get_structure(caps, 0) : nullptr;
        int width = 0;
        int height = 0;
        if (st && gst_structure_get_int(st, "width", &width) &&
            gst_structure_get_int(st, "height", &height) && pictureTooLarge(width, height)) {
            static_cast<Pipeline *>(data)->refuseSize(width, height);
        }
        return GST_PAD_PROBE_OK;
    }

    void watchDecoder(GstElement *decoder)
    {
        GstPad *pad = gst_element_get_static_pad(decoder, "src");
        if (!pad)
            return;
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &Pipeline::decodedCaps, this, nullptr);
        gst_object_unref(pad);
    }

    static GstElement *sizeFilter()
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

    void setFallBack()
    {
        fallBack = true;
        tellNews();
    }

    // Called in the thread that posts: the messages the driver acts on are kept for it (and wake
    // it), the rest (state changes, stream status, latency, QoS ...) are dropped there. Nothing
    // stays on the bus.
    static GstBusSyncReply busMessage(GstBus *, GstMessage *msg, gpointer data)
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

    std::vector<GstMessage *> takeMessages()
    {
        const std::lock_guard lock(messagesMutex);
        return std::exchange(messages, {});
    }

    void watchBus()
    {
        bus = gst_element_get_bus(pipeline);
        gst_bus_set_sync_handler(bus, &Pipeline::busMessage, this, nullptr);
    }

    static GstFlowReturn newSample(GstAppSink *sink, gpointer data)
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

    GstElement *makeSink(bool jpeg)
    {
        GstElement *sink = gst_element_factory_make("appsink", nullptr);
        GstCaps *caps = gst_caps_from_string(jpeg ? "image/jpeg" : "video/x-raw,format=(string){I420,BGRx}");
        // The newest frame only, kept here (not as the sink's last sample too).
        g_object_set(sink, "caps", caps, "max-buffers", 1u, "drop", TRUE, "sync",
                     live && !paced ? FALSE : TRUE, "enable-last-sample", FALSE, nullptr);
        gst_caps_unref(caps);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &Pipeline::newSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
        return sink;
    }

    // Adds the elements, links them in a row, starts them, and links pad to the first; false
    // when an element is not installed (none is then added).
    bool linkChain(GstPad *pad, std::initializer_list<GstElement *> chain)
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

    void discard(GstPad *pad)
    {
        GstElement *sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        linkChain(pad, {sink});
    }

    // Links a pad of the general decoder: the first video stream to the frame sink, the rest
    // nowhere.
    static void padAdded(GstElement *, GstPad *pad, gpointer data)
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
                self->linkChain(pad,
                                {gst_element_factory_make("videoconvert", nullptr), self->makeSink(false)});
        } else {
            self->discard(pad);
        }
    }

    // A multipart stream may add parts of new types at any time: the decoder would wait for more
    // before showing anything. A camera's stream is one stream of JPEG pictures.
    // A video decoder's caps are looked at before they go on: a picture above the bound is
    // refused there.
    static void elementAdded(GstBin *, GstBin *, GstElement *element, gpointer data)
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

    // JPEG frames stay JPEG: they are decoded only when a frame is asked for.
    static gboolean autoplugContinue(GstElement *, GstPad *, GstCaps *caps, gpointer)
    {
        const GstStructure *st = gst_caps_get_structure(caps, 0);
        return !(st && gst_structure_has_name(st, "image/jpeg"));
    }

    static void noMorePads(GstElement *element, gpointer data)
    {
        auto *self = static_cast<Pipeline *>(data);
        if (!self->videoLinked.load() && !self->fallBack.load())
            GST_ELEMENT_ERROR(element, STREAM, WRONG_TYPE, ("no video"),
                              ("the source holds no video stream"));
    }

    // The network element: bounded waits, short RTSP latency, the password as a property.
    static void sourceSetup(GstElement *, GstElement *source, gpointer data)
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
    }

    // --- MJPEG over HTTP: the program's own HTTP source ! appsink, no decoder, no queues. The
    // source reads the multipart stream with every size bounded and follows no redirect to
    // another place; an answer that is not a multipart JPEG stream goes to the general decoder.
    bool buildMultipartJpeg(const QString &uri)
    {
        GstElement *source = makeHttpJpegSource();
        if (!source)
            return false;
        g_object_set(source, "location", uri.toUtf8().constData(), "timeout", kAnswerMs, nullptr);
        if (!user.isEmpty())
            g_object_set(source, "user-id", user.toUtf8().constData(), nullptr);
        if (!password.isEmpty())
            g_object_set(source, "user-pw", password.toUtf8().constData(), nullptr);
        GstElement *sink = makeSink(true);
        tapElement(source, recorder, EncodedFrame::Format::Jpeg);
        gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
        const bool linked = gst_element_link(source, sink);
        videoLinked = linked;
        return linked;
    }

    // --- RTSP H.264 over TCP: the program's own source ! one-thread decoder ! appsink. The
    // source reads the connection in bursts and gives whole pictures; whatever it cannot read it
    // hands on to its RTP route (otherRtspRoute).
    bool buildOwnRtsp(const QString &uri)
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
        setRtspSource(source, uri);
        GstElement *sink = makeSink(false);
        tapElement(source, recorder, EncodedFrame::Format::H264);
        gst_bin_add_many(GST_BIN(pipeline), source, decoder, filter, convert, sink, nullptr);
        const bool linked = gst_element_link_many(source, decoder, filter, convert, sink, nullptr);
        watchDecoder(decoder);
        videoLinked = linked;
        return linked;
    }

    void setRtspSource(GstElement *source, const QString &uri)
    {
        g_object_set(source, "location", uri.toUtf8().constData(), "timeout", kAnswerMs, nullptr);
        if (!caFile.isEmpty())
            g_object_set(source, "ca-file", QFile::encodeName(caFile).constData(), nullptr);
        if (!user.isEmpty())
            g_object_set(source, "user-id", user.toUtf8().constData(), nullptr);
        if (!password.isEmpty())
            g_object_set(source, "user-pw", password.toUtf8().constData(), nullptr);
    }

    // --- RTSP, any other codec: the program's own source giving RTP ! decodebin, which finds
    // the depayloader and the decoder (JPEG stays JPEG). The source bounds the answers and a
    // picture's packets; the decoders' caps are watched for the picture's size.
    bool buildOwnRtp(const QString &uri)
    {
        GstElement *source = makeRtspH264Source();
        GstElement *decoder = gst_element_factory_make("decodebin", nullptr);
        if (!source || !decoder) {
            dropElements({source, decoder});
            return false;
        }
        setRtspSource(source, uri);
        g_object_set(source, "rtp", TRUE, nullptr);
        gst_bin_add_many(GST_BIN(pipeline), source, decoder, nullptr);
        gst_element_link(source, decoder);
        g_signal_connect(decoder, "pad-added", G_CALLBACK(&Pipeline::padAdded), this);
        g_signal_connect(decoder, "autoplug-continue", G_CALLBACK(&Pipeline::autoplugContinue), this);
        g_signal_connect(decoder, "no-more-pads", G_CALLBACK(&Pipeline::noMorePads), this);
        g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(&Pipeline::elementAdded), this);
        return true;
    }

    // --- Anything else (files, other schemes, and what the direct routes cannot read).
    bool buildDecode(const QString &uri)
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
};

// The words of a cause that the program's own sources name (source_errors.h).
QString SourceDriver::causeText(const char *name, const QString &detail)
{
    const std::string_view n(name);
    if (n == cause::kNoAnswer)
        return text("SrcNoAnswer").arg(detail);
    if (n == cause::kRedirect)
        return text("SrcRedirect").arg(detail);
    if (n == cause::kRedirectLoop)
        return text("SrcRedirectLoop").arg(detail);
    if (n == cause::kHeadersTooLarge)
        return text("SrcHeaders").arg(detail);
    if (n == cause::kPartTooLarge)
        return text("SrcPartTooLarge").arg(detail);
    if (n == cause::kNoVideo)
        return text("SrcNotVideo");
    if (n == cause::kNoTcp)
        return text("SrcNoTcp").arg(detail);
    if (n == cause::kStatus)
        return text("SrcStatus").arg(detail);
    if (n == cause::kClosed)
        return text("SrcClosed").arg(detail);
    if (n == cause::kTlsUntrusted)
        return text("SrcTlsUntrusted").arg(detail);
    if (n == cause::kTlsName)
        return text("SrcTlsName").arg(detail);
    if (n == cause::kTlsHandshake)
        return text("SrcTlsHandshake").arg(detail);
    if (n == cause::kTlsCaFile)
        return text("SrcTlsCaFile").arg(detail);
    return text("SrcUnreadable").arg(detail);
}

SourceDriver::SourceDriver(SourceEntry source, QObject *parent)
    : CaptureDriver(parent), m_source(std::move(source)), m_recorder(std::make_shared<ClipRecorder>())
{
    m_watchTimer.setSingleShot(true);
    connect(&m_watchTimer, &QTimer::timeout, this, &SourceDriver::watch);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &SourceDriver::retry);
}

SourceDriver::~SourceDriver()
{
    stop();
}

QString SourceDriver::name() const
{
    const QString n = m_source.name.trimmed();
    return n.isEmpty() ? QStringLiteral("Source") : n;
}

QString SourceDriver::version() const
{
    return hidePassword(m_source.url);
}

bool SourceDriver::isFile() const
{
    return isFileSource(m_source.url);
}

std::int64_t SourceDriver::framesReceived() const
{
    return m_pipeline ? m_pipeline->received.load() : 0;
}

bool SourceDriver::start()
{
    stop();
    m_image = QImage();
    m_fullSize = {};
    m_everPlayed = false;
    m_generalDecoder = false;
    m_rtpRoute = false;
    m_retryMs = m_timing.firstRetryMs;
    m_state = State::Connecting;
    m_decoderUri.clear();
    QString problem = sourceProblem(m_source.url);
    const QString scheme = QUrl(m_source.url.trimmed()).scheme().toLower();
    if (problem.isEmpty() && !isFile() && isOtherRtspScheme(scheme))
        problem = text("SrcRtspScheme").arg(scheme);
    if (!problem.isEmpty()) {
        // Said once the caller has taken its return: its controls are already set.
        QTimer::singleShot(0, this, [this, problem] { reportFailure(problem); });
        return true;
    }
    if (!openPipeline())
        QTimer::singleShot(0, this, [this] { reportFailure(text("SrcCannotRead")); });
    return true;
}

std::optional<AnalysisMode> SourceDriver::analysisMode() const
{
    return m_source.analysis;
}

ClipControl *SourceDriver::clips()
{
    return m_recorder.get();
}

std::function<QImage()> SourceDriver::fullSizeFrame()
{
    return m_fullSize;
}

void SourceDriver::stop()
{
    m_retryTimer.stop();
    ++m_probeGeneration;
    closePipeline();
    m_recorder->lost();
    m_state = State::Stopped;
}

bool SourceDriver::openPipeline()
{
    closePipeline();
    m_hadFrame = false;
    m_missingPlugin.clear();
    m_convertedSerial = 0;
    m_attemptUs = g_get_monotonic_time();
    if (!gstreamerReady())
        return false;
    QString uri = m_source.url.trimmed();
    auto p = std::make_unique<Pipeline>();
    p->driver = this;
    p->recorder = m_recorder;
    p->id = ++m_pipelines;
    p->live = !isFile();
    p->followed = followed();
    if (isFile()) {
        if (!uri.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
            uri = QUrl::fromLocalFile(QFileInfo(uri).absoluteFilePath()).toString(QUrl::FullyEncoded);
    } else {
        // The credentials go to the network element as properties, not in the logged URI.
        QUrl url(uri);
        p->user = url.userName();
        p->password = url.password();
        url.setUserInfo(QString());
        uri = url.toString(QUrl::FullyEncoded);
    }
    p->pipeline = gst_pipeline_new(nullptr);
    if (!p->pipeline)
        return false;
    const QString scheme = QUrl(uri).scheme().toLower();
    bool built = false;
    if (!isFile() && isRtspScheme(scheme)) {
        // Every RTSP stream, TLS or not, is read by the program's own client: never handed to
        // GStreamer's RTSP element, whose memory and redirects the program does not bound.
        p->caFile = m_source.caFile.trimmed();
        if (!((!m_rtpRoute && p->buildOwnRtsp(uri)) || p->buildOwnRtp(uri)))
            return false;
        built = true;
    } else if (!isFile() && isOtherRtspScheme(scheme)) {
        return false;
    } else if (!isFile() && !m_generalDecoder &&
               (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
        built = p->buildMultipartJpeg(uri);
    }
    if (!built) {
        p->paced = scheme == QLatin1String("http") || scheme == QLatin1String("https");
        // A clip that the HTTP source reached through a redirect is read at the address it
        // vetted (same scheme, host and port): the general decoder follows no redirect.
        if (p->paced && m_generalDecoder && !m_decoderUri.isEmpty())
            uri = m_decoderUri;
        if (!p->buildDecode(uri))
            return false;
    }
    p->watchBus();
    m_pipeline = std::move(p);
    // A failure to start leaves its reason on the bus, which wakes onNews().
    gst_element_set_state(m_pipeline->pipeline, GST_STATE_PLAYING);
    armWatch();
    return true;
}

namespace {

// Brings a pipeline down on a thread of its own, waiting for it at most kStopWait: an element
// that cannot be brought down in time (a network element waiting inside a call) is left to end
// on its own, or with the process. Its threads wake nobody any more (detached).
template <typename P> void endPipeline(std::unique_ptr<P> pipeline)
{
    struct Ending {
        std::mutex mutex;
        std::condition_variable done;
        bool ended = false;
    };
    auto ending = std::make_shared<Ending>();
    std::thread([pipeline = std::move(pipeline), ending]() mutable {
        pipeline.reset(); // the state change to NULL joins the streaming threads
        const std::lock_guard lock(ending->mutex);
        ending->ended = true;
        ending->done.notify_all();
    }).detach();
    std::unique_lock lock(ending->mutex);
    ending->done.wait_for(lock, kStopWait, [&] { return ending->ended; });
}

} // namespace

void SourceDriver::closePipeline()
{
    m_watchTimer.stop();
    if (!m_pipeline)
        return;
    m_pipeline->detach();
    endPipeline(std::move(m_pipeline));
}

bool SourceDriver::isCurrent(std::uint64_t pipeline) const
{
    return m_pipeline && m_pipeline->id == pipeline;
}

// Qt may hold its connection lock here: the follower is recorded, not counted. The last one's
// disconnection is seen at the next notice (onFrame), which then stops the notices.
void SourceDriver::connectNotify(const QMetaMethod &signal)
{
    if (signal == QMetaMethod::fromSignal(&CaptureDriver::frameReady) && m_pipeline)
        m_pipeline->followed = true;
}

bool SourceDriver::followed() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&CaptureDriver::frameReady));
}

void SourceDriver::notePlaying()
{
    if (m_hadFrame || !m_pipeline || m_pipeline->received.load() == 0)
        return;
    m_hadFrame = true;
    const State before = m_state;
    m_state = State::Playing;
    m_everPlayed = true;
    m_retryMs = m_timing.firstRetryMs;
    armWatch();
    if (before == State::Lost)
        emit signalBack(sourceLabel(m_source));
}

void SourceDriver::onFrame(std::uint64_t from)
{
    if (!isCurrent(from))
        return; // a notice of a pipeline that is gone
    notePlaying();
    if (!m_pipeline)
        return;
    if (!followed()) {
        m_pipeline->followed = false;
        return;
    }
    emit frameReady();
}

QImage SourceDriver::newestFrame()
{
    if (!m_pipeline)
        return m_image;
    // Whoever follows frameReady hears of the next frame once it has taken this one.
    m_pipeline->noticeWanted = true;
    GstSample *sample = nullptr;
    bool jpeg = false;
    {
        const std::lock_guard lock(m_pipeline->mutex);
        if (m_pipeline->serial == m_convertedSerial || !m_pipeline->sample)
            return m_image;
        m_convertedSerial = m_pipeline->serial;
        sample = gst_sample_ref(m_pipeline->sample);
        jpeg = m_pipeline->jpeg;
    }
    // The first frame of an attempt after a loss is handed over only once signalBack() has been
    // said (the analysis then forgets the frame before the gap), even before its news is read.
    notePlaying();
    QImage image;
    bool scaled = false;
    if (m_pipeline) {
        if (jpeg) {
            image = jpegToImage(sample, true, &scaled);
        } else {
            const GstStructure *st = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
            int width = 0, height = 0;
            if (st && gst_structure_get_int(st, "width", &width) &&
                gst_structure_get_int(st, "height", &height) && needsFit(QSize(width, height))) {
                // Scaled in the same pass as the conversion, then placed in the capture area.
                const QSize original(width, height);
                image = m_pipeline->raw.convert(sample, fittedRect(original).size());
                if (!image.isNull()) {
                    image = placeInCaptureArea(image, original);
                    scaled = true;
                }
            } else {
                image = m_pipeline->raw.convert(sample);
            }
        }
    }
    if (!image.isNull()) {
        m_image = image;
        m_fullSize = scaled ? fullSizeOf(sample, jpeg, m_pipeline->fullSizeRaw) : std::function<QImage()>();
        ++m_converted;
    }
    gst_sample_unref(sample);
    return m_image;
}

void SourceDriver::onNews(std::uint64_t from)
{
    if (!isCurrent(from))
        return;
    m_pipeline->newsPending = false; // news from now on wakes this again
    // Not a stream the route taken reads: the next route tries it, from now until the next
    // start. The program's RTSP source hands another codec than H.264 on to its RTP route; the
    // HTTP source hands what is not multipart JPEG on to the general decoder. A picture above the
    // bound ends the attempt first.
    if (m_pipeline->tooLarge.load()) {
        // Said once: a new attempt that meets it again while lost says nothing more.
        fail(text("SrcPictureTooLarge")
                 .arg(m_pipeline->tooLargeWidth.load())
                 .arg(m_pipeline->tooLargeHeight.load())
                 .arg(kMaxPictureSide));
        return;
    }
    bool *const nextRoute = m_pipeline->otherRtspRoute.load() && !m_rtpRoute   ? &m_rtpRoute
                            : m_pipeline->fallBack.load() && !m_generalDecoder ? &m_generalDecoder
                                                                               : nullptr;
    if (nextRoute) {
        *nextRoute = true;
        if (nextRoute == &m_generalDecoder) {
            const std::lock_guard lock(m_pipeline->messagesMutex);
            m_decoderUri = m_pipeline->decoderUri;
        }
        const bool hadFrame = m_hadFrame;
        openPipeline();
        m_hadFrame = hadFrame;
        if (!m_pipeline)
            fail(QString());
        return;
    }
    // Frames that came before an error or the end: the source played, and what follows is a
    // loss, not a failure to open it.
    notePlaying();
    if (!isCurrent(from))
        return;
    const std::vector<GstMessage *> messages = m_pipeline->takeMessages();
    for (GstMessage *msg : messages) {
        // After a failure or on a new pipeline the older messages say nothing more.
        if (!isCurrent(from)) {
            gst_message_unref(msg);
            continue;
        }
        switch (GST_MESSAGE_TYPE(msg)) {
        case GST_MESSAGE_ELEMENT:
            if (gst_is_missing_plugin_message(msg)) {
                gchar *what = gst_missing_plugin_message_get_description(msg);
                m_missingPlugin = QString::fromUtf8(what);
                g_free(what);
            }
            break;
        case GST_MESSAGE_EOS:
            if (isFile()) {
                // A file starts again at its end: not a loss.
                if (!gst_element_seek_simple(m_pipeline->pipeline, GST_FORMAT_TIME,
                                             GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0)) {
                    const bool hadFrame = m_hadFrame;
                    openPipeline();
                    m_hadFrame = hadFrame;
                }
            } else {
                fail(text("SrcEnded"));
            }
            break;
        case GST_MESSAGE_ERROR: {
            GError *error = nullptr;
            gst_message_parse_error(msg, &error, nullptr);
            // The HTTP status, where the source gives it (curlhttpsrc says 401 as "not found").
            const GstStructure *details = nullptr;
            gst_message_parse_error_details(msg, &details);
            guint httpStatus = 0;
            if (details)
                gst_structure_get_uint(details, "http-status-code", &httpStatus);
            QString cause;
            const gchar *named = details ? gst_structure_get_string(details, kCauseField) : nullptr;
            const gchar *detail = details ? gst_structure_get_string(details, kDetailField) : nullptr;
            if (named)
                cause = causeText(named, QString::fromUtf8(detail ? detail : ""));
            else if (httpStatus == 401 || httpStatus == 403)
                cause = text("SrcRefused");
            else if (!m_missingPlugin.isEmpty() ||
                     g_error_matches(error, GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN) ||
                     g_error_matches(error, GST_STREAM_ERROR, GST_STREAM_ERROR_CODEC_NOT_FOUND))
                cause = text("SrcNoDecoder")
                            .arg(m_missingPlugin.isEmpty() ? text("SrcItsFormat") : m_missingPlugin);
            else if (g_error_matches(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_AUTHORIZED))
                cause = text("SrcRefused");
            else if (g_error_matches(error, GST_STREAM_ERROR, GST_STREAM_ERROR_TYPE_NOT_FOUND) ||
                     g_error_matches(error, GST_STREAM_ERROR, GST_STREAM_ERROR_WRONG_TYPE) ||
                     g_error_matches(error, GST_STREAM_ERROR, GST_STREAM_ERROR_DEMUX) ||
                     g_error_matches(error, GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE))
                cause = text("SrcNotVideo");
            else if (g_error_matches(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND) && isFile())
                cause = text("SrcFileNotFound");
            else if (g_error_matches(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND))
                cause = text("SrcNotFound");
            // Otherwise the network is asked what went wrong (fail() does).
            g_error_free(error);
            fail(cause);
            break;
        }
        default:
            break;
        }
        gst_message_unref(msg);
    }
}

// The loss watchdog: a single-shot timer set to when the attempt's first frame is due, then to
// when the silence after the newest frame would be too long (a file has no such limit). While
// frames come it wakes once per silenceMs, finds a newer frame and sets itself again.
std::int64_t SourceDriver::watchDeadlineUs() const
{
    if (!m_hadFrame)
        return m_attemptUs + std::int64_t{m_timing.connectMs} * 1000;
    if (isFile())
        return -1;
    return m_pipeline->lastFrameUs.load() + std::int64_t{m_timing.silenceMs} * 1000;
}

void SourceDriver::armWatch()
{
    const std::int64_t deadline = m_pipeline ? watchDeadlineUs() : -1;
    if (deadline < 0) {
        m_watchTimer.stop();
        return;
    }
    const std::int64_t waitMs = (deadline - g_get_monotonic_time()) / 1000 + 1;
    m_watchTimer.start(static_cast<int>(std::clamp<std::int64_t>(waitMs, 1, 3600 * 1000)));
}

void SourceDriver::watch()
{
    if (!m_pipeline || m_state == State::Stopped)
        return;
    notePlaying();
    if (!m_pipeline)
        return;
    const std::int64_t deadline = watchDeadlineUs();
    if (deadline >= 0 && g_get_monotonic_time() > deadline) {
        if (m_hadFrame)
            fail(text("SrcSilence").arg(m_timing.silenceMs / 1000));
        else
            fail(text("SrcNoFirst").arg(m_timing.connectMs / 1000));
        return;
    }
    armWatch();
}

void SourceDriver::fail(const QString &cause)
{
    closePipeline();
    m_recorder->lost(); // the clip ends at the loss
    if (m_state == State::Playing) {
        m_state = State::Lost;
        emit signalLost(sourceLabel(m_source) + QStringLiteral(": ") +
                        (cause.isEmpty() ? text("SrcCut") : cause));
    }
    if (m_state == State::Lost) {
        m_retryTimer.start(m_retryMs);
        m_retryMs = std::min(m_retryMs * 2, m_timing.maxRetryMs);
        return;
    }
    if (!cause.isEmpty() || isFile()) {
        reportFailure(cause.isEmpty() ? text("SrcFileUnplayable") : cause);
        return;
    }
    // A network failure without a precise cause: the host and its port tell it.
    const QUrl url(m_source.url.trimmed());
    const QString host = url.host();
    const int port = url.port(defaultPort(url.scheme().toLower()));
    const int generation = ++m_probeGeneration;
    QHostInfo::lookupHost(host, this, [this, host, port, generation](const QHostInfo &info) {
        if (generation != m_probeGeneration)
            return;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            reportFailure(text("SrcUnknownHost").arg(host));
            return;
        }
        auto *socket = new QTcpSocket(this);
        auto *timer = new QTimer(socket);
        const QString where = QStringLiteral("%1:%2").arg(host).arg(port);
        auto done = [this, socket, generation](const QString &cause) {
            socket->abort();
            socket->deleteLater();
            if (generation == m_probeGeneration)
                reportFailure(cause);
        };
        // Connected: the server takes connections but its answer was not video (what it answered,
        // if anything, the route did not say).
        connect(socket, &QTcpSocket::connected, this,
                [done, where] { done(text("SrcSentNoVideo").arg(where)); });
        connect(socket, &QTcpSocket::errorOccurred, this, [done, where](QAbstractSocket::SocketError e) {
            done(e == QAbstractSocket::ConnectionRefusedError ? text("SrcConnRefused").arg(where)
                                                              : text("SrcCannotConnect").arg(where));
        });
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [done, where] { done(text("SrcNoAnswer").arg(where)); });
        timer->start(kProbeMs);
        socket->connectToHost(info.addresses().first(), static_cast<quint16>(port));
    });
}

void SourceDriver::reportFailure(const QString &cause)
{
    if (m_state == State::Stopped)
        return;
    stop();
    emit failed(sourceLabel(m_source) + QStringLiteral(": ") + cause);
}

void SourceDriver::retry()
{
    if (m_state != State::Lost)
        return;
    if (!openPipeline())
        fail(QString());
}

bool SourceDriver::formatDialog(QWidget *)
{
    return nothingToSet(text("SrcNothingToSet"));
}

bool SourceDriver::sourceDialog(QWidget *)
{
    return nothingToSet(text("SrcEditInSources"));
}

} // namespace torv
