#pragma once

// The GStreamer side of a SourceDriver: the pipeline of one attempt, the newest frame its
// streaming threads write, the bus messages kept for the driver, and the builders of its routes
// (source_routes.cpp).
//
// Encoded frames: the place for a tap that takes them as they come, before any decoding, is
//   - newSample() for JPEG pictures (MJPEG over HTTP, and JPEG that decodebin leaves whole): the
//     sample holds one whole JPEG picture, its size already checked against the bound;
//   - the sink pad of the decoder in buildOwnRtsp() (RTSP H.264), by a probe added after
//     watchDecoder()'s, which drops what holds an SPS above the bound first: each buffer is one
//     access unit in the byte-stream format (AU alignment), the SPS and PPS inline before each
//     key frame (the description's put there when the camera sends none).
// A tap there must only take a reference and return at once: it runs on the streaming thread.
// The clips' taps (clip_taps.h) sit on the sources' src pads and after a file's h264parse.

#include "detector/sources/clip_taps.h"
#include "detector/sources/frame_conversion.h"
#include "detector/sources/source_driver.h"
#include "detector/sources/stream_limits.h"

#include <QString>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

namespace torv {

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
    QString caFile; // rtsps, https: the source's own CA or certificate (PEM), trusted besides the system's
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
    std::atomic<int> h264LengthSize{0}; // the size of the H.264 NAL units' sizes: 0 for start codes
    std::mutex messagesMutex;
    std::vector<GstMessage *> messages; // the bus messages the driver acts on, oldest first
    std::atomic<std::int64_t> received{0};
    std::atomic<std::int64_t> lastFrameUs{0}; // g_get_monotonic_time() of the newest frame
    std::shared_ptr<ClipRecorder> recorder; // the driver's clips, fed by the taps (clip_taps.h)
    RawConverter raw;                         // the Qt thread's
    std::shared_ptr<RawConverter> fullSizeRaw = std::make_shared<RawConverter>(true); // the Qt thread's
    ~Pipeline();

    // From any thread: the driver looks at the bus and the flags soon, once for any number of
    // news until it has.
    void tellNews();

    void detach();

    // A picture above the bound: said once by the driver, never decoded nor kept.
    void refuseSize(int width, int height);

    // The caps a decoder gives, seen before they reach the elements after it. They go on: where a
    // caps filter follows the decoder it refuses them, and the decoder makes no picture of that
    // size; elsewhere no frame is kept from now on and the driver ends the pipeline.
    static GstPadProbeReturn decodedCaps(GstPad *, GstPadProbeInfo *info, gpointer data);

    void watchDecoder(GstElement *decoder);

    // What an H.264 decoder takes in (buffers, and the caps' codec_data): an SPS above the bound
    // is refused there (refuseSize), one that cannot be read is dropped with what holds it.
    static GstPadProbeReturn encodedH264(GstPad *, GstPadProbeInfo *info, gpointer data);
    bool admitH264(GstBuffer *buffer);
    bool admitH264(const H264Check &check);

    static GstElement *sizeFilter();

    void setFallBack();

    // Called in the thread that posts: the messages the driver acts on are kept for it (and wake
    // it), the rest (state changes, stream status, latency, QoS ...) are dropped there. Nothing
    // stays on the bus.
    static GstBusSyncReply busMessage(GstBus *, GstMessage *msg, gpointer data);

    std::vector<GstMessage *> takeMessages();

    void watchBus();

    static GstFlowReturn newSample(GstAppSink *sink, gpointer data);

    GstElement *makeSink(bool jpeg);

    // The routes (source_routes.cpp).

    // Adds the elements, links them in a row, starts them, and links pad to the first; false
    // when an element is not installed (none is then added).
    bool linkChain(GstPad *pad, std::initializer_list<GstElement *> chain);

    void discard(GstPad *pad);

    // Links a pad of the general decoder: the first video stream to the frame sink, the rest
    // nowhere.
    static void padAdded(GstElement *, GstPad *pad, gpointer data);

    // A multipart stream may add parts of new types at any time: the decoder would wait for more
    // before showing anything. A camera's stream is one stream of JPEG pictures.
    // A video decoder's caps are looked at before they go on: a picture above the bound is
    // refused there.
    static void elementAdded(GstBin *, GstBin *, GstElement *element, gpointer data);

    // JPEG frames stay JPEG: they are decoded only when a frame is asked for.
    static gboolean autoplugContinue(GstElement *, GstPad *, GstCaps *caps, gpointer);

    static void noMorePads(GstElement *element, gpointer data);

    // The network element: bounded waits, short RTSP latency, the password as a property.
    static void sourceSetup(GstElement *, GstElement *source, gpointer data);

    // --- MJPEG over HTTP: the program's own HTTP source ! appsink, no decoder, no queues. The
    // source reads the multipart stream with every size bounded and follows no redirect to
    // another place; an answer that is not a multipart JPEG stream goes to the general decoder.
    bool buildMultipartJpeg(const QString &uri);

    // --- RTSP H.264 over TCP: the program's own source ! one-thread decoder ! appsink. The
    // source reads the connection in bursts and gives whole pictures; whatever it cannot read it
    // hands on to its RTP route (otherRtspRoute).
    bool buildOwnRtsp(const QString &uri);

    // The program's own HTTP or RTSP source: where, how long an answer may take, the CA file, the
    // credentials.
    void setOwnSource(GstElement *source, const QString &uri);

    // --- RTSP, any other codec: the program's own source giving RTP ! decodebin, which finds
    // the depayloader and the decoder (JPEG stays JPEG). The source bounds the answers and a
    // picture's packets; the decoders' caps are watched for the picture's size.
    bool buildOwnRtp(const QString &uri);

    // --- Anything else (files, other schemes, and what the direct routes cannot read).
    bool buildDecode(const QString &uri);
};

} // namespace torv
