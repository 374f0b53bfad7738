#pragma once

// Detection events to an MQTT broker, for any MQTT client and for Home Assistant:
//   <topic>/availability  "online" / "offline" (retained; "offline" is also the last will)
//   <topic>/motion        "ON" while movement goes on, "OFF" after the quiet period (retained)
//   <topic>/event         one JSON object per movement: time, regions, target zone, picture
//   <topic>/picture       the intrusion picture as JPEG (retained)
//   homeassistant/binary_sensor/<id>/motion/config and homeassistant/camera/<id>/picture/config
//       the discovery messages (retained), sent at every connection.
// The network runs on a thread of its own: a broker that is down or goes away never holds the
// caller. It reconnects in the background; a message that cannot be sent at once (not
// connected, or too many waiting for the broker) is dropped and counted.
//
// The publisher is made by the media module (libmosquitto, mosquitto_publisher.h): see
// makeMqttPublisher().

#include "event_options.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace torv {

class MqttPublisher {
  public:
    static constexpr int MaxWaiting = 100; // messages sent but not yet acknowledged by the broker

    virtual ~MqttPublisher() = default; // "offline", then disconnects

    // Starts connecting in the background. False, with the reason, for options that cannot work
    // (a password file others can read, a CA file that cannot be read ...).
    virtual bool start(std::string &error) = 0;

    virtual void publishMotion(bool on) = 0;
    virtual void publishEvent(const QByteArray &json) = 0;
    virtual void publishPicture(const QByteArray &jpeg) = 0;

    virtual std::uint64_t dropped() const = 0;
    virtual std::uint64_t published() const = 0;
    virtual bool connected() const = 0;
    virtual const std::string &baseTopic() const = 0;
    virtual const std::string &deviceId() const = 0;
};

// A publisher of the media module, not started; tell receives the news of the connection in plain
// words, on the calling thread (through its event loop). Nothing, with the reason, when the
// module cannot be loaded.
std::unique_ptr<MqttPublisher> makeMqttPublisher(const MqttOptions &options,
                                                 std::function<void(const std::string &)> tell,
                                                 std::string &error);

} // namespace torv
