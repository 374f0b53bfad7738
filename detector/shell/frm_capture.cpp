// The main window's capture control: Start and Stop Video, the driver entries of the Fonctions
// menu, the capture dialogs and the views the capture fills.
#include "frm_chien_de_garde.h"

#include "common/runtime_error.h"
#include "detector/capture/capture.h"
#include "detector/capture/driver_menu.h"
#include "detector/capture/view_widget.h"
#include "detector/update/report_error.h"
#include "window_events.h"
#include "window_strings.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace torv {

void frmChien_de_garde::applyAnalysisMode()
{
    m_analysis.setAnalysisMode(m_sourceAnalysis ? *m_sourceAnalysis : m_events->options().cameraAnalysis);
}

void frmChien_de_garde::cmdCapture_Click()
{
    trap(ErrorId::cmdCapture_Click, [&] { StartVideo(m_driverIndex); });
}

void frmChien_de_garde::mnuDriver_Click(int index)
{
    trap(ErrorId::mnuDriver_Click, [&] {
        // A driver entry starts the video under Start Video's own trap, with its own driver.
        trap(ErrorId::cmdCapture_Click, [&] {
            m_driverIndex = index;
            StartVideo(index);
        });
    });
}

void frmChien_de_garde::cmdStop_Click()
{
    trap(ErrorId::cmdStop_Click, [&] { StopVideo(); });
}

void frmChien_de_garde::StartVideo(int driverIndex)
{
    const std::int32_t period = previewPeriod(ss(TxtRate->text()));
    showSourceStatus(QString());
    // Another driver's last picture is no previous picture of this one.
    if (driverIndex != m_shownDriver) {
        m_analysis.PictImagePrecedente.setPicture(QImage());
        m_analysis.forgetPreviousFrame();
        m_shownDriver = driverIndex;
    }
    if (!openCapture(driverIndex, period))
        return; // a failed open leaves the controls Stopped
    setDriverEntriesEnabled(false);
    setDialogItemsEnabled(true);
    cmdStop->setEnabled(true);
    CmdDetection->setEnabled(true);
    cmdCapture->setEnabled(false);
    m_running = true;
    loadMaskFor(driverIndex);
    m_scheduleFollower.reset(); // inside the schedule's window, the video starts armed
    followSchedule();
}

void frmChien_de_garde::StopVideo()
{
    disconnectDriver();
    clearView(PictImageAnalyse);
    setDriverEntriesEnabled(true);
    setDialogItemsEnabled(false);
    cmdStop->setEnabled(false);
    cmdCapture->setEnabled(true);
    Timer1->stop();
    Text1->hide();
    TimerAnalyse->stop();
    m_events->stop();
    clipSourceStopped();
    releaseSound();
    PictureAction->hide();
    updateTrayTip();
    CmdDetection->setEnabled(false);
    // A start delay still counting ends with the video, and its count with it.
    Retardateur->stop();
    m_delayTicks = 0;
    m_running = false;
    m_events->setArmed(false);
}

void frmChien_de_garde::setDriverEntriesEnabled(bool enabled)
{
    for (QAction *a : mnuDriver)
        if (a)
            a->setEnabled(enabled);
    mnuSources->setEnabled(enabled);
}

void frmChien_de_garde::setDialogItemsEnabled(bool enabled)
{
    for (QAction *a : {mnuFormat, mnuCompression, mnuDisplay, mnuSource})
        a->setEnabled(enabled);
}

void frmChien_de_garde::mnuFormat_Click()
{
    trap(ErrorId::mnuFormat_Click, [&] { showCaptureDialog(CaptureDialog::Format); });
}

void frmChien_de_garde::mnuSource_Click()
{
    trap(ErrorId::mnuSource_Click, [&] { showCaptureDialog(CaptureDialog::Source); });
}

void frmChien_de_garde::mnuDisplay_Click()
{
    trap(ErrorId::mnuDisplay_Click, [&] { showCaptureDialog(CaptureDialog::Display); });
}

void frmChien_de_garde::mnuCompression_Click()
{
    trap(ErrorId::mnuCompression_Click, [&] { showCaptureDialog(CaptureDialog::Compression); });
}

void frmChien_de_garde::enumerateDrivers()
{
    if (!m_services.capture)
        return;
    EnumerateDrivers(*m_services.capture, *mnuFonctions, mnuDriver);
    for (std::size_t i = 1; i < mnuDriver.size(); ++i)
        if (mnuDriver[i])
            connect(mnuDriver[i], &QAction::triggered, this,
                    [this, i] { mnuDriver_Click(static_cast<int>(i)); });
    showUnlistedDrivers();
}

bool frmChien_de_garde::openCapture(int driverIndex, std::int32_t period)
{
    if (!m_services.capture)
        return false;
    // A source analyses its frames as it was set to; a camera as the options say.
    const auto description = m_services.capture->GetDriverDescription(driverIndex);
    m_sourceAnalysis = description ? description->analysis : std::nullopt;
    applyAnalysisMode();
    return m_services.capture->OpenCapture(*static_cast<ViewWidget *>(PictImageActuelle), period, 320, 240,
                                           driverIndex);
}

void frmChien_de_garde::disconnectDriver()
{
    if (m_services.capture)
        m_services.capture->DisconnectDriver();
}

void frmChien_de_garde::showCaptureDialog(CaptureDialog dialog)
{
    if (!m_services.capture)
        return;
    switch (dialog) {
    case CaptureDialog::Format:
        m_services.capture->ShowFormatDialog();
        break;
    case CaptureDialog::Source:
        m_services.capture->ShowSourceDialog();
        break;
    case CaptureDialog::Display:
        m_services.capture->ShowDisplayDialog();
        break;
    case CaptureDialog::Compression:
        m_services.capture->ShowCompressionDialog();
        break;
    }
}

ViewImage &frmChien_de_garde::imageOf(QWidget *view)
{
    // Each view widget shows the image it was made with.
    if (auto *shown = qobject_cast<ViewWidget *>(view))
        return shown->image();
    throw RuntimeError(51, "No view image for the widget " +
                               (view ? view->objectName().toStdString() : std::string("(none)")));
}

void frmChien_de_garde::clearView(QWidget *view)
{
    imageOf(view).Cls();
}

} // namespace torv
