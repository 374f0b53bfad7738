#include "tray_icon.h"

#include <QSystemTrayIcon>

namespace torv {

namespace {

class SystemTrayIcon : public TrayIcon {
  public:
    SystemTrayIcon()
    {
        QObject::connect(&m_icon, &QSystemTrayIcon::activated, &m_icon,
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
                             default:
                                 break;
                             }
                         });
    }

    bool isAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    void add(const QIcon &icon, const QString &tip) override
    {
        m_icon.setIcon(icon);
        m_icon.setToolTip(tip);
        m_icon.show();
    }

    void setToolTip(const QString &tip) override { m_icon.setToolTip(tip); }
    void remove() override { m_icon.hide(); }
    bool isShown() const override { return m_icon.isVisible(); }
    void showMessage(const QString &title, const QString &text) override
    {
        m_icon.showMessage(title, text, QSystemTrayIcon::Information, 10000);
    }

  private:
    QSystemTrayIcon m_icon;
};

} // namespace

std::unique_ptr<TrayIcon> makeSystemTrayIcon()
{
    return std::make_unique<SystemTrayIcon>();
}

} // namespace torv
