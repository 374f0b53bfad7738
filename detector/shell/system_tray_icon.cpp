/*
 * Puts TrayIcon on a QSystemTrayIcon that is made on the first add(). Until then, setToolTip,
 * remove and showMessage do nothing, and isShown answers false. Once the icon exists, each Qt
 * activation reason is turned into a TrayIcon::Event and handed to onEvent. onEvent is read again
 * at every activation, so it can be set before or after the icon is made.
 */
#include "tray_icon.h"

#include <QSystemTrayIcon>

namespace torv {

namespace {

// The icon object is made when the icon is first shown: making it asks the desktop (through
// D-Bus) for a notification area, which need not delay the window's start.
class SystemTrayIcon : public TrayIcon {
  public:
    bool isAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    void add(const QIcon &icon, const QString &tip) override
    {
        // add() is the only way to make the icon, so it must come before the other calls can have
        // any effect.
        QSystemTrayIcon &shown = made();
        shown.setIcon(icon);
        shown.setToolTip(tip);
        shown.show();
    }

    void setToolTip(const QString &tip) override
    {
        if (m_icon)
            m_icon->setToolTip(tip);
    }
    void remove() override
    {
        // remove() hides the icon but keeps the object, so a later add() shows the same icon again
        // with its connection still in place.
        if (m_icon)
            m_icon->hide();
    }
    bool isShown() const override { return m_icon && m_icon->isVisible(); }
    void showMessage(const QString &title, const QString &text) override
    {
        // The 10000 is Qt's timeout hint in milliseconds; the desktop may keep the message up for
        // a different time.
        if (m_icon)
            m_icon->showMessage(title, text, QSystemTrayIcon::Information, 10000);
    }

  private:
    QSystemTrayIcon &made()
    {
        if (m_icon)
            return *m_icon;
        m_icon = std::make_unique<QSystemTrayIcon>();
        // The icon is the context of the connection, so the lambda that captures this can only run
        // while the icon exists, and this object owns the icon.
        QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, m_icon.get(),
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             if (!onEvent)
                                 return;
                             switch (reason) {
                             case QSystemTrayIcon::Trigger:
                                 onEvent(Event::Click);
                                 break;
                             case QSystemTrayIcon::DoubleClick:
                                 onEvent(Event::DoubleClick);
                                 break;
                             case QSystemTrayIcon::Context:
                                 onEvent(Event::Context);
                                 break;
                             // Other reasons, such as a middle click, reach no handler.
                             default:
                                 break;
                             }
                         });
        return *m_icon;
    }

    std::unique_ptr<QSystemTrayIcon> m_icon;
};

} // namespace

std::unique_ptr<TrayIcon> makeSystemTrayIcon()
{
    return std::make_unique<SystemTrayIcon>();
}

} // namespace torv
