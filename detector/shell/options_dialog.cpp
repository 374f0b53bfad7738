#include "options_dialog.h"

#include "detector/settings/language_keys.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>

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
    addSchedule(form, o.schedule);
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
    o.schedule = schedule();
    return o;
}

void OptionsDialog::addSchedule(QFormLayout *form, const ArmingSchedule &s)
{
    auto text = [](const char *key) { return QString::fromStdString(MaskText(key)); };
    auto *group = new QGroupBox(text("ScheduleGroup"));
    group->setObjectName(QStringLiteral("scheduleGroup"));
    auto *grid = new QGridLayout(group);
    scheduleAlways = new QRadioButton(text("ScheduleAlways"));
    scheduleBetween = new QRadioButton(text("ScheduleBetween"));
    auto *choice = new QButtonGroup(group);
    choice->addButton(scheduleAlways);
    choice->addButton(scheduleBetween);
    scheduleStart = new QTimeEdit(s.start);
    scheduleEnd = new QTimeEdit(s.end);
    for (QTimeEdit *t : {scheduleStart, scheduleEnd})
        t->setDisplayFormat(QStringLiteral("HH:mm"));
    auto *times = new QHBoxLayout;
    times->addWidget(scheduleBetween);
    times->addWidget(scheduleStart);
    times->addWidget(new QLabel(text("ScheduleAnd")));
    times->addWidget(scheduleEnd);
    times->addStretch();
    grid->addWidget(scheduleAlways, 0, 0);
    grid->addLayout(times, 1, 0);
    auto *days = new QHBoxLayout;
    const char *dayKeys[] = {"DayMon", "DayTue", "DayWed", "DayThu", "DayFri", "DaySat", "DaySun"};
    for (int d = 0; d < 7; ++d) {
        auto *box = new QCheckBox(text(dayKeys[d]));
        box->setChecked(s.onDay(d + 1));
        box->setToolTip(text("ScheduleNoDay"));
        scheduleDays[static_cast<size_t>(d)] = box;
        days->addWidget(box);
        // The last day chosen stays chosen: a schedule of no day would never arm.
        connect(box, &QCheckBox::toggled, this, [this, box](bool on) {
            if (on)
                return;
            for (const QCheckBox *other : scheduleDays)
                if (other->isChecked())
                    return;
            box->setChecked(true);
        });
    }
    days->addStretch();
    grid->addLayout(days, 2, 0);
    (s.always ? scheduleAlways : scheduleBetween)->setChecked(true);
    auto enable = [this] {
        const bool between = scheduleBetween->isChecked();
        scheduleStart->setEnabled(between);
        scheduleEnd->setEnabled(between);
        for (QCheckBox *box : scheduleDays)
            box->setEnabled(between);
    };
    connect(scheduleBetween, &QRadioButton::toggled, this, enable);
    enable();
    form->addRow(group);
}

ArmingSchedule OptionsDialog::schedule() const
{
    ArmingSchedule s;
    s.always = scheduleAlways->isChecked();
    s.start = scheduleStart->time();
    s.end = scheduleEnd->time();
    s.days = 0;
    for (int d = 0; d < 7; ++d)
        if (scheduleDays[static_cast<size_t>(d)]->isChecked())
            s.days |= static_cast<std::uint8_t>(1u << d);
    return s;
}

} // namespace torv
