#pragma once

// MqttPublisher on libmosquitto. The network runs on a thread of the publisher's own that drives
// libmosquitto's loop itself: every failure (a refused connection, a name that does not resolve,
// TLS, a broker that never answers) is tried again with a growing delay, and a stop sends the
// broker a DISCONNECT. Part of the media module; the detector makes it through makeMqttPublisher().

#include "mqtt_publisher.h"

#include <QByteArray>
#include <QObject>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct mosquitto;
struct mosquitto_message;

namespace torv {

class MosquittoPublisher : public MqttPublisher {
  public:
    // tell receives the news on the thread that made the publisher (through its event loop).
    MosquittoPublisher(MqttOptions options, std::function<void(const MqttNews &)> tell);
    ~MosquittoPublisher() override;

    bool start(MqttStartError &error) override;
    void silence() override;

    void publishMotion(bool on) override;
    void publishEvent(const QByteArray &json) override;
    void publishPicture(const QByteArray &jpeg) override;
    void publishArmed(bool armed) override;

    std::uint64_t dropped() const override;
    std::uint64_t dropped(MqttDrop cause) const override { return m_drops[static_cast<int>(cause)]; }
    std::uint64_t published() const override { return m_published; }
    bool connected() const override { return m_connected; }
    const std::string &baseTopic() const override { return m_base; }
    const std::string &deviceId() const override { return m_id; }

  private:
    static void onConnect(mosquitto *, void *self, int rc);
    static void onPublish(mosquitto *, void *self, int mid);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);
    static void onLog(mosquitto *, void *self, int level, const char *text);

    // The network thread: connections one after the other until the stop.
    void run();
    // One connection, from the attempt to its end: the news of its end (Failed or Lost), or
    // Connecting when it ended because the publisher stops.
    MqttNews connectOnce();
    // Runs the loop until done() or the time is up; false when the connection ended.
    template <typename Done> bool loopUntil(Done done, std::chrono::milliseconds limit);
    void closeCleanly();
    MqttCause causeOf(int rc, int error, std::string &detail) const;
    bool waitForStop(std::chrono::seconds delay);

    bool publish(const std::string &topic, const QByteArray &payload, bool retain, bool countDrop = true);
    void drop(MqttDrop cause, bool count);
    void sendDiscovery();
    void tellLater(const MqttNews &news);

    MqttOptions m_options;
    std::function<void(const MqttNews &)> m_tell;
    std::mutex m_tellMutex;             // m_context against silence()
    std::unique_ptr<QObject> m_context; // queued news die with it
    mosquitto *m_mosq = nullptr;
    std::string m_id;
    std::string m_base;
    std::string m_commandTopic; // empty: read-only
    std::thread m_thread;
    std::atomic<bool> m_running{false}; // the network thread was started
    std::atomic<bool> m_stop{false};
    std::mutex m_stopMutex;
    std::condition_variable m_stopWake;
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_waiting{0};
    std::array<std::atomic<std::uint64_t>, 3> m_drops{};
    std::atomic<std::uint64_t> m_published{0};
    std::atomic<bool> m_motion{false};
    std::atomic<bool> m_armed{false};
    // Of the network thread only:
    int m_connack = -1; // the broker's answer to the last CONNECT; -1: none yet
    std::chrono::steady_clock::time_point m_lastHeard; // the last answer from the broker
    std::string m_tlsError;
    int m_offlineMid = -1;
    bool m_offlineAcked = false;
    bool m_badCommandTold = false;
    std::uint64_t m_toldNotConnected = 0;
    std::uint64_t m_toldBusy = 0;
};

} // namespace torv
