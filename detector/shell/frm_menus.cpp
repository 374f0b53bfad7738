// The main window's panels, its notification-area icon and the menus of the other windows:
// language, options, help, update and about.
#include "frm_chien_de_garde.h"

#include "detector/settings/frm_about.h"
#include "detector/settings/icons.h"
#include "detector/settings/language.h"
#include "detector/settings/langueform.h"
#include "detector/update/check_for_update.h"
#include "detector/update/report_error.h"
#include "window_events.h"
#include "window_strings.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>

namespace torv {

// ---------------------------------------------------------------------------------------------
// Views and tray icon

void frmChien_de_garde::Option1_Click()
{
    trap(ErrorId::Option1_Click, [&] { ShowPanel(1); });
}

void frmChien_de_garde::Option2_Click()
{
    trap(ErrorId::Option2_Click, [&] { ShowPanel(2); });
}

void frmChien_de_garde::Option3_Click()
{
    trap(ErrorId::Option3_Click, [&] { ShowPanel(3); });
}

void frmChien_de_garde::ShowPanel(int option)
{
    QRadioButton *buttons[] = {Option1, Option2, Option3};
    buttons[option - 1]->setChecked(true);
    FrameDetection->setVisible(option == 3);
    FrameAnalyse->setVisible(option == 2);
    FrameVideo->setVisible(option == 1);
}

void frmChien_de_garde::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        Form_Resize();
}

void frmChien_de_garde::Form_Resize()
{
    trap(ErrorId::Form_Resize, [&] {
        if (windowState() & Qt::WindowMinimized)
            HideToTray();
    });
}

void frmChien_de_garde::mnumin_Click()
{
    trap(ErrorId::mnumin_Click, [&] { HideToTray(); });
}

void frmChien_de_garde::mnumax_Click()
{
    trap(ErrorId::mnumax_Click, [&] { RestoreFromTray(); });
}

void frmChien_de_garde::HideToTray()
{
    // Without a notification area the window is only minimised: hiding it would leave no way back.
    if (!m_services.tray || !m_services.tray->isAvailable()) {
        if (!(windowState() & Qt::WindowMinimized))
            showMinimized();
        return;
    }
    // The icon shows whether detection is active at this moment, and keeps that until removed.
    const QIcon icon = PictureAction->isHidden() ? windowIcon() : detectionIcon();
    m_services.tray->add(icon, trayTip());
    hide();
}

QString frmChien_de_garde::trayTip() const
{
    // The caption (at most 63 characters), then whether detection runs.
    const bool detecting = !PictureAction->isHidden();
    return windowTitle().left(63) + QLatin1Char('\n') +
           qs(MainTextOrFallback(detecting ? "TrayDetecting" : "TrayStopped"));
}

void frmChien_de_garde::updateTrayTip()
{
    if (m_services.tray && m_services.tray->isShown())
        m_services.tray->setToolTip(trayTip());
}

void frmChien_de_garde::RestoreFromTray()
{
    showNormal();
    raise();
    activateWindow();
    mnumax->setVisible(false);
    mnumin->setVisible(true);
    if (m_services.tray)
        m_services.tray->remove();
}

void frmChien_de_garde::Pichook_MouseDown(TrayIcon::Event event)
{
    trap(ErrorId::Pichook_MouseDown, [&] {
        switch (event) {
        case TrayIcon::Event::Click:
        case TrayIcon::Event::DoubleClick:
            // A hidden window cannot come forward without showing: a click, and every double
            // click (whose first click some notification areas deliver alone), restores it.
            RestoreFromTray();
            break;
        case TrayIcon::Event::Context:
            mnumax->setVisible(true);
            mnumin->setVisible(false);
            fichier->setDefaultAction(mnuFin);
            fichier->popup(QCursor::pos());
            break;
        }
    });
}

const QIcon &frmChien_de_garde::detectionIcon() const
{
    if (m_image1Icon.isNull())
        m_image1Icon = torv::detectionIcon();
    return m_image1Icon;
}

// ---------------------------------------------------------------------------------------------
// Menus of the other windows: language, options, help, update and about

bool frmChien_de_garde::offerUpdateAtStart()
{
    return CheckForUpdate() && OfferUpdate();
}

void frmChien_de_garde::mnuLangues_Click()
{
    trap(ErrorId::mnuLangues_Click, [&] {
        if (!m_langueform)
            m_langueform = new Langueform(
                m_settings, [this] { langues(); }, this);
        m_langueform->show();
        m_langueform->raise();
        m_langueform->activateWindow();
    });
}

void frmChien_de_garde::cmdAPropos_Click()
{
    trap(ErrorId::cmdAPropos_Click, [&] {
        if (!m_about)
            m_about = new frmAbout(this);
        m_about->show();
        m_about->raise();
        m_about->activateWindow();
    });
}

void frmChien_de_garde::mnuOptUpdate_Click()
{
    trap(ErrorId::mnuOptUpdate_Click, [&] { mnuOptUpdate->setChecked(AskUpdateAtStart(m_settings)); });
}

void frmChien_de_garde::mnuHelp_Click()
{
    trap(ErrorId::mnuHelp_Click, [&] { OpenHelp(); });
}

void frmChien_de_garde::mnuUpdate_Click()
{
    trap(ErrorId::mnuUpdate_Click, [&] {
        if (StartUpdater()) {
            Form_Unload();
            close();
        }
    });
}

void frmChien_de_garde::mnuOptions_Click()
{
    trap(ErrorId::mnuOptions_Click, [&] {
        editWindowOptions(*m_events, *m_teller, this);
        refreshMqttStatus(); // off, or started again, with the new options
        applyAnalysisMode();
    });
}

} // namespace torv
