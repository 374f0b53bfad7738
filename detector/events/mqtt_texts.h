#pragma once

// The words of the MQTT client, from the language files' own section: its state, the causes of a
// failed connection, the commands, the options that cannot start it, and the options dialog's
// MQTT commands choice.

#include "mqtt_publisher.h"

#include <array>
#include <initializer_list>
#include <string>

namespace torv {

inline constexpr const char *kMqttSection = "Torv - TorvDetect - MQTT";

// Every key of the section, for the language files' tests.
inline constexpr std::array<const char *, 43> kMqttTextKeys = {
    "MqttConnecting",
    "MqttConnectingTls",
    "MqttConnected",
    "MqttCommandsOn",
    "MqttReadOnly",
    "MqttDroppedAway",
    "MqttDroppedBusy",
    "MqttCannotConnect",
    "MqttLost",
    "MqttCauseRefused",
    "MqttCauseNoAnswer",
    "MqttCauseNameNotFound",
    "MqttCauseTlsUntrusted",
    "MqttCauseTls",
    "MqttCauseBadLogin",
    "MqttCauseNotAuthorised",
    "MqttCauseBrokerRefused",
    "MqttCauseClosed",
    "MqttCauseNetwork",
    "MqttArmed",
    "MqttDisarmed",
    "MqttBadCommand",
    "MqttSummary",
    "MqttNoModule",
    "MqttNoClient",
    "MqttPasswordMissing",
    "MqttPasswordShared",
    "MqttBadUser",
    "MqttCaFile",
    "MqttBadTopic",
    "MqttNoThread",
    "MqttNotPublished",
    "MqttCommandsLabel",
    "MqttCommandsAuto",
    "MqttCommandsAccept",
    "MqttCommandsRefuse",
    "MqttStateConnecting",
    "MqttStateConnected",
    "MqttStateFailed",
    "MqttStateBadCommand",
    "MqttWatchCommands",
    "MqttWatchReadOnly",
    "MqttWatchCommandsOff",
};

// The text of a key in the current language (else the shipped French file's), %1 ... %9 replaced
// by args in order.
std::string mqttText(const char *key, std::initializer_list<std::string> args = {});

// One line of news: the state of the connection, with its cause, or a command ignored.
std::string mqttNewsText(const MqttNews &news, const MqttOptions &options);
// The same state in a few words, for the window's status under the views.
std::string mqttStateText(const MqttNews &news);
// Why the publisher cannot start.
std::string mqttStartErrorText(const MqttStartError &error);
// The broker and whether it may arm and disarm, for the headless watch's first line.
std::string mqttWatchText(const MqttOptions &options);
// What was published and dropped, by cause.
std::string mqttSummaryText(const MqttPublisher &publisher);

} // namespace torv
