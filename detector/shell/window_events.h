#pragma once

#include "detector/events/detection_events.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace torv {

class TrayIcon;

// How the main window tells what the detection-event path did: a folder that cannot take
// pictures (or takes them again) in a message box once per change, never a report; a
// notification from the tray icon at the first movement of a burst while the window is hidden
// there; other news on standard error.
class WindowEventTeller : public EventTeller {
  public:
    WindowEventTeller(QWidget *window, TrayIcon *tray) : m_window(window), m_tray(tray) {}

    bool notify = true;
    bool fallbackTold = false; // the pictures folder used instead of the program folder was said
    std::function<void(const std::string &line, const std::string &state)> onMqttNews; // the window shows it
    // A burst's clip being written (no length), or a clip finished (its length in seconds).
    std::function<void(const std::string &path, std::optional<double> seconds)> onClip;

    void picturesCondition(const FolderCondition &condition) override;
    void burstStarted(const MovementEvent &event) override;
    void news(const std::string &line) override;
    void mqttNews(const std::string &line, const std::string &state) override;
    void movement(const MovementEvent &event) override;
    void clipEnded(const std::string &path, double seconds) override;

    // A message box opened after the current handler has ended (the tick goes on).
    void showLater(const std::string &text, bool warning);

  private:
    QPointer<QWidget> m_window;
    TrayIcon *m_tray;
};

// The box's sentence for a folder that cannot take pictures, or takes them again.
QString folderConditionText(const FolderCondition &condition);

// The window's event path: pictures under the program folder (or the user's pictures folder when
// it cannot be written).
std::unique_ptr<DetectionEvents> makeWindowEvents(WindowEventTeller &teller);
// The options file; values that do not read are said in a box and keep their defaults.
EventOptions readWindowOptions(WindowEventTeller &teller);
// Applies options to the path and the teller; a pictures folder other than the program folder
// and an MQTT broker that cannot be used are said in a box.
void applyWindowOptions(DetectionEvents &events, WindowEventTeller &teller, const EventOptions &options);
// The options dialog: on OK the options file is written whole and the options apply.
void editWindowOptions(DetectionEvents &events, WindowEventTeller &teller, QWidget *parent);

} // namespace torv
