// The main window's part of the clips: the Détection panel's button that opens the last clip
// with the desktop's player, enabled once a burst has a clip.

#include "frm_chien_de_garde.h"

#include "common/dialogs.h"
#include "detector/events/detection_events.h"
#include "detector/update/report_error.h"
#include "texts.h"
#include "twips.h"
#include "window_strings.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGroupBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

namespace torv {

void frmChien_de_garde::buildClipButton()
{
    // On the row of the panel's captions, at its right end, as the grid's box on the analysis panel.
    CmdClip = new QPushButton(FrameDetection);
    CmdClip->setObjectName(QStringLiteral("CmdClip"));
    CmdClip->setGeometry(twipsRect(8700, 60, 1395, 315));
    CmdClip->setAutoDefault(false);
    CmdClip->setEnabled(false);
    TimerClips = new QTimer(this);
    TimerClips->setObjectName(QStringLiteral("TimerClips"));
    TimerClips->setInterval(500);
    connect(TimerClips, &QTimer::timeout, this, &frmChien_de_garde::TimerClips_Timer);
    clipLangues();
}

void frmChien_de_garde::clipLangues()
{
    CmdClip->setText(messageText("ClipOuvrir"));
    if (m_lastClip.empty())
        CmdClip->setToolTip(messageText("ClipAucun"));
    else if (m_lastClipSeconds)
        CmdClip->setToolTip(
            messageText("ClipFini").arg(qs(m_lastClip), QString::number(*m_lastClipSeconds, 'f', 1)));
    else if (m_lastClipWriting)
        CmdClip->setToolTip(messageText("ClipEnCours").arg(qs(m_lastClip)));
    else
        CmdClip->setToolTip(qs(m_lastClip));
}

void frmChien_de_garde::ShowLastClip(const std::string &path, std::optional<double> seconds)
{
    // The end of an earlier clip does not take the place of a later one being written.
    if (seconds && path != m_lastClip && m_lastClipWriting)
        return;
    m_lastClip = path;
    m_lastClipSeconds = seconds;
    m_lastClipWriting = !seconds;
    if (m_lastClipWriting)
        TimerClips->start();
    else
        TimerClips->stop();
    CmdClip->setEnabled(true);
    clipLangues();
}

void frmChien_de_garde::TimerClips_Timer()
{
    trap(ErrorId::TimerClips_Timer, [&] {
        // The analysis ticks ask themselves.
        if (!TimerAnalyse->isActive())
            m_events->pollClips();
    });
}

void frmChien_de_garde::clipSourceStopped()
{
    TimerClips->stop();
    if (!m_lastClipWriting)
        return;
    m_lastClipWriting = false;
    clipLangues();
}

void frmChien_de_garde::CmdClip_Click()
{
    trap(ErrorId::CmdClip_Click, [&] { OpenLastClip(); });
}

void frmChien_de_garde::OpenLastClip()
{
    if (m_lastClip.empty())
        return;
    const QString path = qs(m_lastClip);
    // Retention, the size cap or the user may have removed it since.
    if (!QFileInfo(path).isFile()) {
        Dialogs::current().messageBox(messageText("ClipAbsent").arg(path).toStdString(), "Torv Detect",
                                      Dialogs::Icon::Warning, Dialogs::Buttons::Ok, Dialogs::Answer::Ok);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        Dialogs::current().messageBox(messageText("ClipNonOuvert").arg(path).toStdString(), "Torv Detect",
                                      Dialogs::Icon::Warning, Dialogs::Buttons::Ok, Dialogs::Answer::Ok);
}

} // namespace torv
