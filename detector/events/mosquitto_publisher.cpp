#include "mosquitto_publisher.h"

#include "torv/version.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>

#include <mosquitto.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace torv {

namespace {

void initLibrary()
{
    static const int once = [] { return mosquitto_lib_init(); }();
    (void)once;
}

std::string hostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !*name)
        return "torvdetect";
    return name;
}

// The password: the first line of a file that only its owner may read.
bool readPassword(const std::string &file, std::string &password, std::string &error)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        error = "the password file " + file + " cannot be read: " + std::strerror(errno);
        return false;
    }
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = "the password file " + file + " may be read by others (mode " + mode +
                "): make it readable by its owner only (chmod 600)";
        return false;
    }
    std::ifstream in(file);
    if (!in) {
        error = "the password file " + file + " cannot be read";
        return false;
    }
    std::getline(in, password);
    while (!password.empty() && (password.back() == '\r' || password.back() == '\n'))
        password.pop_back();
    return true;
}

QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

std::string mqttDeviceId(const std::string &id)
{
    std::string out;
    for (char c : id)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') ? c : '_';
    return out.empty() ? "torvdetect" : out;
}

MosquittoPublisher::MosquittoPublisher(MqttOptions options, std::function<void(const std::string &)> tell)
    : m_options(std::move(options)), m_tell(std::move(tell)), m_context(std::make_unique<QObject>())
{
    m_id = mqttDeviceId(m_options.id.empty() ? hostName() : m_options.id);
    m_base = m_options.topic.empty() ? "torvdetect/" + m_id : m_options.topic;
    while (!m_base.empty() && m_base.back() == '/')
        m_base.pop_back();
}

MosquittoPublisher::~MosquittoPublisher()
{
    if (!m_mosq)
        return;
    if (m_started) {
        if (m_connected) {
            // The retained "offline" replaces the last will, which a clean disconnect does not send.
            int mid = -1;
            {
                std::lock_guard lock(m_lastMutex);
                m_lastDone = false;
            }
            const std::string topic = m_base + "/availability";
            if (mosquitto_publish(m_mosq, &mid, topic.c_str(), 7, "offline", 1, true) == MOSQ_ERR_SUCCESS) {
                std::unique_lock lock(m_lastMutex);
                m_lastMid = mid;
                m_lastSent.wait_for(lock, std::chrono::seconds(2), [this] { return m_lastDone; });
            }
        }
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, true);
    }
    mosquitto_destroy(m_mosq);
}

bool MosquittoPublisher::start(std::string &error)
{
    initLibrary();
    const std::string clientId = m_id + "-" + std::to_string(::getpid());
    m_mosq = mosquitto_new(clientId.c_str(), true, this);
    if (!m_mosq) {
        error = "cannot make an MQTT client";
        return false;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    const std::string will = m_base + "/availability";
    if (mosquitto_will_set(m_mosq, will.c_str(), 7, "offline", 1, true) != MOSQ_ERR_SUCCESS) {
        error = "the topic " + will + " cannot be used";
        return false;
    }
    if (!m_options.user.empty() || !m_options.passwordFile.empty()) {
        std::string password;
        if (!m_options.passwordFile.empty() && !readPassword(m_options.passwordFile, password, error))
            return false;
        const int rc =
            mosquitto_username_pw_set(m_mosq, m_options.user.empty() ? nullptr : m_options.user.c_str(),
                                      m_options.passwordFile.empty() ? nullptr : password.c_str());
        std::fill(password.begin(), password.end(), '\0');
        if (rc != MOSQ_ERR_SUCCESS) {
            error = "the MQTT user name cannot be used";
            return false;
        }
    }
    if (!m_options.caFile.empty()) {
        const int rc =
            mosquitto_tls_set(m_mosq, m_options.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = "TLS with the CA file " + m_options.caFile + ": " + mosquitto_strerror(rc);
            return false;
        }
    }
    mosquitto_connect_callback_set(m_mosq, &MosquittoPublisher::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MosquittoPublisher::onDisconnect);
    mosquitto_publish_callback_set(m_mosq, &MosquittoPublisher::onPublish);
    mosquitto_reconnect_delay_set(m_mosq, 1, 30, true);
    mosquitto_max_inflight_messages_set(m_mosq, 20);

    // The loop runs before the first connection is asked: a broker that is not there yet is then
    // tried again by the loop like a lost one.
    if (mosquitto_loop_start(m_mosq) != MOSQ_ERR_SUCCESS) {
        error = "cannot start the MQTT thread";
        return false;
    }
    m_started = true;
    const int rc = mosquitto_connect_async(m_mosq, m_options.host.c_str(), m_options.port, 30);
    const int connectErrno = errno;
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO) {
        error = "MQTT broker " + m_options.host + ":" + std::to_string(m_options.port) + ": " +
                mosquitto_strerror(rc);
        return false;
    }
    std::string line = "mqtt: connecting to " + m_options.host + ":" + std::to_string(m_options.port) +
                       (m_options.caFile.empty() ? "" : " with TLS");
    if (rc == MOSQ_ERR_ERRNO)
        line += " (not reachable yet: " + std::string(std::strerror(connectErrno)) +
                "; trying again in the background)";
    tellLater(line);
    return true;
}

void MosquittoPublisher::onConnect(mosquitto *, void *self, int rc)
{
    auto *p = static_cast<MosquittoPublisher *>(self);
    if (rc != 0) {
        p->tellLater("mqtt: the broker refused the connection: " + std::string(mosquitto_connack_string(rc)));
        return;
    }
    p->m_waiting = 0;
    p->m_connected = true;
    p->publish(p->m_base + "/availability", "online", true, false);
    p->sendDiscovery();
    p->publish(p->m_base + "/motion", p->m_motion ? "ON" : "OFF", true, false);
    const std::uint64_t dropped = p->m_dropped;
    std::string line = "mqtt: connected to " + p->m_options.host + ":" + std::to_string(p->m_options.port) +
                       ", topics under " + p->m_base + "/";
    if (dropped > p->m_droppedTold)
        line += "; " + std::to_string(dropped - p->m_droppedTold) + " messages dropped while not connected";
    p->m_droppedTold = dropped;
    p->m_everConnected = true;
    p->tellLater(line);
}

void MosquittoPublisher::onDisconnect(mosquitto *, void *self, int rc)
{
    auto *p = static_cast<MosquittoPublisher *>(self);
    const bool was = p->m_connected.exchange(false);
    if (was && rc != 0)
        p->tellLater("mqtt: connection to the broker lost; reconnecting in the background");
}

void MosquittoPublisher::onPublish(mosquitto *, void *self, int mid)
{
    auto *p = static_cast<MosquittoPublisher *>(self);
    int w = p->m_waiting.load();
    while (w > 0 && !p->m_waiting.compare_exchange_weak(w, w - 1)) {
    }
    std::lock_guard lock(p->m_lastMutex);
    if (mid == p->m_lastMid) {
        p->m_lastDone = true;
        p->m_lastSent.notify_all();
    }
}

bool MosquittoPublisher::publish(const std::string &topic, const QByteArray &payload, bool retain,
                                 bool countDrop)
{
    if (!m_mosq || !m_started)
        return false;
    if (!m_connected || m_waiting >= MaxWaiting) {
        if (countDrop)
            ++m_dropped;
        return false;
    }
    ++m_waiting;
    const int rc = mosquitto_publish(m_mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.constData(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        --m_waiting;
        if (countDrop)
            ++m_dropped;
        return false;
    }
    ++m_published;
    return true;
}

void MosquittoPublisher::publishMotion(bool on)
{
    m_motion = on;
    publish(m_base + "/motion", on ? "ON" : "OFF", true);
}

void MosquittoPublisher::publishEvent(const QByteArray &json)
{
    publish(m_base + "/event", json, false);
}

void MosquittoPublisher::publishPicture(const QByteArray &jpeg)
{
    publish(m_base + "/picture", jpeg, true);
}

void MosquittoPublisher::sendDiscovery()
{
    if (!m_options.discovery)
        return;
    const QString base = QString::fromStdString(m_base);
    const QString id = QString::fromStdString(m_id);
    const QJsonObject device{{"identifiers", QJsonArray{"torvdetect_" + id}},
                             {"name", "Torv Detect " + id},
                             {"manufacturer", "Torv Duruvoziruda"},
                             {"model", "Torv Detect"},
                             {"sw_version", torv::version::text}};
    const QJsonObject motion{{"name", "Motion"},
                             {"unique_id", "torvdetect_" + id + "_motion"},
                             {"device_class", "motion"},
                             {"state_topic", base + "/motion"},
                             {"payload_on", "ON"},
                             {"payload_off", "OFF"},
                             {"availability_topic", base + "/availability"},
                             {"device", device}};
    const QJsonObject camera{{"name", "Intruder"},
                             {"unique_id", "torvdetect_" + id + "_picture"},
                             {"topic", base + "/picture"},
                             {"availability_topic", base + "/availability"},
                             {"device", device}};
    publish("homeassistant/binary_sensor/" + m_id + "/motion/config", json(motion), true, false);
    publish("homeassistant/camera/" + m_id + "/picture/config", json(camera), true, false);
}

void MosquittoPublisher::tellLater(const std::string &line)
{
    if (!m_tell)
        return;
    QMetaObject::invokeMethod(
        m_context.get(), [this, line] { m_tell(line); }, Qt::QueuedConnection);
}

} // namespace torv
