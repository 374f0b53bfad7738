// The main window's part of the network and file sources: the sources dialog, the driver menu
// made again after an edit, and what a source says about its signal.

#include "frm_chien_de_garde.h"

#include "common/dialogs.h"
#include "common/runtime_error.h"
#include "detector/shell/sources_dialog.h"
#include "detector/sources/sources.h"
#include "detector/update/report_error.h"
#include "texts.h"
#include "twips.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>

namespace torv {

void frmChien_de_garde::buildSourceStatus(QWidget *client)
{
    // A status line under the design's area, shown only while a source has news: the whole text,
    // wrapped, however long the cause.
    lblSignal = new QLabel;
    lblSignal->setObjectName(QStringLiteral("lblSignal"));
    lblSignal->setWordWrap(true);
    lblSignal->setFixedWidth(client->width() - twips(240));
    statusBar()->setSizeGripEnabled(false);
    statusBar()->addWidget(lblSignal, 1);
    statusBar()->hide();
}

void frmChien_de_garde::showSourceStatus(const QString &text)
{
    lblSignal->setText(text);
    lblSignal->setToolTip(text);
    lblSignal->setFixedHeight(text.isEmpty() ? 0 : lblSignal->heightForWidth(lblSignal->width()));
    statusBar()->setVisible(!text.isEmpty());
}

void frmChien_de_garde::mnuSources_Click()
{
    trap(ErrorId::mnuSources_Click, [&] {
        const std::string path = sourcesFilePath();
        SourcesDialog dialog(readSources(path), this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        writeSources(path, dialog.sources());
        if (m_services.capture)
            m_services.capture->SetSources(dialog.sources());
        refreshDriverMenu();
        loadMaskFor(m_driverIndex); // the dialog may have changed the source's mask
    });
}

void frmChien_de_garde::listPendingDrivers()
{
    if (!m_driversPending)
        return;
    m_driversPending = false;
    // A driver list that cannot be made leaves "<rien>" and is not reported.
    try {
        enumerateDrivers();
    } catch (const std::exception &) {
    }
    // Video started before the list was made (Start Video needs no menu): the entries stay
    // disabled while it runs, as Start Video leaves them.
    if (m_running)
        setDriverEntriesEnabled(false);
}

void frmChien_de_garde::refreshDriverMenu()
{
    // Entries 1 to 8 are made again for the new list; entry 0 is the design's own.
    for (std::size_t i = 1; i < mnuDriver.size(); ++i)
        delete mnuDriver[i];
    mnuDriver.resize(1);
    m_shownDriver = -1;
    mnuDriver[0]->setText(QStringLiteral("<rien>"));
    enumerateDrivers();
    if (m_driverIndex >= static_cast<int>(mnuDriver.size()) || !mnuDriver[static_cast<size_t>(m_driverIndex)])
        m_driverIndex = 0;
}

void frmChien_de_garde::showUnlistedDrivers()
{
    delete mnuUnlisted;
    mnuUnlisted = nullptr;
    delete mnuNoCameras;
    mnuNoCameras = nullptr;
    if (const QString problem = m_services.capture ? m_services.capture->CamerasUnavailable() : QString();
        !problem.isEmpty()) {
        QString text = messageText("CamerasIndisponibles").arg(problem);
        mnuNoCameras = mnuFonctions->addAction(text.replace(QLatin1Char('&'), QStringLiteral("&&")));
        mnuNoCameras->setObjectName(QStringLiteral("mnuNoCameras"));
        mnuNoCameras->setEnabled(false);
    }
    const QStringList unlisted = m_services.capture ? m_services.capture->UnlistedDrivers() : QStringList();
    if (unlisted.isEmpty())
        return;
    QString names = unlisted.join(QStringLiteral(", "));
    mnuUnlisted = mnuFonctions->addAction(messageText("NonListes")
                                              .arg(Capture::MaxDrivers)
                                              .arg(names.replace(QLatin1Char('&'), QStringLiteral("&&"))));
    mnuUnlisted->setObjectName(QStringLiteral("mnuUnlisted"));
    mnuUnlisted->setEnabled(false);
}

void frmChien_de_garde::CaptureSignal(Capture::SignalEvent event, const QString &text)
{
    // The frames on both sides of a gap are never compared: a reconnection is not movement.
    m_analysis.forgetPreviousFrame();
    switch (event) {
    case Capture::SignalEvent::Lost:
        showSourceStatus(messageText("SignalPerdu").arg(text));
        break;
    case Capture::SignalEvent::Back:
        showSourceStatus(messageText("SignalRevenu").arg(text));
        break;
    case Capture::SignalEvent::FirstFrame:
        break;
    case Capture::SignalEvent::Failed:
        trap(ErrorId::cmdCapture_Click, [&] { StopVideo(); });
        showSourceStatus(messageText("SourceEchec").arg(text));
        Dialogs::current().messageBox(messageText("SourceEchecBox").arg(text).toStdString(), "Torv Detect",
                                      Dialogs::Icon::Warning, Dialogs::Buttons::Ok, Dialogs::Answer::Ok);
        break;
    }
}

} // namespace torv
