// The main window's part of MQTT: the client's state under the views, and the broker's commands
// that arm and disarm detection as the detection button and the schedule do (said in the
// status line).

#include "frm_chien_de_garde.h"

#include "detector/events/detection_events.h"
#include "detector/events/mqtt_texts.h"
#include "detector/shell/sound.h"
#include "detector/update/report_error.h"
#include "twips.h"
#include "window_events.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace torv {

void frmChien_de_garde::buildMqttStatus(QWidget *client)
{
    lblMqtt = new QLabel(client);
    lblMqtt->setObjectName(QStringLiteral("lblMqtt"));
    lblMqtt->setGeometry(twipsRect(120, 5340, 2715, 420));
    lblMqtt->setWordWrap(true);
    lblMqtt->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblMqtt->hide();
}

void frmChien_de_garde::showMqttStatus(const QString &state, const QString &line)
{
    // The state and its cause in a few words, wrapped; the tooltip holds the whole line.
    lblMqtt->setText(state);
    lblMqtt->setToolTip(line);
    lblMqtt->setVisible(!state.isEmpty());
}

void frmChien_de_garde::refreshMqttStatus()
{
    if (m_events)
        showMqttStatus(QString::fromStdString(m_events->mqttState()),
                       QString::fromStdString(m_events->mqttLine()));
}

void frmChien_de_garde::MqttCommand(bool on)
{
    trap(ErrorId::MqttCommand, [&] {
        if (on == isArmed())
            return;
        if (on) {
            // Arming a window whose video is stopped starts it first, as a person would.
            if (!m_running)
                StartVideo(m_driverIndex);
            if (!m_running)
                return;
            if (!isArmed()) // the schedule may have armed it with the video
                CmdDetection_Click();
            if (isArmed())
                showSourceStatus(QString::fromStdString(
                    mqttText("MqttArmed", {TxtDelai->text().trimmed().toStdString()})));
        } else {
            StopDetection();
            showSourceStatus(QString::fromStdString(mqttText("MqttDisarmed")));
        }
    });
}

} // namespace torv
