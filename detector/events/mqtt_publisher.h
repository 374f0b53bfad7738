#pragma once

// Detection events to an MQTT broker, for any MQTT client and for Home Assistant:
//   <topic>/availability  "online" / "offline" (retained; "offline" is also the last will)
//   <topic>/motion        "ON" while movement goes on, "OFF" after the quiet period (retained)
//   <topic>/event         one JSON object per movement: time, regions, target zone, picture
//   <topic>/picture       the intrusion picture as JPEG (retained)
//   <topic>/armed         "ON" while detection is armed (start delay included), else "OFF" (retained)
//   <topic>/armed/set     "ON" / "OFF" arm and disarm detection, when commands are accepted
//   homeassistant/binary_sensor/<id>/motion/config, homeassistant/camera/<id>/picture/config
//   and homeassistant/switch/<id>/armed/config (or, read-only, homeassistant/binary_sensor/<id>/
//   armed/config): the discovery messages (retained), sent at every connection.
// The network runs on a thread of its own: a broker that is down or goes away never holds the
// caller, and no host name is looked up on the caller's thread. Every failure is tried again
// with a growing delay; a message that cannot be sent at once (not connected, or too many
// waiting for the broker) is dropped and counted by its cause.
//
// The publisher is made by the media module (libmosquitto, mosquitto_publisher.h): see
// makeMqttPublisher().

#include "event_options.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace torv {

// Why a connection could not be made, or ended.
enum class MqttCause {
    None,
    Refused,       // nothing listens on the broker's port
    NoAnswer,      // connected, but no answer within the keepalive
    NameNotFound,  // the broker's name does not resolve
    TlsUntrusted,  // the broker's certificate is not signed by the CA given
    Tls,           // another TLS failure (detail)
    BadLogin,      // the broker refused the user name or password
    NotAuthorised, // the broker refused this client
    BrokerRefused, // the broker refused for another reason (code)
    Closed,        // the broker closed the connection
    Network,       // a system error (detail)
};

// Why a message was dropped.
enum class MqttDrop {
    NotConnected, // the broker could not be reached
    BrokerBusy,   // too many messages waiting for the broker's acknowledgement
    Refused,      // the client library refused the message
};

// What the client tells the program, on the thread that made it (through its event loop).
struct MqttNews {
    enum class Kind {
        Connecting, // the first attempt begins
        Connected,  // dropped: the messages dropped since the last connection, by cause
        Failed,     // an attempt failed (said once per cause until connected)
        Lost,       // an established connection ended
        Command,    // a command arrived: on
        BadCommand, // a payload other than ON or OFF arrived: detail (said once until a good one)
    };
    MqttNews(Kind k = Kind::Connecting, MqttCause c = MqttCause::None) : kind(k), cause(c) {}
    Kind kind;
    MqttCause cause;
    std::string detail; // the system's words, the broker's code, or a bad payload (printable)
    int seconds = 0;    // NoAnswer: how long the client waited
    bool on = false;    // Command
    std::uint64_t droppedNotConnected = 0;
    std::uint64_t droppedBusy = 0;
};

// Why the publisher cannot start with its options.
struct MqttStartError {
    enum class Kind {
        None,
        NoModule,        // the media module cannot be loaded (detail)
        NoClient,        // the client library cannot make a client
        PasswordMissing, // file (detail: the system's words)
        PasswordShared,  // file readable by others (detail: its mode)
        BadUser,
        CaFile,   // file (detail)
        BadTopic, // file: the topic
        NoThread,
    };
    Kind kind = Kind::None;
    std::string file;
    std::string detail;
};

class MqttPublisher {
  public:
    static constexpr int MaxWaiting = 100; // messages sent but not yet acknowledged by the broker

    // "offline", then DISCONNECT: the last will stays for crashes. Joins the network thread, which
    // may sit in a host lookup: end a publisher with endMqttPublisher() on a thread that must not
    // wait.
    virtual ~MqttPublisher() = default;

    // Starts connecting in the background. False, with the reason, for options that cannot work
    // (a password file others can read, a CA file that cannot be read ...).
    virtual bool start(MqttStartError &error) = 0;
    // Before start(): the network thread connects only once `before` is ready (the client this
    // one replaces has said "offline" and left, so that its "offline" never follows our "online").
    void connectAfter(std::shared_future<void> before) { m_before = std::move(before); }
    // On the thread that made it: no news reaches that thread any more, and the network thread
    // begins to end (the destructor then only waits for it).
    virtual void silence() = 0;

    virtual void publishMotion(bool on) = 0;
    virtual void publishEvent(const QByteArray &json) = 0;
    virtual void publishPicture(const QByteArray &jpeg) = 0;
    // The armed state; also sent again at every connection.
    virtual void publishArmed(bool armed) = 0;

    virtual std::uint64_t dropped() const = 0;
    virtual std::uint64_t dropped(MqttDrop cause) const = 0;
    virtual std::uint64_t published() const = 0;
    virtual bool connected() const = 0;
    virtual const std::string &baseTopic() const = 0;
    virtual const std::string &deviceId() const = 0;

  protected:
    std::shared_future<void> m_before; // connectAfter()
};

// Ends a publisher without waiting for it: silenced here, then destroyed (its "offline", its
// DISCONNECT, its thread joined) on a thread of its own. Ready once it has ended.
std::shared_future<void> endMqttPublisher(std::unique_ptr<MqttPublisher> publisher);
// At the program's end, once the window is gone: waits for the publishers being ended that were
// connected, at most 5 s (time to say "offline" and leave); one that was not connected has nothing
// to say (the broker has its last will) and one still stuck (in a host lookup that hangs) is left
// to end with the process.
void waitForMqttEnds();

// A publisher of the media module, not started; tell receives its news on the calling thread
// (through its event loop). Nothing, with the reason, when the module cannot be loaded.
std::unique_ptr<MqttPublisher> makeMqttPublisher(const MqttOptions &options,
                                                 std::function<void(const MqttNews &)> tell,
                                                 MqttStartError &error);

// The id as it may stand in a topic and in Home Assistant's ids: letters, digits, "_" and "-".
std::string mqttDeviceId(const std::string &id);
// The base topic of these options: the topic given without its trailing "/", or torvdetect/<id>.
std::string mqttBaseTopic(const MqttOptions &options);

} // namespace torv
