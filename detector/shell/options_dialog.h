#pragma once

#include "detector/events/event_options.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QLineEdit;
class QFormLayout;
class QRadioButton;
class QSpinBox;
class QTimeEdit;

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
    // Arming schedule.
    QRadioButton *scheduleAlways = nullptr;
    QRadioButton *scheduleBetween = nullptr;
    QTimeEdit *scheduleStart = nullptr;
    QTimeEdit *scheduleEnd = nullptr;
    std::array<QCheckBox *, 7> scheduleDays{}; // Monday to Sunday

  private:
    void addSchedule(QFormLayout *form, const ArmingSchedule &schedule);
    ArmingSchedule schedule() const;

    EventOptions m_options;
};

} // namespace torv
