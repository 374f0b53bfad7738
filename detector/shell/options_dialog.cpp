#include "options_dialog.h"

#include "detector/events/mqtt_texts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>

namespace torv {

namespace {

QLineEdit *line(QFormLayout *form, const QString &label, const std::string &value, const QString &hint = {})
{
    auto *e = new QLineEdit(QString::fromStdString(value));
    e->setPlaceholderText(hint);
    form->addRow(label, e);
    return e;
}

QSpinBox *number(QFormLayout *form, const QString &label, int low, int high, int value, const QString &suffix)
{
    auto *s = new QSpinBox;
    s->setRange(low, high);
    s->setValue(value);
    s->setSuffix(suffix);
    form->addRow(label, s);
    return s;
}

std::string text(const QLineEdit *e)
{
    return e->text().trimmed().toStdString();
}

} // namespace

OptionsDialog::OptionsDialog(const EventOptions &o, QWidget *parent) : QDialog(parent), m_options(o)
{
    setWindowTitle(QStringLiteral("Options de surveillance"));
    auto *form = new QFormLayout(this);
    picturesFolder =
        line(form, QStringLiteral("Pictures folder"), o.picturesFolder, QStringLiteral("the program folder"));
    reserveMiB = number(form, QStringLiteral("Keep free on its disk"), 0, 1 << 30,
                        static_cast<int>(o.reserveMiB), QStringLiteral(" MiB"));
    keepDays = number(form, QStringLiteral("Keep the pictures of the last"), 0, 100000, o.keepDays,
                      QStringLiteral(" days"));
    keepDays->setSpecialValueText(QStringLiteral("all days"));
    quietSeconds = number(form, QStringLiteral("Movement ends after"), 1, 86400, o.quietSeconds,
                          QStringLiteral(" s without movement"));
    notify = new QCheckBox(QStringLiteral("Notify while hidden in the notification area"));
    notify->setChecked(o.notify);
    form->addRow(notify);
    mqttHost = line(form, QStringLiteral("MQTT broker"), o.mqtt.host, QStringLiteral("none"));
    mqttPort = number(form, QStringLiteral("Port"), 1, 65535, o.mqtt.port, {});
    mqttUser = line(form, QStringLiteral("User"), o.mqtt.user);
    mqttPasswordFile = line(form, QStringLiteral("Password file"), o.mqtt.passwordFile,
                            QStringLiteral("readable by its owner only"));
    mqttCaFile = line(form, QStringLiteral("TLS CA file"), o.mqtt.caFile, QStringLiteral("no TLS"));
    mqttId = line(form, QStringLiteral("Device name"), o.mqtt.id, QStringLiteral("the host name"));
    mqttTopic =
        line(form, QStringLiteral("Base topic"), o.mqtt.topic, QStringLiteral("torvdetect/<device name>"));
    mqttDiscovery = new QCheckBox(QStringLiteral("Home Assistant discovery"));
    mqttDiscovery->setChecked(o.mqtt.discovery);
    form->addRow(mqttDiscovery);

    // MQTT commands.
    mqttCommands = new QComboBox;
    for (const char *key : {"MqttCommandsAuto", "MqttCommandsAccept", "MqttCommandsRefuse"})
        mqttCommands->addItem(QString::fromStdString(mqttText(key)));
    mqttCommands->setCurrentIndex(static_cast<int>(o.mqtt.commands));
    form->addRow(QString::fromStdString(mqttText("MqttCommandsLabel")), mqttCommands);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

EventOptions OptionsDialog::options() const
{
    EventOptions o = m_options;
    o.picturesFolder = text(picturesFolder);
    o.reserveMiB = reserveMiB->value();
    o.keepDays = keepDays->value();
    o.quietSeconds = quietSeconds->value();
    o.notify = notify->isChecked();
    o.mqtt.host = text(mqttHost);
    o.mqtt.port = mqttPort->value();
    o.mqtt.user = text(mqttUser);
    o.mqtt.passwordFile = text(mqttPasswordFile);
    o.mqtt.caFile = text(mqttCaFile);
    o.mqtt.id = text(mqttId);
    o.mqtt.topic = text(mqttTopic);
    o.mqtt.discovery = mqttDiscovery->isChecked();
    o.mqtt.commands = static_cast<MqttOptions::Commands>(mqttCommands->currentIndex());
    return o;
}

} // namespace torv
