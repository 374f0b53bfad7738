/*
 * Two classes bring camera frames into the detector. VideoFrameSource takes frames from a
 * QVideoSink, keeps only the newest, and converts it to an RGB32 image fitted to the capture area
 * only when someone asks for it. CameraDriver owns a QCamera and a capture session that feeds that
 * sink. It forwards each frame as frameReady and, while clips are wanted, hands each frame to the
 * clip worker. start() and stop() build and tear down the camera, while the two dialogs offer only
 * the settings the device supports and apply them on OK.
 */
#include "detector/capture/camera_driver.h"

#include "detector/analysis/frame_fit.h"

#include <QCamera>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVideoFrameFormat>

#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

namespace torv {

VideoFrameSource::VideoFrameSource(QObject *parent) : QObject(parent)
{
    // The sink may report from the media framework's thread: the context object makes the call
    // queued onto this object's thread.
    connect(&m_sink, &QVideoSink::videoFrameChanged, this, &VideoFrameSource::take);
}

void VideoFrameSource::take(const QVideoFrame &frame)
{
    // Invalid frames are ignored, so frameReady is only emitted for a frame that can be converted.
    if (!frame.isValid())
        return;
    m_frame = frame;
    // The frame is only marked for conversion here; the cost is paid in newestFrame(), and only if
    // it is called.
    m_converted = false;
    ++m_framesSeen;
    emit frameReady();
}

QImage VideoFrameSource::newestFrame()
{
    // A frame is converted once, however often it is asked for; until the next frame arrives,
    // callers get the same image.
    if (!m_converted) {
        m_converted = true;
        // toImage() answers different formats on different platforms: one format for the analysis.
        m_full = m_frame.toImage().convertToFormat(QImage::Format_RGB32);
        m_image = fitToCaptureArea(m_full);
        // Equal cache keys mean fitToCaptureArea() returned the full frame itself, so m_full is
        // emptied and only m_image holds it.
        if (m_image.cacheKey() == m_full.cacheKey())
            m_full = QImage();
    }
    return m_image;
}

void VideoFrameSource::clear()
{
    m_frame = QVideoFrame();
    m_image = QImage();
    m_full = QImage();
    // Marked as converted so that newestFrame() returns the null image instead of converting an
    // empty frame.
    m_converted = true;
    m_framesSeen = 0;
}

// ---------------------------------------------------------------------------------------------

CameraDriver::CameraDriver(const QCameraDevice &device, QObject *parent)
    : CaptureDriver(parent), m_device(device)
{
    // The session delivers the camera's frames into the source's sink, which is where take()
    // receives them.
    m_session.setVideoSink(m_frames.sink());
    connect(&m_frames, &VideoFrameSource::frameReady, this, &CaptureDriver::frameReady);
    // A second connection to the same signal feeds the clips, separately from the analysis.
    connect(&m_frames, &VideoFrameSource::frameReady, this, [this] {
        if (!m_clips->wanted())
            return;
        // Converted and compressed on the clips' worker, at its arrival's time.
        const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
        // The QVideoFrame is captured by value, so the worker converts this frame even after newer
        // ones arrive; the time passed along is the arrival time, taken before that later
        // conversion.
        m_clips->picture([frame = m_frames.frame()]() mutable { return frame.toImage(); }, now);
    });
}

CameraDriver::~CameraDriver()
{
    // The camera is stopped and the session drops the sink before the driver's members are
    // destroyed.
    stop();
    m_session.setVideoSink(nullptr);
}

QString CameraDriver::name() const
{
    return m_device.description();
}

QString CameraDriver::version() const
{
    return QString::fromUtf8(m_device.id());
}

QCameraFormat CameraDriver::preferredFormat(const QList<QCameraFormat> &formats)
{
    QCameraFormat best;
    long bestScore = 0;
    for (const QCameraFormat &f : formats) {
        const QSize size = f.resolution();
        // Closest in size first; of equal sizes, the one that can run fastest.
        const long score = std::labs(static_cast<long>(size.width()) - 320) * 1000 +
                           std::labs(static_cast<long>(size.height()) - 240) * 1000 -
                           static_cast<long>(f.maxFrameRate());
        // The first format is always taken, and on a tie the earlier one stays. An empty list
        // gives a null format, and start() then leaves the camera's own format.
        if (best.isNull() || score < bestScore) {
            best = f;
            bestScore = score;
        }
    }
    return best;
}

QString CameraDriver::formatText(const QCameraFormat &format)
{
    return cameraDialogText("FormatLine")
        .arg(format.resolution().width())
        .arg(format.resolution().height())
        .arg(QVideoFrameFormat::pixelFormatToString(format.pixelFormat()))
        .arg(static_cast<double>(format.maxFrameRate()));
}

bool CameraDriver::start()
{
    // Any running camera is stopped first, and the frames are cleared so that newestFrame() cannot
    // return a picture from the previous run.
    stop();
    m_frames.clear();
    m_camera = std::make_unique<QCamera>(m_device);
    // The format is chosen only once; a format picked in the format dialog is kept across
    // restarts.
    if (m_format.isNull())
        m_format = preferredFormat(m_device.videoFormats());
    if (!m_format.isNull())
        m_camera->setCameraFormat(m_format);
    m_session.setCamera(m_camera.get());
    m_camera->start();
    // The error is checked right after start(); on failure the camera is torn down, so the driver
    // goes back to having no camera.
    if (m_camera->error() != QCamera::NoError) {
        stop();
        return false;
    }
    return true;
}

void CameraDriver::stop()
{
    // With no camera this does nothing, so start() and the destructor can call it every time.
    if (!m_camera)
        return;
    // The clips are told the source is lost before the camera stops.
    m_clips->lost();
    m_camera->stop();
    // The session lets go of the camera before the camera object is destroyed.
    m_session.setCamera(nullptr);
    m_camera.reset();
}

namespace {

// A modal dialog with a form and OK / Cancel; answers whether OK was pressed.
bool runForm(QDialog &dialog, QFormLayout *form)
{
    // The buttons belong to the dialog and are destroyed with it.
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(cameraDialogText("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(cameraDialogText("Annuler"));
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    return dialog.exec() == QDialog::Accepted;
}

template <typename Mode> using ModeNames = std::vector<std::pair<Mode, const char *>>;

// A combo box of the modes the camera supports; nullptr when there is no choice.
template <typename Mode, typename Supported>
QComboBox *modeBox(QDialog &dialog, const ModeNames<Mode> &names, Supported supported, Mode current)
{
    auto *box = new QComboBox(&dialog);
    for (const auto &[mode, text] : names)
        if (supported(mode)) {
            // The mode is stored as the item's int data; the caller casts it back to the mode
            // type.
            box->addItem(cameraDialogText(text), static_cast<int>(mode));
            // If the current mode is not offered, the box stays on the first item it added.
            if (mode == current)
                box->setCurrentIndex(box->count() - 1);
        }
    // With fewer than two supported modes there is nothing to choose, so the box is deleted and
    // the caller adds no row.
    if (box->count() < 2) {
        delete box;
        return nullptr;
    }
    return box;
}

} // namespace

bool CameraDriver::formatDialog(QWidget *parent)
{
    const QList<QCameraFormat> formats = m_device.videoFormats();
    if (formats.isEmpty())
        return nothingToSet(cameraDialogText("NoFormat"));
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("CameraFormatDialog"));
    dialog.setWindowTitle(name() + QStringLiteral(" - ") + cameraDialogText("FormatTitle"));
    auto *form = new QFormLayout(&dialog);
    auto *box = new QComboBox(&dialog);
    box->setObjectName(QStringLiteral("formatBox"));
    // Before any choice has been made, the format start() would pick is the one preselected.
    const QCameraFormat current = m_format.isNull() ? preferredFormat(formats) : m_format;
    for (qsizetype i = 0; i < formats.size(); ++i) {
        box->addItem(formatText(formats[i]));
        if (formats[i] == current)
            box->setCurrentIndex(static_cast<int>(i));
    }
    form->addRow(cameraDialogText("Format"), box);
    // The driver's format changes only on OK; Cancel still returns true.
    if (runForm(dialog, form) && box->currentIndex() >= 0) {
        m_format = formats[box->currentIndex()];
        // A stopped camera takes the new format at its next start(), which uses m_format.
        if (m_camera) {
            // A new format takes effect on a restarted camera.
            m_camera->stop();
            m_camera->setCameraFormat(m_format);
            m_camera->start();
        }
    }
    return true;
}

bool CameraDriver::sourceDialog(QWidget *parent)
{
    // With no running camera, a temporary QCamera for the same device is made to ask what the
    // device supports; it is destroyed when this method returns.
    std::unique_ptr<QCamera> probe;
    QCamera *camera = m_camera.get();
    if (!camera) {
        probe = std::make_unique<QCamera>(m_device);
        camera = probe.get();
    }
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("CameraSourceDialog"));
    dialog.setWindowTitle(name() + QStringLiteral(" - ") + cameraDialogText("SourceTitle"));
    auto *form = new QFormLayout(&dialog);

    // The order of each list is the order of its combo box; the texts are keys for
    // cameraDialogText().
    static const ModeNames<QCamera::WhiteBalanceMode> balanceNames = {
        {QCamera::WhiteBalanceAuto, "ModeAuto"},
        {QCamera::WhiteBalanceSunlight, "ModeSunlight"},
        {QCamera::WhiteBalanceCloudy, "ModeCloudy"},
        {QCamera::WhiteBalanceShade, "ModeShade"},
        {QCamera::WhiteBalanceTungsten, "ModeTungsten"},
        {QCamera::WhiteBalanceFluorescent, "ModeFluorescent"},
        {QCamera::WhiteBalanceFlash, "ModeFlash"},
        {QCamera::WhiteBalanceSunset, "ModeSunset"},
        {QCamera::WhiteBalanceManual, "ModeManual"}};
    static const ModeNames<QCamera::ExposureMode> exposureNames = {
        {QCamera::ExposureAuto, "ModeAuto"},   {QCamera::ExposureManual, "ModeManual"},
        {QCamera::ExposureNight, "ModeNight"}, {QCamera::ExposureSports, "ModeSports"},
        {QCamera::ExposureBeach, "ModeBeach"}, {QCamera::ExposureSnow, "ModeSnow"}};
    static const ModeNames<QCamera::FocusMode> focusNames = {{QCamera::FocusModeAuto, "ModeAuto"},
                                                             {QCamera::FocusModeAutoNear, "ModeNear"},
                                                             {QCamera::FocusModeAutoFar, "ModeFar"},
                                                             {QCamera::FocusModeInfinity, "ModeInfinity"},
                                                             {QCamera::FocusModeManual, "ModeManual"}};

    QComboBox *balance = modeBox(
        dialog, balanceNames, [&](auto m) { return camera->isWhiteBalanceModeSupported(m); },
        camera->whiteBalanceMode());
    if (balance)
        form->addRow(cameraDialogText("WhiteBalance"), balance);
    QComboBox *exposure = modeBox(
        dialog, exposureNames, [&](auto m) { return camera->isExposureModeSupported(m); },
        camera->exposureMode());
    if (exposure)
        form->addRow(cameraDialogText("Exposure"), exposure);
    QDoubleSpinBox *compensation = nullptr;
    // The compensation control has a fixed range of -4 to +4 in steps of 0.5, whatever the device
    // reports.
    if (camera->supportedFeatures().testFlag(QCamera::Feature::ExposureCompensation)) {
        compensation = new QDoubleSpinBox(&dialog);
        compensation->setRange(-4.0, 4.0);
        compensation->setSingleStep(0.5);
        compensation->setValue(camera->exposureCompensation());
        form->addRow(cameraDialogText("ExposureCompensation"), compensation);
    }
    QComboBox *focus = modeBox(
        dialog, focusNames, [&](auto m) { return camera->isFocusModeSupported(m); }, camera->focusMode());
    if (focus)
        form->addRow(cameraDialogText("Focus"), focus);
    QDoubleSpinBox *zoom = nullptr;
    // Zoom is offered only when the device's zoom range is wider than a single value.
    if (camera->maximumZoomFactor() > camera->minimumZoomFactor()) {
        zoom = new QDoubleSpinBox(&dialog);
        zoom->setRange(camera->minimumZoomFactor(), camera->maximumZoomFactor());
        zoom->setSingleStep(0.1);
        zoom->setValue(camera->zoomFactor());
        form->addRow(cameraDialogText("Zoom"), zoom);
    }
    // This is checked before runForm() adds the button row, so the count is only setting rows.
    if (form->rowCount() == 0)
        return nothingToSet(cameraDialogText("NoSourceSetting"));

    // On OK every control shown is applied, changed or not; on Cancel nothing is.
    if (runForm(dialog, form)) {
        if (balance)
            camera->setWhiteBalanceMode(
                static_cast<QCamera::WhiteBalanceMode>(balance->currentData().toInt()));
        if (exposure)
            camera->setExposureMode(static_cast<QCamera::ExposureMode>(exposure->currentData().toInt()));
        if (compensation)
            camera->setExposureCompensation(static_cast<float>(compensation->value()));
        if (focus)
            camera->setFocusMode(static_cast<QCamera::FocusMode>(focus->currentData().toInt()));
        if (zoom)
            camera->setZoomFactor(static_cast<float>(zoom->value()));
    }
    return true;
}

} // namespace torv
