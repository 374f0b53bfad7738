/*
 * QtCapture builds its driver list only when first needed: the media module's cameras, then one
 * driver per source entry, then a demo camera, keeping the first MaxDrivers and naming the rest.
 * OpenCapture starts one driver, places a PreviewSurface on the view's drawing area and routes the
 * driver's lost, back and failed signals to reportSignal; DisconnectDriver undoes all of that and
 * stops the driver. GrabFrame copies the connected driver's newest frame into a ViewImage, scaling
 * it when needsFit asks, and ends the surface's live preview. Without the media module, each
 * source becomes an UnavailableSourceDriver that fails once the event loop runs.
 */
#include "detector/capture/qt_capture.h"

#include "common/dialogs.h"
#include "detector/analysis/frame_fit.h"
#include "detector/analysis/view_image.h"
#include "detector/capture/demo_camera.h"
#include "detector/capture/preview_surface.h"
#include "detector/capture/view_widget.h"
#include "detector/media/media_module.h"
#include "detector/sources/source_wording.h"

#include <QTimer>
#include <QtGlobal>

namespace torv {

void useGStreamerMedia()
{
    // An empty value counts as unset, so it is replaced as well.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
}

namespace {

// A network or file source while the media module cannot be loaded: listed as it would be, and
// failing with the reason when started, as a source that cannot be opened does.
class UnavailableSourceDriver : public CaptureDriver {
  public:
    UnavailableSourceDriver(SourceEntry source, QString reason)
        : m_source(std::move(source)), m_reason(std::move(reason))
    {
    }

    QString name() const override
    {
        const QString n = m_source.name.trimmed();
        return n.isEmpty() ? QStringLiteral("Source") : n;
    }
    QString version() const override { return hidePassword(m_source.url); }
    bool start() override
    {
        // isStarted() stays true until the queued failure runs, as it would for a source that is
        // still trying to open.
        m_started = true;
        // Said from the event loop, as a source that cannot be opened says it.
        QTimer::singleShot(0, this, [this] {
            // A stop() before the queued call clears the flag, so a disconnected source reports no
            // failure.
            if (!m_started)
                return;
            m_started = false;
            emit failed(sourceFailureText(sourceLabel(m_source), m_reason));
        });
        return true;
    }
    void stop() override { m_started = false; }
    bool isStarted() const override { return m_started; }
    QImage newestFrame() override { return {}; }
    bool formatDialog(QWidget *) override { return nothingToSet(cameraDialogText("NoFormatToChoose")); }
    bool sourceDialog(QWidget *) override { return nothingToSet(m_reason); }
    std::optional<AnalysisMode> analysisMode() const override { return m_source.analysis; }

  private:
    SourceEntry m_source;
    QString m_reason;
    bool m_started = false;
};

// Fills the MediaUnavailable text's placeholder with the reason the module gave.
QString mediaUnavailable(const std::string &why)
{
    return cameraDialogText("MediaUnavailable").arg(QString::fromStdString(why));
}

} // namespace

QtCapture::QtCapture() = default;

QtCapture::QtCapture(std::vector<std::unique_ptr<CaptureDriver>> drivers)
{
    setDrivers(std::move(drivers));
}

void QtCapture::listDrivers() const
{
    // The constructor given drivers also sets m_listed through takeDrivers, so given drivers are
    // never replaced by the system's.
    if (m_listed)
        return;
    QString problem;
    takeDrivers(systemDrivers(readSources(sourcesFilePath()), &problem));
    // Assigned after takeDrivers, because takeDrivers clears the problem.
    m_mediaProblem = problem;
}

QStringList QtCapture::UnlistedDrivers() const
{
    listDrivers();
    return m_unlisted;
}

QString QtCapture::CamerasUnavailable() const
{
    listDrivers();
    return m_mediaProblem;
}

void QtCapture::SetSources(const std::vector<SourceEntry> &sources)
{
    QString problem;
    setDrivers(systemDrivers(sources, &problem));
    m_mediaProblem = problem;
}

void QtCapture::setDrivers(std::vector<std::unique_ptr<CaptureDriver>> drivers)
{
    // m_connected points into m_drivers, which the assignment in takeDrivers destroys, so the
    // driver is stopped and forgotten first.
    DisconnectDriver();
    takeDrivers(std::move(drivers));
}

void QtCapture::takeDrivers(std::vector<std::unique_ptr<CaptureDriver>> drivers) const
{
    m_listed = true;
    m_mediaProblem.clear();
    m_drivers = std::move(drivers);
    m_unlisted.clear();
    // The drivers from index MaxDrivers on are named before the resize destroys them; with 12
    // drivers and MaxDrivers 9, indexes 9 to 11 end up in m_unlisted.
    for (size_t i = static_cast<size_t>(MaxDrivers); i < m_drivers.size(); ++i)
        m_unlisted << m_drivers[i]->name() + QLatin1Char(' ') + m_drivers[i]->version();
    if (m_drivers.size() > static_cast<size_t>(MaxDrivers))
        m_drivers.resize(static_cast<size_t>(MaxDrivers));
}

QtCapture::~QtCapture()
{
    DisconnectDriver();
    if (m_window)
        delete m_window.data();
}

std::vector<std::unique_ptr<CaptureDriver>> QtCapture::systemDrivers(const std::vector<SourceEntry> &sources,
                                                                     QString *problem)
{
    // All of them, in menu order: the constructor keeps the first nine and names the others.
    std::string why;
    // A null module leaves the camera list empty, and why holds the reason.
    const MediaModule *media = mediaModule(&why);
    std::vector<std::unique_ptr<CaptureDriver>> drivers =
        media ? media->cameraDrivers() : std::vector<std::unique_ptr<CaptureDriver>>();
    for (const SourceEntry &source : sources)
        drivers.push_back(sourceDriver(source));
    // Pushed last, so the demo camera is the first to become unlisted when cameras and sources
    // already fill the list.
    drivers.push_back(std::make_unique<DemoCameraDriver>());
    if (problem)
        *problem = media ? QString() : mediaUnavailable(why);
    return drivers;
}

std::unique_ptr<CaptureDriver> QtCapture::sourceDriver(const SourceEntry &source)
{
    std::string why;
    if (const MediaModule *media = mediaModule(&why))
        return media->sourceDriver(source);
    return std::make_unique<UnavailableSourceDriver>(source, mediaUnavailable(why));
}

CaptureDriver *QtCapture::driver(int index) const
{
    listDrivers();
    if (index < 0 || index >= static_cast<int>(m_drivers.size()))
        return nullptr;
    return m_drivers[static_cast<size_t>(index)].get();
}

std::optional<DriverDescription> QtCapture::GetDriverDescription(int index)
{
    // Indexes from MaxDrivers on answer nothing; driver() lists the drivers on first use and
    // bounds the index.
    const CaptureDriver *d = index < MaxDrivers ? driver(index) : nullptr;
    if (!d)
        return std::nullopt;
    return DriverDescription{d->name(), d->version(), d->analysisMode()};
}

bool QtCapture::OpenCapture(ViewWidget &view, std::int32_t period, std::int32_t width, std::int32_t height,
                            int driverIndex)
{
    // The window of an earlier open goes: the new one takes its place.
    DisconnectDriver();
    if (m_window)
        delete m_window.data();
    CaptureDriver *d = driver(driverIndex);
    // The size is checked before start(), so a bad size never starts the driver.
    if (!d || width <= 0 || height <= 0 || !d->start()) {
        Dialogs::current().messageBox(CannotOpenCaptureText, "Torv Detect", Dialogs::Icon::None,
                                      Dialogs::Buttons::Ok, Dialogs::Answer::Ok);
        return false;
    }
    m_window = new PreviewSurface(view.drawingArea(), width, height);
    m_connected = d;
    m_grabMissed = false;
    // The window is the context of each connection, so deleting the window also drops them.
    m_signalConnections = {
        QObject::connect(d, &CaptureDriver::signalLost, m_window,
                         [this](const QString &text) { reportSignal(SignalEvent::Lost, text); }),
        QObject::connect(d, &CaptureDriver::signalBack, m_window,
                         [this](const QString &text) { reportSignal(SignalEvent::Back, text); }),
        QObject::connect(d, &CaptureDriver::failed, m_window, [this](const QString &text) {
            // The driver is stopped and detached before the failure is reported, so the report
            // sees nothing connected.
            DisconnectDriver();
            reportSignal(SignalEvent::Failed, text);
        })};
    m_window->connectDriver(d, period);
    m_window->show();
    return true;
}

void QtCapture::DisconnectDriver()
{
    for (const QMetaObject::Connection &c : m_signalConnections)
        QObject::disconnect(c);
    m_signalConnections.clear();
    if (m_window)
        m_window->connectDriver(nullptr, 0);
    if (m_connected)
        m_connected->stop();
    m_connected = nullptr;
    // Cleared so that GrabbedFullSizeFrame gives an empty frame once nothing is connected.
    m_grabbedFullSize = {};
}

std::shared_ptr<ClipControl> QtCapture::Clips()
{
    return m_connected ? m_connected->clips() : nullptr;
}

FullSizeFrame QtCapture::GrabbedFullSizeFrame()
{
    return m_grabbedFullSize ? m_grabbedFullSize() : FullSizeFrame();
}

bool QtCapture::ShowFormatDialog()
{
    // The dialog's parent is the window holding the surface, or none; with nothing connected the
    // answer is false.
    return m_connected && m_connected->formatDialog(m_window ? m_window->window() : nullptr);
}

bool QtCapture::ShowSourceDialog()
{
    return m_connected && m_connected->sourceDialog(m_window ? m_window->window() : nullptr);
}

bool QtCapture::ShowDisplayDialog()
{
    return m_connected && m_connected->displayDialog(m_window ? m_window->window() : nullptr);
}

bool QtCapture::ShowCompressionDialog()
{
    return m_connected && m_connected->compressionDialog(m_window ? m_window->window() : nullptr);
}

void QtCapture::GrabFrame(ViewImage &view)
{
    if (!m_connected)
        return; // nothing connected: the view keeps its picture
    QImage frame = m_connected->newestFrame();
    if (frame.isNull()) {
        // Remembered so the first grab that does find a frame reports FirstFrame, once.
        m_grabMissed = true;
        return; // no frame has come yet
    }
    // The driver's own full-size source is used unless the frame itself needs fitting; then the
    // unscaled frame, captured by value before scaling, becomes the full-size picture.
    m_grabbedFullSize = m_connected->fullSizePicture();
    if (needsFit(frame.size())) {
        // A driver that gave its frame at full size: scaled here, the same rule.
        m_grabbedFullSize = [full = frame]() -> FullSizeFrame { return full; };
        frame = fitToCaptureArea(frame);
    }
    view.setPicture(frame);
    if (m_grabMissed) {
        m_grabMissed = false;
        reportSignal(SignalEvent::FirstFrame, QString());
    }
    // The first grab ends the live preview; later grabs only change the picture shown.
    if (m_window)
        m_window->showGrabbed(frame);
}

} // namespace torv
