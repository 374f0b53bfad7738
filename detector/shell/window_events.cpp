#include "window_events.h"

#include "common/dialogs.h"
#include "common/paths.h"
#include "detector/events/mqtt_texts.h"
#include "options_dialog.h"
#include "tray_icon.h"

#include <QTimer>

#include <cctype>
#include <cstdio>

namespace torv {

void WindowEventTeller::showLater(const std::string &text, bool warning)
{
    if (!m_window)
        return;
    QTimer::singleShot(0, m_window, [text, warning] {
        Dialogs::current().messageBox(text, "Torv Detect",
                                      warning ? Dialogs::Icon::Warning : Dialogs::Icon::Information,
                                      Dialogs::Buttons::Ok, Dialogs::Answer::Ok);
    });
}

void WindowEventTeller::picturesCondition(const FolderCondition &condition)
{
    std::string text = condition.text();
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    showLater(text + ".", condition.state != FolderState::Ok);
}

void WindowEventTeller::burstStarted(const MovementEvent &event)
{
    // Only while the window is hidden in the notification area: otherwise the window shows it.
    if (!notify || !m_tray || !m_tray->isShown() || (m_window && m_window->isVisible()))
        return;
    QString text = QStringLiteral("Movement at %1").arg(event.when.toString(QStringLiteral("HH:mm:ss")));
    if (event.picture)
        text += QStringLiteral(", picture ") + QString::fromStdString(*event.picture);
    m_tray->showMessage(QStringLiteral("Torv Detect"), text);
}

void WindowEventTeller::news(const std::string &line)
{
    std::fprintf(stderr, "TorvDetect: %s\n", line.c_str());
}

void WindowEventTeller::mqttNews(const std::string &line, const std::string &state)
{
    news(line);
    if (onMqttNews)
        onMqttNews(line, state);
}

std::unique_ptr<DetectionEvents> makeWindowEvents(WindowEventTeller &teller)
{
    auto events = std::make_unique<DetectionEvents>(teller);
    events->setPicturesRoot(defaultPicturesRoot());
    return events;
}

EventOptions readWindowOptions(WindowEventTeller &teller)
{
    std::vector<std::string> problems;
    const EventOptions options = readOptionsFile(optionsFilePath(), &problems);
    for (const std::string &p : problems)
        teller.showLater(p, true);
    return options;
}

void applyWindowOptions(DetectionEvents &events, WindowEventTeller &teller, const EventOptions &options)
{
    bool fellBack = false;
    const std::string root = options.picturesFolder.empty() ? defaultPicturesRoot(&fellBack)
                                                            : withSeparator(options.picturesFolder);
    if (fellBack && !teller.fallbackTold) {
        teller.fallbackTold = true;
        teller.showLater("The program folder " + Paths::current().programFolder +
                             " cannot be written: the pictures of alarm mode go to " + root + ".",
                         false);
    }
    events.setPicturesRoot(root);
    teller.notify = options.notify;
    std::string error;
    if (!events.setOptions(options, error))
        teller.showLater(mqttText("MqttNotPublished", {error}), true);
}

void editWindowOptions(DetectionEvents &events, WindowEventTeller &teller, QWidget *parent)
{
    OptionsDialog dialog(events.options(), parent);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const EventOptions options = dialog.options();
    std::string error;
    if (!writeOptionsFile(optionsFilePath(), options, error))
        teller.showLater("The options cannot be written to " + optionsFilePath() + ": " + error + ".", true);
    applyWindowOptions(events, teller, options);
}

} // namespace torv
