#pragma once

// SourceDriver: a network camera (RTSP, MJPEG over HTTP, anything GStreamer reads from a URL) or
// a video file as a capture driver, on a GStreamer pipeline of its own ending in an appsink that
// keeps the newest frame only (late frames are dropped, no queue grows).
//
// - Frames become Format_RGB32 images when asked for (newestFrame), once per new frame. A JPEG
//   stream (MJPEG over HTTP or RTSP) is kept as its JPEG bytes and decoded only then, so a
//   stream nobody looks at costs no decoding beyond the frames that are analysed.
// - frameReady() is said only while someone is connected to it, once per frame taken: after a
//   notice, the next one waits until newestFrame() has been called. Nobody following costs no
//   wake of this thread per frame.
// - MJPEG over HTTP is read by the program's own HTTP source (http_source.h: libcurl, every size
//   bounded, no redirect to another place). RTSP is read by the program's own RTSP source
//   (rtsp_source.h: over TCP, the connection read in bursts): H.264 as whole pictures straight to
//   a one-thread decoder in the thread that reads, another codec as RTP to the depayloader and
//   decoder that decodebin finds; rtsps:// (TLS) too, the certificate checked. GStreamer's
//   rtspsrc is never used (another RTSP scheme is refused). Anything else, and an http stream
//   that is not multipart JPEG, goes through uridecodebin, redirects not followed: a clip that
//   the HTTP source reached through a redirect (same scheme, host and port) is given to it at
//   that final address.
// - A picture above kMaxPictureSide on a side (stream_limits.h) is refused before it is decoded:
//   from a JPEG's header, or from a decoder's caps (a caps filter after the H.264 decoder keeps
//   it from making pictures of that size). It is said once, as the failure or the loss's cause.
// - Stopping waits at most 1.5 s for the pipeline to come down (off the Qt thread): an element
//   that cannot be brought down in time is left to end on its own, waking nobody.
// - The Qt thread is woken by the pipeline only for news (an error, the end, the first frame, a
//   stream for uridecodebin) and by a loss watchdog set to the moment a frame would be late.
// - A file plays at its own speed and starts again at its end (not a loss).
// - A live source that stops (an error, the stream's end, no frame for silenceMs) is lost:
//   signalLost(), then new attempts after 1 s, 2 s, 4 s ... up to 30 s between them, and
//   signalBack() at the first frame of a new attempt.
// - A source that cannot be opened at the first attempt (malformed URL, unknown host, refused,
//   wrong password, not video, no decoder) ends with failed(): the text names the source,
//   password hidden, and the cause.
// The password of a URL is given to the network element as properties, never in the URL that
// GStreamer logs, and never appears in a text of this driver.
//
// Its rooms: source_pipeline.h (the pipeline of an attempt, its newest frame and bus, and where
// encoded frames can be tapped), source_routes.cpp (one builder per route), frame_conversion.h
// (frames to images), source_news.cpp (the pipeline's news and the causes it gives),
// connection_probe.h (what the network says when a route said nothing), source_wording.h (texts),
// and this driver: the attempts, the loss watchdog and the retries.

#include "detector/capture/capture_driver.h"
#include "detector/sources/sources.h"

#include <QImage>
#include <QTimer>

#include <cstdint>
#include <memory>

namespace torv {

class ClipRecorder;

class SourceDriver : public CaptureDriver {
    Q_OBJECT

  public:
    enum class State { Stopped, Connecting, Playing, Lost };
    struct Timing {
        int connectMs = 10000; // the first frame must come within this
        int silenceMs = 5000;  // a live source without a frame for this long is lost
        int firstRetryMs = 1000;
        int maxRetryMs = 30000;
    };

    explicit SourceDriver(SourceEntry source, QObject *parent = nullptr);
    ~SourceDriver() override;

    // The source's name ("Source" when it has none); the version is its URL or path, password
    // hidden.
    QString name() const override;
    QString version() const override;
    bool start() override;
    void stop() override;
    bool isStarted() const override { return m_state != State::Stopped; }
    QImage newestFrame() override;
    std::function<QImage()> fullSizeFrame() override;
    std::function<FullSizeFrame()> fullSizePicture() override;
    std::shared_ptr<ClipControl> clips() override;
    std::optional<AnalysisMode> analysisMode() const override;
    bool formatDialog(QWidget *parent) override;
    bool sourceDialog(QWidget *parent) override;

    const SourceEntry &source() const { return m_source; }
    State state() const { return m_state; }
    void setTiming(const Timing &timing) { m_timing = timing; }
    // The delay before the next attempt while lost.
    int retryDelayMs() const { return m_retryMs; }
    // Frames that arrived, and frames turned into images (a JPEG stream decodes only these).
    std::int64_t framesReceived() const;
    std::int64_t framesConverted() const { return m_converted; }

  protected:
    void connectNotify(const QMetaMethod &signal) override;

  private:
    struct Pipeline;

    bool openPipeline();
    void closePipeline();
    bool isCurrent(std::uint64_t pipeline) const;
    // A bus message, the first frame, or a stream for the general decoder.
    void onNews(std::uint64_t from);
    void onFrame(std::uint64_t from);
    std::int64_t watchDeadlineUs() const; // -1: none
    void armWatch();
    void watch();
    // The first frame of an attempt: playing, and back when it was lost.
    void notePlaying();
    bool followed() const;
    void fail(const QString &cause);
    void retry();
    void reportFailure(const QString &cause);
    bool isFile() const;

    SourceEntry m_source;
    Timing m_timing;
    State m_state = State::Stopped;
    std::unique_ptr<Pipeline> m_pipeline;
    std::uint64_t m_pipelines = 0; // made since construction
    QTimer m_watchTimer;
    QTimer m_retryTimer;
    std::int64_t m_attemptUs = 0;  // g_get_monotonic_time() when the attempt began
    bool m_generalDecoder = false; // uridecodebin, the direct route could not read the stream
    QString m_decoderUri;          // where the HTTP source ended (a same-place redirect), for it
    bool m_rtpRoute = false;       // the program's RTSP source gives RTP: not H.264 it reads itself
    bool m_hadFrame = false;       // in this attempt
    bool m_everPlayed = false;     // since start()
    int m_retryMs = 0;
    QString m_missingPlugin;
    std::uint64_t m_convertedSerial = 0;
    std::int64_t m_converted = 0;
    QImage m_image;
    std::function<QImage()> m_fullSize; // of m_image, when it was scaled
    std::function<FullSizeFrame()> m_fullSizePicture; // the same, as the pipeline holds it
    int m_probeGeneration = 0;
    // The clips of this source, fed by taps on its pipelines (which may outlive a stop).
    std::shared_ptr<ClipRecorder> m_recorder;
};

} // namespace torv
