/*
 * Builds a form dialog over a copy of EventOptions: one row per option, an MQTT section, a hidden
 * problems label and an arming-schedule group. Whenever one of the judged boxes changes, check()
 * asks problemsOf() for sentences from the shared option rules, marks the boxes they name and
 * keeps OK disabled while any sentence remains. accept() judges again before closing. options()
 * rebuilds an EventOptions from the copy kept at construction, reading the numbers through the
 * command-line rule, and schedule() reads back the widgets that addSchedule() built.
 */
#include "options_dialog.h"

#include "detector/events/mqtt_texts.h"
#include "detector/events/option_problems.h"
#include "detector/settings/language.h"
#include "detector/shell/analysis_box.h"
#include "texts.h"

#include "detector/settings/language_keys.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>

#include <algorithm>

namespace torv {

namespace {

// Linear search of optionRules() by key, comparing as std::string so the characters are compared
// rather than the pointers. A key with no rule throws std::logic_error; callers pass the fixed
// object names given below.
const OptionRule &ruleOf(const char *key)
{
    for (const OptionRule &r : optionRules())
        if (std::string(r.key) == key)
            return r;
    throw std::logic_error(std::string("no option ") + key);
}

// The option key is used both as the label's text key and as the box's object name, which
// problemsOf() and options() read back to find the rule. The hint, when given, shows only while
// the box is empty.
QLineEdit *line(QFormLayout *form, const char *key, const std::string &value, const char *hintKey = nullptr)
{
    auto *e = new QLineEdit(QString::fromStdString(value));
    e->setObjectName(QString::fromLatin1(key));
    if (hintKey)
        e->setPlaceholderText(optionsText(hintKey));
    form->addRow(optionsText(key), e);
    return e;
}

// A whole number typed as text, so that what is typed stays as typed and is judged in words;
// the unit and the range beside it.
QLineEdit *number(QFormLayout *form, const char *key, std::int64_t value, const char *unitKey)
{
    auto *e = new QLineEdit(QString::number(value));
    e->setObjectName(QString::fromLatin1(key));
    // 24 characters is more than the 20 that any std::int64_t needs with its sign, so a value that
    // fits is never cut off.
    e->setMaxLength(24);
    e->setMaximumWidth(100);
    auto *row = new QHBoxLayout;
    row->addWidget(e);
    QString hint = QString::fromStdString(optionExpectedText(key));
    // With a unit key, the label reads as the unit followed by the expected range in parentheses;
    // without one, as the range alone.
    if (unitKey)
        hint = optionsText(unitKey) + QStringLiteral(" (") + hint + QLatin1Char(')');
    auto *range = new QLabel(hint);
    // Named after the key with "Range" appended, for example "ReserveMiBRange".
    range->setObjectName(QString::fromLatin1(key) + QStringLiteral("Range"));
    // Stretch factor 1 gives the label the spare width while the box stays at most 100 pixels
    // wide.
    row->addWidget(range, 1);
    form->addRow(optionsText(key), row);
    return e;
}

std::string text(const QLineEdit *e)
{
    // Trimmed, so surrounding spaces are neither judged nor stored.
    return e->text().trimmed().toStdString();
}

QString caption(const char *key)
{
    // The '&' mnemonic markers are removed so that the label reads as plain words inside problem
    // sentences and the topic placeholder.
    QString c = optionsText(key);
    c.remove(QLatin1Char('&'));
    return c;
}

} // namespace

// m_options is kept whole so that options() carries over every field the dialog does not show.
OptionsDialog::OptionsDialog(const EventOptions &o, QWidget *parent) : QDialog(parent), m_options(o)
{
    setObjectName(QStringLiteral("OptionsDialog"));
    setWindowTitle(optionsText("Titre"));
    auto *form = new QFormLayout(this);
    picturesFolder = line(form, "PicturesFolder", o.picturesFolder, "PicturesFolderVide");
    reserveMiB = number(form, "ReserveMiB", o.reserveMiB, "ReserveMiBUnite");
    keepDays = number(form, "KeepDays", o.keepDays, "KeepDaysUnite");
    keepDays->setToolTip(optionsText("KeepDaysTous"));
    keepDays->setPlaceholderText(optionsText("KeepDaysTous"));
    quietSeconds = number(form, "QuietSeconds", o.quietSeconds, "QuietSecondsUnite");
    notify = new QCheckBox(optionsText("Notify"));
    notify->setObjectName(QStringLiteral("Notify"));
    notify->setChecked(o.notify);
    form->addRow(notify);
    // options() reads this box's item data, not its index.
    cameraAnalysis = makeAnalysisBox(this, o.cameraAnalysis);
    cameraAnalysis->setObjectName(QStringLiteral("cameraAnalysis"));
    form->addRow(QString::fromStdString(LanguageTextOrFallback(kAnalysisSection, "CameraAnalysis")),
                 cameraAnalysis);
    fullSizePictures =
        new QCheckBox(QString::fromStdString(LanguageTextOrFallback(kAnalysisSection, "FullSizePictures")));
    fullSizePictures->setObjectName(QStringLiteral("fullSizePictures"));
    fullSizePictures->setChecked(o.fullSizePictures);
    form->addRow(fullSizePictures);
    mqttHost = line(form, "MqttHost", o.mqtt.host, "MqttHostVide");
    mqttPort = number(form, "MqttPort", o.mqtt.port, nullptr);
    mqttUser = line(form, "MqttUser", o.mqtt.user);
    mqttPasswordFile = line(form, "MqttPasswordFile", o.mqtt.passwordFile, "MqttPasswordFileVide");
    mqttCaFile = line(form, "MqttCaFile", o.mqtt.caFile, "MqttCaFileVide");
    mqttId = line(form, "MqttId", o.mqtt.id, "MqttIdVide");
    mqttTopic = line(form, "MqttTopic", o.mqtt.topic);
    mqttTopic->setPlaceholderText(QStringLiteral("torvdetect/<") + caption("MqttId") + QLatin1Char('>'));
    mqttDiscovery = new QCheckBox(optionsText("MqttDiscovery"));
    mqttDiscovery->setObjectName(QStringLiteral("MqttDiscovery"));
    mqttDiscovery->setChecked(o.mqtt.discovery);
    form->addRow(mqttDiscovery);

    // MQTT commands.
    mqttCommands = new QComboBox;
    // The item order must follow MqttOptions::Commands: the index is cast to and from the enum
    // here and in options().
    for (const char *key : {"MqttCommandsAuto", "MqttCommandsAccept", "MqttCommandsRefuse"})
        mqttCommands->addItem(QString::fromStdString(mqttText(key)));
    mqttCommands->setCurrentIndex(static_cast<int>(o.mqtt.commands));
    form->addRow(QString::fromStdString(mqttText("MqttCommandsLabel")), mqttCommands);

    problemsLabel = new QLabel;
    problemsLabel->setObjectName(QStringLiteral("optionsProblems"));
    problemsLabel->setWordWrap(true);
    problemsLabel->setStyleSheet(QStringLiteral("color: #b00000;"));
    // Stays hidden until check() finds a problem.
    problemsLabel->hide();
    form->addRow(problemsLabel);
    addSchedule(form, o.schedule);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    okButton = buttons->button(QDialogButtonBox::Ok);
    okButton->setText(optionsText("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(optionsText("Annuler"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
    // These seven boxes are exactly the ones problemsOf() judges; edits to the other boxes never
    // change the OK state.
    for (QLineEdit *e :
         {reserveMiB, keepDays, quietSeconds, mqttPort, mqttPasswordFile, mqttCaFile, mqttTopic})
        connect(e, &QLineEdit::textChanged, this, &OptionsDialog::check);
    // Judged once at the start, so loaded values that do not fit are shown and OK is disabled
    // before any typing.
    check();
}

QStringList OptionsDialog::problems() const
{
    // The same judgement as check(), without collecting the boxes.
    return problemsOf(nullptr);
}

QStringList OptionsDialog::problemsOf(std::vector<QLineEdit *> *marked) const
{
    // The same judgement, and the same words, as the options file and the command line.
    QStringList found;
    // An empty string means the value fits. Each non-empty sentence is added, and its box is
    // recorded when marked is given.
    auto add = [&](QLineEdit *e, const std::string &problem) {
        if (problem.empty())
            return;
        found << QString::fromStdString(problem);
        if (marked)
            marked->push_back(e);
    };
    for (QLineEdit *e : {reserveMiB, keepDays, quietSeconds, mqttPort, mqttTopic}) {
        // The object name is the option key set by line() or number().
        const std::string key = e->objectName().toStdString();
        add(e, optionValueProblem(caption(key.c_str()).toStdString(), key, text(e)));
    }
    // An empty path means no file, so a file is only judged once a path is given.
    if (const std::string file = text(mqttPasswordFile); !file.empty())
        add(mqttPasswordFile, passwordFileProblem(file));
    if (const std::string file = text(mqttCaFile); !file.empty())
        add(mqttCaFile, caFileProblem(file));
    return found;
}

void OptionsDialog::check()
{
    std::vector<QLineEdit *> marked;
    const QStringList found = problemsOf(&marked);
    // Read before the label's visibility changes, to know whether the sentences have just gone
    // away.
    const bool wasShown = !problemsLabel->isHidden();
    problemsLabel->setText(found.isEmpty()
                               ? QString()
                               : found.join(QLatin1Char('\n')) + QLatin1Char('\n') + optionsText("AvantOK"));
    problemsLabel->setVisible(!found.isEmpty());
    // The fields that the sentences name are marked in the sentences' colour.
    for (QLineEdit *e :
         {reserveMiB, keepDays, quietSeconds, mqttPort, mqttTopic, mqttPasswordFile, mqttCaFile}) {
        const bool bad = std::find(marked.begin(), marked.end(), e) != marked.end();
        // The "problem" property mirrors the red border, so style selectors and code can also see
        // which boxes are marked.
        e->setProperty("problem", bad);
        e->setStyleSheet(bad ? QStringLiteral("QLineEdit { border: 2px solid #b00000; }") : QString());
    }
    okButton->setEnabled(found.isEmpty());
    // Back to its own size once the sentences go, as it grew to show them.
    if (wasShown && found.isEmpty() && layout()) {
        // activate() makes sizeHint() account for the now-hidden label; only the height shrinks,
        // and the width the user chose stays.
        layout()->activate();
        resize(width(), sizeHint().height());
    }
}

void OptionsDialog::accept()
{
    // Also for an accept that does not come from the button (Enter, or a caller).
    check();
    // While a problem remains, returning without calling QDialog::accept() leaves the dialog open.
    if (!problems().isEmpty())
        return;
    QDialog::accept();
}

EventOptions OptionsDialog::options() const
{
    // Starting from the stored copy keeps the fields the dialog does not edit.
    EventOptions o = m_options;
    o.picturesFolder = text(picturesFolder);
    // The numbers read by the command line's own rule: the same ranges everywhere.
    std::string error;
    for (QLineEdit *e : {reserveMiB, keepDays, quietSeconds, mqttPort})
        applyOptionArgument(o, ruleOf(e->objectName().toLatin1().constData()).argument, text(e), error);
    o.notify = notify->isChecked();
    // The item data holds the AnalysisMode as an int.
    o.cameraAnalysis = static_cast<AnalysisMode>(cameraAnalysis->currentData().toInt());
    o.fullSizePictures = fullSizePictures->isChecked();
    o.mqtt.host = text(mqttHost);
    o.mqtt.user = text(mqttUser);
    o.mqtt.passwordFile = text(mqttPasswordFile);
    o.mqtt.caFile = text(mqttCaFile);
    o.mqtt.id = text(mqttId);
    o.mqtt.topic = text(mqttTopic);
    o.mqtt.discovery = mqttDiscovery->isChecked();
    // The index maps onto the enum because of the item order used in the constructor.
    o.mqtt.commands = static_cast<MqttOptions::Commands>(mqttCommands->currentIndex());
    o.schedule = schedule();
    return o;
}

void OptionsDialog::addSchedule(QFormLayout *form, const ArmingSchedule &s)
{
    // The schedule's words come from the MaskText table.
    auto text = [](const char *key) { return QString::fromStdString(MaskText(key)); };
    auto *group = new QGroupBox(text("ScheduleGroup"));
    group->setObjectName(QStringLiteral("scheduleGroup"));
    auto *grid = new QGridLayout(group);
    scheduleAlways = new QRadioButton(text("ScheduleAlways"));
    scheduleBetween = new QRadioButton(text("ScheduleBetween"));
    // Parenting the button group to the group box makes the two radio buttons exclusive.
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
    // Indices 0 to 6 run from Monday to Sunday, while onDay() is called with 1 to 7.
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
    // Because the group is exclusive, choosing Always also unchecks Between and emits this signal,
    // so one connection covers both choices.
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
    // Bit d is set for day index d. For example, Monday alone gives 1, and Monday with Sunday
    // gives 1 | 64 = 65.
    s.days = 0;
    for (int d = 0; d < 7; ++d)
        if (scheduleDays[static_cast<size_t>(d)]->isChecked())
            s.days |= static_cast<std::uint8_t>(1u << d);
    return s;
}

} // namespace torv
