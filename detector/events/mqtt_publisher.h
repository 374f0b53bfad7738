#pragma once

// Detection events to an MQTT broker (libmosquitto), for any MQTT client and for Home Assistant:
//   <topic>/availability  "online" / "offline" (retained; "offline" is also the last will)
//   <topic>/motion        "ON" while movement goes on, "OFF" after the quiet period (retained)
//   <topic>/event         one JSON object per movement: time, regions, target zone, picture
//   <topic>/picture       the intrusion picture as JPEG (retained)
//   homeassistant/binary_sensor/<id>/motion/config and homeassistant/camera/<id>/picture/config
//       the discovery messages (retained), sent at every connection.
// The network runs on libmosquitto's own thread: a broker that is down or goes away never holds
// the caller. It reconnects in the background; a message that cannot be sent at once (not
// connected, or too many waiting for the broker) is dropped and counted.

#include "event_options.h"

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct mosquitto;

namespace torv {

class MqttPublisher {
  public:
    static constexpr int MaxWaiting = 100; // messages sent but not yet acknowledged by the broker

    // tell receives the news of the connection in plain words, on the thread that made the
    // publisher (through its event loop).
    MqttPublisher(MqttOptions options, std::function<void(const std::string &)> tell);
    ~MqttPublisher(); // "offline", then disconnects

    // Starts connecting in the background. False, with the reason, for options that cannot work
    // (a password file others can read, a CA file that cannot be read ...).
    bool start(std::string &error);

    void publishMotion(bool on);
    void publishEvent(const QByteArray &json);
    void publishPicture(const QByteArray &jpeg);

    std::uint64_t dropped() const { return m_dropped; }
    std::uint64_t published() const { return m_published; }
    bool connected() const { return m_connected; }
    const std::string &baseTopic() const { return m_base; }
    const std::string &deviceId() const { return m_id; }

  private:
    static void onConnect(mosquitto *, void *self, int rc);
    static void onDisconnect(mosquitto *, void *self, int rc);
    static void onPublish(mosquitto *, void *self, int mid);

    bool publish(const std::string &topic, const QByteArray &payload, bool retain, bool countDrop = true);
    void sendDiscovery();
    void tellLater(const std::string &line);

    MqttOptions m_options;
    std::function<void(const std::string &)> m_tell;
    std::unique_ptr<QObject> m_context; // queued news die with it
    mosquitto *m_mosq = nullptr;
    bool m_started = false;
    std::string m_id;
    std::string m_base;
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_waiting{0};
    std::atomic<std::uint64_t> m_dropped{0};
    std::atomic<std::uint64_t> m_published{0};
    std::atomic<bool> m_motion{false};
    std::atomic<bool> m_everConnected{false};
    std::uint64_t m_droppedTold = 0;
    std::mutex m_lastMutex;
    std::condition_variable m_lastSent;
    int m_lastMid = -1;
    bool m_lastDone = false;
};

// The id as it may stand in a topic and in Home Assistant's ids: letters, digits, "_" and "-".
std::string mqttDeviceId(const std::string &id);

} // namespace torv
