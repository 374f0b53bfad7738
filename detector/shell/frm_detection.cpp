// The main window's detection cycle: the start delay, the analysis tick, the activity strip, and
// the alarm and ring modes.
#include "frm_chien_de_garde.h"

#include "common/dialogs.h"
#include "common/numbers.h"
#include "date_time_source.h"
#include "detector/update/report_error.h"
#include "sound.h"
#include "window_events.h"
#include "window_strings.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace torv {

void frmChien_de_garde::CmdDetection_Click()
{
    trap(ErrorId::CmdDetection_Click, [&] {
        CmdDetection->setEnabled(false);
        m_soundFailureShown = false;
        Retardateur->start();
        m_events->setArmed(true);
    });
}

void frmChien_de_garde::Retardateur_Timer()
{
    trap(ErrorId::Retardateur_Timer, [&] {
        m_delayTicks = int32(static_cast<double>(m_delayTicks) + 1);
        // The box is read at every tick: editing it while the delay runs changes the limit.
        if (m_delayTicks >= startDelayLimit(ss(TxtDelai->text()))) {
            Retardateur->stop();
            TimerAnalyse->start();
            m_delayTicks = 0;
            PictureAction->show();
            updateTrayTip();
            Timer1->start();
            Text1->show();
        }
    });
}

void frmChien_de_garde::TimerAnalyse_Timer()
{
    trap(ErrorId::TimerAnalyse_Timer, [&] {
        analysisTick();
        m_events->afterTick(m_analysis,
                            m_services.dateTime ? m_services.dateTime->now() : QDateTime::currentDateTime());
    });
}

void frmChien_de_garde::Timer1_Timer()
{
    trap(ErrorId::Timer1_Timer, [&] {
        stepActivityStrip(m_strip, static_cast<std::size_t>(Text1->maxLength()));
        Text1->setStrip(m_strip.text.size(), m_strip.alignRight);
    });
}

// The player exists only while ring mode sounds: detection stopping or the mode changing lets
// it go (the end of a sound does too).
void frmChien_de_garde::releaseSound()
{
    if (m_services.sound)
        m_services.sound->release();
}

void frmChien_de_garde::showAlarmSoundFailure(const std::string &message)
{
    // Shown once per detection, not at every tick; detection goes on. The box opens after the
    // tick that played the sound has ended.
    if (m_soundFailureShown)
        return;
    m_soundFailureShown = true;
    QTimer::singleShot(0, this, [message] {
        Dialogs::current().messageBox(message, "Torv Detect", Dialogs::Icon::Warning, Dialogs::Buttons::Ok,
                                      Dialogs::Answer::Ok);
    });
}

void frmChien_de_garde::alarme_Click()
{
    trap(ErrorId::alarme_Click, [&] { EnterAlarmMode(); });
}

void frmChien_de_garde::sonnerie_Click()
{
    trap(ErrorId::sonnerie_Click, [&] { EnterRingMode(); });
}

void frmChien_de_garde::Combo1_Click(int index)
{
    trap(ErrorId::Combo1_Click, [&] {
        // The mode operations are the menu items' handlers, with their own traps.
        if (index == 0)
            alarme_Click();
        else if (index == 1)
            sonnerie_Click();
    });
}

void frmChien_de_garde::EnterAlarmMode()
{
    m_settings.Alarme = true;
    releaseSound();
    alarme->setChecked(true);
    sonnerie->setChecked(false);
    Combo1->setCurrentIndex(0);
    m_events->setAlarmMode(true);
    m_events->enterDay(m_services.dateTime ? m_services.dateTime->now().date() : QDate::currentDate());
}

void frmChien_de_garde::EnterRingMode()
{
    m_settings.Alarme = false;
    releaseSound();
    m_events->setAlarmMode(false);
    sonnerie->setChecked(true);
    alarme->setChecked(false);
    Combo1->setCurrentIndex(1);
}

void frmChien_de_garde::CmdRAZImage_Click()
{
    trap(ErrorId::CmdRAZImage_Click, [&] { clearIntruder(); });
}

void frmChien_de_garde::clearIntruder()
{
    m_analysis.ImageIntrus.Cls();
}

bool frmChien_de_garde::analysisTick()
{
    return m_analysis.tick();
}

std::int64_t frmChien_de_garde::PictureCounter() const
{
    return m_events->picturesSaved();
}

const std::string &frmChien_de_garde::IntruderFolder() const
{
    return m_events->picturesFolder();
}

} // namespace torv
