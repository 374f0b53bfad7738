#pragma once

#include <QIcon>
#include <QString>

#include <functional>
#include <memory>

namespace torv {

// The notification-area icon of the hidden main window.
class TrayIcon {
  public:
    // The mouse events over the icon that the window acts on.
    enum class Event { Click, DoubleClick, Context };

    virtual ~TrayIcon() = default;
    // False where the desktop has no notification area.
    virtual bool isAvailable() const = 0;
    virtual void add(const QIcon &icon, const QString &tip) = 0;
    // Changes the tip of the icon while it shows; the icon itself stays.
    virtual void setToolTip(const QString &tip) = 0;
    virtual void remove() = 0;
    virtual bool isShown() const = 0;
    // A desktop notification from the shown icon.
    virtual void showMessage(const QString &title, const QString &text) = 0;
    std::function<void(Event)> onEvent;
};

// The production form: QSystemTrayIcon.
std::unique_ptr<TrayIcon> makeSystemTrayIcon();

} // namespace torv
