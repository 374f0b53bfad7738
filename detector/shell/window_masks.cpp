// The main window's mask of zones and its arming schedule.
#include "frm_chien_de_garde.h"

#include "date_time_source.h"
#include "detector/capture/view_widget.h"
#include "detector/events/detection_events.h"
#include "detector/events/event_options.h"
#include "detector/settings/language_keys.h"
#include "detector/sources/sources.h"
#include "detector/update/report_error.h"
#include "mask_overlay.h"
#include "sound.h"
#include "window_events.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace torv {

namespace {

// Where a driver's mask is kept: the source of the sources file that the driver plays, or else
// the camera of that name in the options file.
struct MaskOwner {
    int source = -1; // index in the sources file
    std::string camera;
};

MaskOwner maskOwner(Capture *capture, int driverIndex, const std::vector<SourceEntry> &sources)
{
    MaskOwner owner;
    const auto description = capture ? capture->GetDriverDescription(driverIndex) : std::nullopt;
    if (!description)
        return owner;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const QString name =
            sources[i].name.trimmed().isEmpty() ? QStringLiteral("Source") : sources[i].name.trimmed();
        if (name == description->name && hidePassword(sources[i].url) == description->version) {
            owner.source = static_cast<int>(i);
            return owner;
        }
    }
    owner.camera = description->name.toStdString();
    return owner;
}

} // namespace

void frmChien_de_garde::buildMasks()
{
    auto *zones = static_cast<ViewWidget *>(PictImageZones);
    ZonesMask = new MaskOverlay(m_analysis.Mask, zones->drawingArea());
    ZonesMask->setObjectName(QStringLiteral("ZonesMask"));
    ZonesMask->resolution = [this] { return static_cast<int>(m_analysis.GridResolution()); };
    ZonesMask->backdrop = [this] { return currentFrame(); };
    ZonesMask->edited = [this] { ZonesMask_Edited(); };
    TimerSchedule = new QTimer(this);
    TimerSchedule->setObjectName(QStringLiteral("TimerSchedule"));
    TimerSchedule->setInterval(1000);
    connect(TimerSchedule, &QTimer::timeout, this, &frmChien_de_garde::TimerSchedule_Timer);
    TimerSchedule->start();
}

void frmChien_de_garde::masksLangues()
{
    ZonesMask->setToolTip(QString::fromStdString(MaskText("MaskHint")));
    ZonesMask->clearAllText = QString::fromStdString(MaskText("MaskClearAll"));
}

QImage frmChien_de_garde::currentFrame()
{
    if (!m_running || !m_services.capture)
        return {};
    ViewImage scratch; // the analysis keeps its own frames
    m_services.capture->GrabFrame(scratch);
    return scratch.picture();
}

void frmChien_de_garde::loadMaskFor(int driverIndex)
{
    const std::vector<SourceEntry> sources = readSources(sourcesFilePath());
    const MaskOwner owner = maskOwner(m_services.capture, driverIndex, sources);
    std::string line;
    if (owner.source >= 0)
        line = sources[static_cast<size_t>(owner.source)].mask;
    else if (!owner.camera.empty())
        line = cameraMask(m_events->options(), owner.camera);
    // A mask that does not read is no mask: the zones view shows none.
    if (!m_analysis.Mask.fromLine(line))
        m_analysis.Mask.clear();
    ZonesMask->update();
}

void frmChien_de_garde::ZonesMask_Edited()
{
    trap(ErrorId::ZonesMask_Edited, [&] {
        const std::string path = sourcesFilePath();
        std::vector<SourceEntry> sources = readSources(path);
        const MaskOwner owner = maskOwner(m_services.capture, m_driverIndex, sources);
        const std::string line = m_analysis.Mask.toLine();
        if (owner.source >= 0) {
            // Only that source's Mask= line changes: the rest of the file stays as it is.
            writeSourceMask(path, sources[static_cast<size_t>(owner.source)], line);
        } else if (!owner.camera.empty()) {
            EventOptions options = m_events->options();
            setCameraMask(options, owner.camera, line);
            std::string error;
            if (!writeOptionsFile(optionsFilePath(), options, error))
                m_teller->showLater(
                    "The options cannot be written to " + optionsFilePath() + ": " + error + ".", true);
            m_events->setOptions(options, error);
        }
    });
}

bool frmChien_de_garde::isArmed() const
{
    return Retardateur->isActive() || TimerAnalyse->isActive();
}

void frmChien_de_garde::StopDetection()
{
    Retardateur->stop();
    m_delayTicks = 0;
    TimerAnalyse->stop();
    m_analysis.forgetPreviousFrame(); // armed again, the first tick compares nothing from before
    Timer1->stop();
    Text1->hide();
    m_events->stop();
    m_events->setArmed(false);
    releaseSound();
    PictureAction->hide();
    updateTrayTip();
    CmdDetection->setEnabled(m_running);
}

void frmChien_de_garde::TimerSchedule_Timer()
{
    trap(ErrorId::TimerSchedule_Timer, [&] { followSchedule(); });
}

void frmChien_de_garde::followSchedule()
{
    const ArmingSchedule &schedule = m_events->options().schedule;
    if (!(schedule == m_followedSchedule)) {
        m_followedSchedule = schedule; // a new schedule applies at once
        m_scheduleFollower.reset();
    }
    if (schedule.always)
        return; // detection starts and stops by hand only
    const QDateTime now = m_services.dateTime ? m_services.dateTime->now() : QDateTime::currentDateTime();
    const std::optional<bool> change = m_scheduleFollower.change(schedule, now);
    if (!change || !m_running)
        return;
    if (*change && !isArmed()) {
        CmdDetection_Click(); // the button's own path, start delay included
        showSourceStatus(QString::fromStdString(MaskText("ScheduleArmed")));
    } else if (!*change && isArmed()) {
        StopDetection();
        showSourceStatus(QString::fromStdString(MaskText("ScheduleDisarmed")));
    }
}

} // namespace torv
