#include "detector/sources/source_driver.h"

#include "detector/recording/clip_recorder.h"

#include "detector/analysis/frame_fit.h"
#include "detector/sources/connection_probe.h"
#include "detector/sources/source_pipeline.h"
#include "detector/sources/source_wording.h"
#include "detector/sources/sources.h"

#include <QFileInfo>
#include <QMetaMethod>
#include <QUrl>

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace torv {

namespace {

// How long a stop waits for a pipeline to come down before leaving it to end on its own.
constexpr auto kStopWait = std::chrono::milliseconds(1500);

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

} // namespace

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
    m_fullSizePicture = {};
    m_everPlayed = false;
    m_generalDecoder = false;
    m_rtpRoute = false;
    m_retryMs = m_timing.firstRetryMs;
    m_state = State::Connecting;
    m_decoderUri.clear();
    QString problem = sourceProblem(m_source.url);
    const QString scheme = QUrl(m_source.url.trimmed()).scheme().toLower();
    if (problem.isEmpty() && !isFile() && isOtherRtspScheme(scheme))
        problem = sourceText("SrcRtspScheme").arg(scheme);
    if (!problem.isEmpty()) {
        // Said once the caller has taken its return: its controls are already set.
        QTimer::singleShot(0, this, [this, problem] { reportFailure(problem); });
        return true;
    }
    if (!openPipeline())
        QTimer::singleShot(0, this, [this] { reportFailure(sourceText("SrcCannotRead")); });
    return true;
}

std::optional<AnalysisMode> SourceDriver::analysisMode() const
{
    return m_source.analysis;
}

std::shared_ptr<ClipControl> SourceDriver::clips()
{
    return m_recorder;
}

std::function<QImage()> SourceDriver::fullSizeFrame()
{
    return m_fullSize;
}

std::function<FullSizeFrame()> SourceDriver::fullSizePicture()
{
    return m_fullSizePicture;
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
        const SplitUrl split = splitCredentials(uri.toStdString());
        p->user = QString::fromStdString(split.user);
        p->password = QString::fromStdString(split.password);
        uri = QUrl(QString::fromStdString(split.bare)).toString(QUrl::FullyEncoded);
    }
    p->pipeline = gst_pipeline_new(nullptr);
    if (!p->pipeline)
        return false;
    const QString scheme = QUrl(uri).scheme().toLower();
    // rtsps and https: the source's own CA or certificate, trusted besides the system's.
    p->caFile = m_source.caFile.trimmed();
    bool built = false;
    if (!isFile() && isRtspScheme(scheme)) {
        // Every RTSP stream, TLS or not, is read by the program's own client: never handed to
        // GStreamer's RTSP element, whose memory and redirects the program does not bound.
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
        m_fullSizePicture =
            scaled ? fullSizeFrameOf(sample, jpeg, m_pipeline->fullSizeRaw) : std::function<FullSizeFrame()>();
        ++m_converted;
    }
    gst_sample_unref(sample);
    return m_image;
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
            fail(sourceText("SrcSilence").arg(m_timing.silenceMs / 1000));
        else
            fail(sourceText("SrcNoFirst").arg(m_timing.connectMs / 1000));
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
        emit signalLost(sourceFailureText(sourceLabel(m_source), cause.isEmpty() ? sourceText("SrcCut") : cause));
    }
    if (m_state == State::Lost) {
        m_retryTimer.start(m_retryMs);
        m_retryMs = std::min(m_retryMs * 2, m_timing.maxRetryMs);
        return;
    }
    if (!cause.isEmpty() || isFile()) {
        reportFailure(cause.isEmpty() ? sourceText("SrcFileUnplayable") : cause);
        return;
    }
    // A network failure without a precise cause: the host and its port tell it.
    const QUrl url(QString::fromStdString(splitCredentials(m_source.url.trimmed().toStdString()).bare));
    const QString host = url.host();
    const int port = url.port(defaultPort(url.scheme().toLower()));
    const int generation = ++m_probeGeneration;
    probeConnection(
        this, host, port, [this, generation] { return generation == m_probeGeneration; },
        [this](const QString &probed) { reportFailure(probed); });
}

void SourceDriver::reportFailure(const QString &cause)
{
    if (m_state == State::Stopped)
        return;
    stop();
    emit failed(sourceFailureText(sourceLabel(m_source), cause));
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
    return nothingToSet(sourceText("SrcNothingToSet"));
}

bool SourceDriver::sourceDialog(QWidget *)
{
    return nothingToSet(sourceText("SrcEditInSources"));
}

} // namespace torv
