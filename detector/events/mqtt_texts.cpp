/*
 * Turns the MQTT publisher's news, start errors, options and counters into sentences by looking up
 * keys of the MQTT section of the language files and filling their placeholders. Each function
 * switches on a kind and picks one key. causeText words the cause of a failed or lost connection
 * once, and both the news line and the short state line use it. The broker appears as host:port
 * through address(), and the command topic is the base topic followed by "/armed/set". A kind with
 * no sentence of its own gives an empty string.
 */
#include "mqtt_texts.h"

#include "common/ini.h"
#include "common/text_encoding.h"
#include "detector/settings/language.h"

#include <vector>

namespace torv {

// Fixes the section to the MQTT one, so every key in this file is looked up in a single section of
// the language files.
std::string mqttText(const char *key, std::initializer_list<std::string> args)
{
    return languageTextWith(kMqttSection, key, args);
}

namespace {

// Only NoAnswer uses the seconds field; Tls, BrokerRefused and Network put the detail text into
// their sentence.
std::string causeText(const MqttNews &n)
{
    switch (n.cause) {
    case MqttCause::Refused:
        return mqttText("MqttCauseRefused");
    case MqttCause::NoAnswer:
        return mqttText("MqttCauseNoAnswer", {std::to_string(n.seconds)});
    case MqttCause::NameNotFound:
        return mqttText("MqttCauseNameNotFound");
    case MqttCause::TlsUntrusted:
        return mqttText("MqttCauseTlsUntrusted");
    case MqttCause::Tls:
        return mqttText("MqttCauseTls", {n.detail});
    case MqttCause::BadLogin:
        return mqttText("MqttCauseBadLogin");
    case MqttCause::NotAuthorised:
        return mqttText("MqttCauseNotAuthorised");
    case MqttCause::BrokerRefused:
        return mqttText("MqttCauseBrokerRefused", {n.detail});
    case MqttCause::Closed:
        return mqttText("MqttCauseClosed");
    // Network and None both fall through to the network sentence with n.detail, so a cause left at
    // None still gives words rather than an empty string.
    case MqttCause::Network:
    case MqttCause::None:
        break;
    }
    return mqttText("MqttCauseNetwork", {n.detail});
}

std::string address(const MqttOptions &o)
{
    return o.host + ":" + std::to_string(o.port);
}

} // namespace

// With commands accepted, the line names the command topic. Otherwise it tells commands switched
// Off apart from every other setting that leaves the client read-only.
std::string mqttWatchText(const MqttOptions &o)
{
    if (o.commandsAccepted())
        return mqttText("MqttWatchCommands", {address(o), mqttBaseTopic(o) + "/armed/set"});
    return mqttText(o.commands == MqttOptions::Commands::Off ? "MqttWatchCommandsOff" : "MqttWatchReadOnly",
                    {address(o)});
}

std::string mqttNewsText(const MqttNews &n, const MqttOptions &o)
{
    switch (n.kind) {
    case MqttNews::Kind::Connecting:
        // Whether a CA file is set is what picks the TLS wording of the connecting line.
        return mqttText(o.caFile.empty() ? "MqttConnecting" : "MqttConnectingTls", {address(o)});
    case MqttNews::Kind::Connected: {
        // Joins the broker and base topic, then either the command topic or read-only, then one
        // clause per nonzero drop counter; with droppedNotConnected 0 and droppedBusy 3, only "; "
        // and the MqttDroppedBusy text with "3" are added.
        std::string line =
            mqttText("MqttConnected", {address(o), mqttBaseTopic(o)}) + ", " +
            (o.commandsAccepted() ? mqttText("MqttCommandsOn", {mqttBaseTopic(o) + "/armed/set"})
                                  : mqttText("MqttReadOnly"));
        if (n.droppedNotConnected)
            line += "; " + mqttText("MqttDroppedAway", {std::to_string(n.droppedNotConnected)});
        if (n.droppedBusy)
            line += "; " + mqttText("MqttDroppedBusy", {std::to_string(n.droppedBusy)});
        return line;
    }
    case MqttNews::Kind::Failed:
        return mqttText("MqttCannotConnect", {address(o), causeText(n)});
    case MqttNews::Kind::Lost:
        return mqttText("MqttLost", {address(o), causeText(n)});
    case MqttNews::Kind::Command:
        break; // the front end says what the command did
    case MqttNews::Kind::BadCommand:
        return mqttText("MqttBadCommand", {n.detail, mqttBaseTopic(o) + "/armed/set"});
    }
    // Command, and any kind outside the switch, gives an empty string: this function has nothing
    // to say for them.
    return {};
}

// Failed and Lost share one short text that carries the cause; Command gives an empty string.
std::string mqttStateText(const MqttNews &n)
{
    switch (n.kind) {
    case MqttNews::Kind::Connecting:
        return mqttText("MqttStateConnecting");
    case MqttNews::Kind::Connected:
        return mqttText("MqttStateConnected");
    case MqttNews::Kind::Failed:
    case MqttNews::Kind::Lost:
        return mqttText("MqttStateFailed", {causeText(n)});
    case MqttNews::Kind::BadCommand:
        return mqttText("MqttStateBadCommand", {n.detail});
    case MqttNews::Kind::Command:
        break;
    }
    return {};
}

// The password and CA kinds pass both the file and the detail; the others pass only the detail,
// and None gives an empty string.
std::string mqttStartErrorText(const MqttStartError &e)
{
    using K = MqttStartError::Kind;
    switch (e.kind) {
    case K::NoModule:
        return mqttText("MqttNoModule", {e.detail});
    case K::NoClient:
        return mqttText("MqttNoClient", {e.detail});
    case K::PasswordMissing:
        return mqttText("MqttPasswordMissing", {e.file, e.detail});
    case K::PasswordShared:
        return mqttText("MqttPasswordShared", {e.file, e.detail});
    case K::BadUser:
        return mqttText("MqttBadUser", {e.detail});
    case K::CaFile:
        return mqttText("MqttCaFile", {e.file, e.detail});
    case K::BadTopic:
        return mqttText("MqttBadTopic", {e.detail});
    case K::NoThread:
        return mqttText("MqttNoThread", {e.detail});
    case K::None:
        break;
    }
    return {};
}

// Five numbers fill the summary in this order: published, all dropped, then dropped while not
// connected, while the broker was busy, and when refused.
std::string mqttSummaryText(const MqttPublisher &p)
{
    return mqttText("MqttSummary", {std::to_string(p.published()), std::to_string(p.dropped()),
                                    std::to_string(p.dropped(MqttDrop::NotConnected)),
                                    std::to_string(p.dropped(MqttDrop::BrokerBusy)),
                                    std::to_string(p.dropped(MqttDrop::Refused))});
}

} // namespace torv
