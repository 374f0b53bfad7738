#pragma once

// MqttPublisher on libmosquitto: the network runs on libmosquitto's own thread. Part of the media
// module; the detector makes it through makeMqttPublisher().

#include "mqtt_publisher.h"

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

class MosquittoPublisher : public MqttPublisher {
  public:
    // tell receives the news of the connection in plain words, on the thread that made the
    // publisher (through its event loop).
    MosquittoPublisher(MqttOptions options, std::function<void(const std::string &)> tell);
    ~MosquittoPublisher() override; // "offline", then disconnects

    // Starts connecting in the background. False, with the reason, for options that cannot work
    // (a password file others can read, a CA file that cannot be read ...).
    bool start(std::string &error) override;

    void publishMotion(bool on) override;
    void publishEvent(const QByteArray &json) override;
    void publishPicture(const QByteArray &jpeg) override;

    std::uint64_t dropped() const override { return m_dropped; }
    std::uint64_t published() const override { return m_published; }
    bool connected() const override { return m_connected; }
    const std::string &baseTopic() const override { return m_base; }
    const std::string &deviceId() const override { return m_id; }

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
