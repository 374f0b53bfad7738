/*
 * Tells the main window what the detection-event path did, and sets that path up from the options
 * file. Message boxes go through showLater, so they open from the event loop once the current
 * handler has returned; a teller whose window is gone shows none. readWindowOptions reports each
 * option that does not read, and applyWindowOptions hands the options to both the events and the
 * teller. editWindowOptions writes the dialog's options to the file, then applies them.
 */
#include "window_events.h"

#include "common/dialogs.h"
#include "common/paths.h"
#include "detector/events/mqtt_texts.h"
#include "detector/events/option_problems.h"
#include "options_dialog.h"
#include "texts.h"
#include "tray_icon.h"

#include <QTimer>

#include <cstdio>

namespace torv {

void WindowEventTeller::showLater(const std::string &text, bool warning)
{
    if (!m_window)
        return;
    // text and warning are copied into the lambda because the caller's string may be gone when it
    // runs. Using the window as context drops the call if the window is destroyed first.
    QTimer::singleShot(0, m_window, [text, warning] {
        Dialogs::current().messageBox(text, "Torv Detect",
                                      warning ? Dialogs::Icon::Warning : Dialogs::Icon::Information,
                                      Dialogs::Buttons::Ok, Dialogs::Answer::Ok);
    });
}

QString folderConditionText(const FolderCondition &c)
{
    const QString folder = QString::fromStdString(c.folder);
    QString cause;
    // Ok has a sentence of its own with only the folder; every other state builds a cause and puts
    // it with the folder into the DossierEchec sentence.
    switch (c.state) {
    case FolderState::Ok:
        return messageText("DossierOk").arg(folder);
    case FolderState::NoPermission:
        cause = messageText("CauseDroits");
        break;
    case FolderState::ReadOnly:
        cause = messageText("CauseLectureSeule");
        break;
    case FolderState::DiskFull:
        cause = messageText("CausePlein");
        break;
    case FolderState::CannotCreate:
        cause = messageText("CauseCreation").arg(QString::fromStdString(c.detail));
        break;
    case FolderState::BelowReserve:
        // Each arg fills the lowest placeholder left: with 40 MiB free and a 100 MiB reserve, the
        // first gets 40 and the second 100.
        cause = messageText("CauseReserve").arg(c.freeMiB).arg(c.reserveMiB);
        break;
    case FolderState::Failed:
        // Failed prefers the detail; the general cause is used only when there is no detail.
        cause = QString::fromStdString(c.detail.empty() ? c.cause : c.detail);
        break;
    }
    return messageText("DossierEchec").arg(folder, cause);
}

void WindowEventTeller::picturesCondition(const FolderCondition &condition)
{
    // Ok shows as information, and every failing state as a warning.
    showLater(folderConditionText(condition).toStdString(), condition.state != FolderState::Ok);
}

void WindowEventTeller::burstStarted(const MovementEvent &event)
{
    // Only while the window is hidden in the notification area: otherwise the window shows it.
    if (!notify || !m_tray || !m_tray->isShown() || (m_window && m_window->isVisible()))
        return;
    const QString when = event.when.toString(QStringLiteral("HH:mm:ss"));
    // The picture's name joins the time only when the event carries one.
    const QString text =
        event.picture ? messageText("NotificationImage").arg(when, QString::fromStdString(*event.picture))
                      : messageText("Notification").arg(when);
    m_tray->showMessage(QStringLiteral("Torv Detect"), text);
}

void WindowEventTeller::news(const std::string &line)
{
    // News goes only to standard error, prefixed with the program name.
    std::fprintf(stderr, "TorvDetect: %s\n", line.c_str());
}

void WindowEventTeller::mqttNews(const std::string &line, const std::string &state)
{
    // MQTT news is written like any other news first, then goes with its state to the window's
    // handler, if one is set.
    news(line);
    if (onMqttNews)
        onMqttNews(line, state);
}

std::unique_ptr<DetectionEvents> makeWindowEvents(WindowEventTeller &teller)
{
    auto events = std::make_unique<DetectionEvents>(teller);
    // This is the root until options are applied; applyWindowOptions may replace it.
    events->setPicturesRoot(defaultPicturesRoot());
    return events;
}

EventOptions readWindowOptions(WindowEventTeller &teller)
{
    std::vector<OptionProblem> problems;
    const std::string path = optionsFilePath();
    // A value that does not read is collected in problems instead of ending the read. Each one
    // gets its own warning box naming the file, the key, the value read and what was expected.
    const EventOptions options = readOptionsFile(path, problems);
    for (const OptionProblem &p : problems) {
        teller.showLater(messageText("OptionsFichier")
                             .arg(QString::fromStdString(path), QString::fromStdString(p.key),
                                  QString::fromStdString(p.value),
                                  QString::fromStdString(optionExpectedText(p.key)))
                             .toStdString(),
                         true);
    }
    return options;
}

void applyWindowOptions(DetectionEvents &events, WindowEventTeller &teller, const EventOptions &options)
{
    bool fellBack = false;
    // An empty picturesFolder means the default root, which reports through fellBack that it chose
    // another folder. A given folder gets a trailing separator.
    const std::string root = options.picturesFolder.empty() ? defaultPicturesRoot(&fellBack)
                                                            : withSeparator(options.picturesFolder);
    // fallbackTold limits that box to one per teller, however often options are applied.
    if (fellBack && !teller.fallbackTold) {
        teller.fallbackTold = true;
        teller.showLater(
            messageText("DossierRepli")
                .arg(QString::fromStdString(Paths::current().programFolder), QString::fromStdString(root))
                .toStdString(),
            false);
    }
    events.setPicturesRoot(root);
    teller.notify = options.notify;
    std::string error;
    // If setOptions fails, the root and notify set above stay applied, and the error is shown in
    // the MQTT wording.
    if (!events.setOptions(options, error))
        teller.showLater(mqttText("MqttNotPublished", {error}), true);
}

void editWindowOptions(DetectionEvents &events, WindowEventTeller &teller, QWidget *parent)
{
    OptionsDialog dialog(events.options(), parent);
    // Cancel leaves both the file and the event path unchanged.
    if (dialog.exec() != QDialog::Accepted)
        return;
    const EventOptions options = dialog.options();
    std::string error;
    if (!writeOptionsFile(optionsFilePath(), options, error))
        teller.showLater(messageText("OptionsNonEcrites")
                             .arg(QString::fromStdString(optionsFilePath()), QString::fromStdString(error))
                             .toStdString(),
                         true);
    // The options apply even when the file could not be written, so they hold for the rest of this
    // run.
    applyWindowOptions(events, teller, options);
}

} // namespace torv
