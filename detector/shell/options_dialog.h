#pragma once

#include "detector/events/event_options.h"

#include <QDialog>
#include <QStringList>

#include <vector>

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QFormLayout;
class QRadioButton;
class QSpinBox;
class QTimeEdit;

namespace torv {

// The options of unattended watching (the options file): pictures folder, free-space reserve,
// days kept, quiet period, notification, MQTT broker. A value that does not fit is said under the
// boxes as it is typed, with its box marked, and OK stays refused until every value fits: nothing
// is ever clamped. The sentences are those of the options file and the command line.
class OptionsDialog : public QDialog {
  public:
    explicit OptionsDialog(const EventOptions &options, QWidget *parent = nullptr);

    // The options of the boxes; only meaningful while problems() is empty.
    EventOptions options() const;
    // One sentence per value that does not fit, in the language of the window.
    QStringList problems() const;

    void accept() override;

    QLineEdit *picturesFolder = nullptr;
    QLineEdit *reserveMiB = nullptr;
    QLineEdit *keepDays = nullptr;
    QLineEdit *quietSeconds = nullptr;
    QCheckBox *notify = nullptr;
    QComboBox *cameraAnalysis = nullptr;
    QCheckBox *fullSizePictures = nullptr;
    QLineEdit *mqttHost = nullptr;
    QLineEdit *mqttPort = nullptr;
    QLineEdit *mqttUser = nullptr;
    QLineEdit *mqttPasswordFile = nullptr;
    QLineEdit *mqttCaFile = nullptr;
    QLineEdit *mqttId = nullptr;
    QLineEdit *mqttTopic = nullptr;
    QCheckBox *mqttDiscovery = nullptr;
    // MQTT commands: automatic, accepted, refused (the order of MqttOptions::Commands).
    QComboBox *mqttCommands = nullptr;
    QLabel *problemsLabel = nullptr;
    QPushButton *okButton = nullptr;

  private:
    void check();
    // problems(), and the boxes they are about (in marked, when given).
    QStringList problemsOf(std::vector<QLineEdit *> *marked) const;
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
