#pragma once

#include "detector/events/event_options.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace torv {

// The options of unattended watching (the options file): pictures folder, free-space reserve,
// days kept, quiet period, notification, MQTT broker.
class OptionsDialog : public QDialog {
  public:
    explicit OptionsDialog(const EventOptions &options, QWidget *parent = nullptr);
    EventOptions options() const;

    QLineEdit *picturesFolder = nullptr;
    QSpinBox *reserveMiB = nullptr;
    QSpinBox *keepDays = nullptr;
    QSpinBox *quietSeconds = nullptr;
    QCheckBox *notify = nullptr;
    QLineEdit *mqttHost = nullptr;
    QSpinBox *mqttPort = nullptr;
    QLineEdit *mqttUser = nullptr;
    QLineEdit *mqttPasswordFile = nullptr;
    QLineEdit *mqttCaFile = nullptr;
    QLineEdit *mqttId = nullptr;
    QLineEdit *mqttTopic = nullptr;
    QCheckBox *mqttDiscovery = nullptr;
    // MQTT commands: automatic, accepted, refused (the order of MqttOptions::Commands).
    QComboBox *mqttCommands = nullptr;

  private:
    EventOptions m_options;
};

} // namespace torv
