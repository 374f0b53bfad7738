/*
 * Runs the MQTT publisher on libmosquitto. start() builds and configures the client, then starts a
 * thread whose run() calls connectOnce() again and again, waiting 1, 2, 4 … up to 30 seconds
 * between attempts. connectOnce() drives mosquitto_loop itself and turns return codes, CONNACK
 * values and timeouts into MqttNews. The static callbacks run inside that loop and update the
 * atomics (m_connected, m_waiting, the drop counters) that publish() reads from other threads.
 * News reaches the owner only through tellLater(), queued to m_context, so silence() can cut it
 * off by destroying that object.
 */
#include "mosquitto_publisher.h"

#include "torv/version.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace torv {

namespace {

using Clock = std::chrono::steady_clock;
// The ceiling of run()'s doubling delay: successive failures wait 1, 2, 4, 8, 16, 30, 30 …
// seconds.
constexpr int kMaxRetrySeconds = 30;

// mosquitto_lib_init runs once per process, on the first start(), through the thread-safe
// initialisation of a function-local static; its result is not examined.
void initLibrary()
{
    static const int once = [] { return mosquitto_lib_init(); }();
    (void)once;
}

// The password: the first line of a file that only its owner may read.
bool readPassword(const std::string &file, std::string &password, MqttStartError &error)
{
    struct stat st {};
    // A failing stat is reported as PasswordMissing, with errno's text as detail.
    if (::stat(file.c_str(), &st) != 0) {
        error = {MqttStartError::Kind::PasswordMissing, file, std::strerror(errno)};
        return false;
    }
    // Any group or other permission bit refuses the file, even execute alone. The low twelve mode
    // bits are given in octal, so mode 0640 is reported as "0640".
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = {MqttStartError::Kind::PasswordShared, file, mode};
        return false;
    }
    std::ifstream in(file);
    if (!in) {
        // Opening can still fail after stat succeeded, and the stream need not set errno, so
        // EACCES is reported when errno is zero.
        error = {MqttStartError::Kind::PasswordMissing, file, std::strerror(errno ? errno : EACCES)};
        return false;
    }
    // Only the first line is read, and an empty file gives an empty password without an error.
    // Trailing CR and LF are stripped, so a file with CRLF endings gives the same password.
    std::getline(in, password);
    while (!password.empty() && (password.back() == '\r' || password.back() == '\n'))
        password.pop_back();
    return true;
}

// Compact JSON, used for the discovery payloads.
QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A payload as it may be shown on one line: printable ASCII, the rest as \xNN, cut at 60.
std::string printable(const void *data, int length)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    std::string out;
    for (int i = 0; i < length && out.size() < 60; ++i) {
        // A backslash is escaped as well, so a literal "\x41" in a payload cannot be read as an
        // escaped byte.
        if (bytes[i] >= 0x20 && bytes[i] < 0x7f && bytes[i] != '\\') {
            out += static_cast<char>(bytes[i]);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", bytes[i]);
            out += hex;
        }
    }
    // The length is checked before each byte, so an escape can carry the text a few characters
    // past 60. For example, 70 'A's give 60 'A's followed by "...".
    if (out.size() >= 60)
        out += "...";
    return out;
}

} // namespace

// The device id and base topic are derived once here. The command topic is set only when the
// options accept commands, and an empty m_commandTopic then means read-only: no subscription and
// no switch entity. m_context is made on the constructing thread, so news queued to it runs on
// that thread's event loop.
MosquittoPublisher::MosquittoPublisher(MqttOptions options, std::function<void(const MqttNews &)> tell)
    : m_options(std::move(options)), m_tell(std::move(tell)), m_context(std::make_unique<QObject>())
{
    m_id = mqttDeviceId(m_options.id);
    m_base = mqttBaseTopic(m_options);
    if (m_options.commandsAccepted())
        m_commandTopic = m_base + "/armed/set";
}

// Stops and joins the network thread, which sends "offline" and DISCONNECT first if it is
// connected. The client is destroyed only after the join because that thread still uses it. This
// works whether or not silence() ran first and whether or not start() succeeded.
MosquittoPublisher::~MosquittoPublisher()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_stopMutex);
            m_stop = true;
        }
        m_stopWake.notify_all();
        m_thread.join();
    }
    if (m_mosq)
        mosquitto_destroy(m_mosq);
}

void MosquittoPublisher::silence()
{
    {
        std::lock_guard lock(m_tellMutex);
        m_context.reset(); // on the thread that made it: the news queued to it die with it
    }
    {
        // The thread is only asked to stop here; the destructor does the join.
        std::lock_guard lock(m_stopMutex);
        m_stop = true;
    }
    m_stopWake.notify_all();
}

// On every failure this returns false with error filled in and starts no thread. The destructor
// frees m_mosq if it was made.
bool MosquittoPublisher::start(MqttStartError &error)
{
    initLibrary();
    // The pid suffix keeps two processes with the same device id from using the same client id.
    // For example, id "cam" in process 4120 connects as "cam-4120".
    const std::string clientId = m_id + "-" + std::to_string(::getpid());
    // true asks for a clean session. `this` is the userdata that every static callback casts back
    // to the publisher.
    m_mosq = mosquitto_new(clientId.c_str(), true, this);
    if (!m_mosq) {
        error = {MqttStartError::Kind::NoClient, {}, std::strerror(errno)};
        return false;
    }
    // The loop is driven by this publisher's own thread; other threads publish.
    mosquitto_threaded_set(m_mosq, true);
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // The last will is a retained "offline" (7 bytes, QoS 1) on the availability topic, which the
    // broker publishes if the connection ends without a DISCONNECT. An empty base topic is refused
    // here as BadTopic.
    const std::string will = m_base + "/availability";
    if (m_base.empty() ||
        mosquitto_will_set(m_mosq, will.c_str(), 7, "offline", 1, true) != MOSQ_ERR_SUCCESS) {
        error = {MqttStartError::Kind::BadTopic, {}, m_base};
        return false;
    }
    // Credentials are set when either a user or a password file is given, and the one not given is
    // passed as null. The local copy of the password is zeroed once the library has it.
    if (!m_options.user.empty() || !m_options.passwordFile.empty()) {
        std::string password;
        if (!m_options.passwordFile.empty() && !readPassword(m_options.passwordFile, password, error))
            return false;
        const int rc =
            mosquitto_username_pw_set(m_mosq, m_options.user.empty() ? nullptr : m_options.user.c_str(),
                                      m_options.passwordFile.empty() ? nullptr : password.c_str());
        std::fill(password.begin(), password.end(), '\0');
        if (rc != MOSQ_ERR_SUCCESS) {
            error = {MqttStartError::Kind::BadUser, {}, mosquitto_strerror(rc)};
            return false;
        }
    }
    // A CA file alone turns TLS on, without a client certificate. The library checks the file in
    // this call, so an unusable one fails start().
    if (!m_options.caFile.empty()) {
        const int rc =
            mosquitto_tls_set(m_mosq, m_options.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = {MqttStartError::Kind::CaFile, m_options.caFile, mosquitto_strerror(rc)};
            return false;
        }
    }
    mosquitto_connect_callback_set(m_mosq, &MosquittoPublisher::onConnect);
    mosquitto_publish_callback_set(m_mosq, &MosquittoPublisher::onPublish);
    mosquitto_message_callback_set(m_mosq, &MosquittoPublisher::onMessage);
    mosquitto_log_callback_set(m_mosq, &MosquittoPublisher::onLog);
    // The library keeps at most 20 QoS 1 messages in flight; publish() separately caps
    // unacknowledged ones at MaxWaiting.
    mosquitto_max_inflight_messages_set(m_mosq, 20);

    // Set before the thread starts: it may connect and publish before m_thread is assigned.
    m_running = true;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error &e) {
        // With no thread, m_running goes back to false, so publish() keeps refusing without
        // counting drops.
        m_running = false;
        error = {MqttStartError::Kind::NoThread, {}, e.what()};
        return false;
    }
    return true;
}

// Returns true as soon as m_stop is set, false once delay has passed. The predicate is checked
// under m_stopMutex, so a notify that comes before the wait is not lost.
bool MosquittoPublisher::waitForStop(std::chrono::seconds delay)
{
    std::unique_lock lock(m_stopMutex);
    return m_stopWake.wait_for(lock, delay, [this] { return m_stop.load(); });
}

void MosquittoPublisher::run()
{
    // Told from this thread, before any other news of it: "connecting" never comes after
    // "connected".
    tellLater(MqttNews{MqttNews::Kind::Connecting});
    // The client this one replaces says "offline" and leaves first.
    while (m_before.valid() && m_before.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (m_stop)
            return;
    // The delay doubles after each attempt up to kMaxRetrySeconds. A Lost connection resets it to
    // 1, so the first reconnect comes 1 s after a loss.
    int delay = 1;
    // The last cause reported. A Failed attempt with the same cause is not told again, so three
    // refusals in a row give one Failed news.
    MqttCause told = MqttCause::None;
    while (!m_stop) {
        const MqttNews end = connectOnce();
        if (end.kind == MqttNews::Kind::Connecting)
            break; // stopping
        if (end.kind == MqttNews::Kind::Lost) {
            delay = 1;
            told = end.cause;
            tellLater(end);
        } else if (end.cause != told) {
            // Said once per cause: a broker that stays away is not said at every attempt.
            told = end.cause;
            tellLater(end);
        }
        // Sleeps for the delay, or ends at once when a stop arrives in the meantime.
        if (waitForStop(std::chrono::seconds(delay)))
            break;
        delay = std::min(delay * 2, kMaxRetrySeconds);
    }
}

// Polls the loop in 50 ms slices. Returns true when done() holds or the limit passes, and false
// only if the loop reports an error. The limit is checked between slices, so the wait can run up
// to one slice over.
template <typename Done> bool MosquittoPublisher::loopUntil(Done done, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end)
        if (mosquitto_loop(m_mosq, 50, 1) != MOSQ_ERR_SUCCESS)
            return false;
    return true;
}

// The news starts as Failed and becomes Lost only if m_connected was true when the connection
// ended. errno is cleared before each library call so that a MOSQ_ERR_ERRNO can be classified by
// the errno that call leaves.
MqttNews MosquittoPublisher::connectOnce()
{
    MqttNews news{MqttNews::Kind::Failed};
    // -1 means no CONNACK yet; onConnect sets it to 0 for accepted and to a positive code for
    // refused.
    m_connack = -1;
    m_tlsError.clear();
    errno = 0;
    // The host is looked up here, on the network thread.
    int rc = mosquitto_connect_async(m_mosq, m_options.host.c_str(), m_options.port, m_options.keepalive);
    if (rc != MOSQ_ERR_SUCCESS) {
        news.cause = causeOf(rc, errno, news.detail);
        return news;
    }
    const auto keepalive = std::chrono::seconds(m_options.keepalive);
    // The broker must answer CONNECT within one keepalive. With keepalive 60, a silent broker
    // gives NoAnswer after 60 s.
    const auto answerBy = Clock::now() + keepalive;
    std::optional<Clock::time_point> waitingSince; // messages wait for the broker's acknowledgement
    for (;;) {
        errno = 0;
        rc = mosquitto_loop(m_mosq, 200, 1);
        const int error = errno;
        // These are MQTT 3.1.1 refusal codes: 4 is a bad user name or password and 5 is not
        // authorised. Any other positive code becomes BrokerRefused, with the code as detail.
        if (m_connack > 0) {
            news.cause = m_connack == 4   ? MqttCause::BadLogin
                         : m_connack == 5 ? MqttCause::NotAuthorised
                                          : MqttCause::BrokerRefused;
            news.detail = std::to_string(m_connack);
            mosquitto_disconnect(m_mosq);
            return news;
        }
        // The stop is seen after each loop pass of up to 200 ms. Connecting is returned only as
        // run()'s marker for stopping.
        if (m_stop) {
            if (m_connected)
                closeCleanly();
            return MqttNews{MqttNews::Kind::Connecting};
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            if (m_connected.exchange(false))
                news.kind = MqttNews::Kind::Lost;
            news.cause = causeOf(rc, error, news.detail);
            // The library's own check: before the broker's answer, a keepalive; once connected, a
            // ping after a keepalive of silence, then a keepalive more.
            if (news.cause == MqttCause::NoAnswer)
                news.seconds = (news.kind == MqttNews::Kind::Lost ? 2 : 1) * m_options.keepalive;
            return news;
        }
        const auto now = Clock::now();
        // m_waiting counts published messages that are not yet acknowledged. waitingSince marks
        // when that count last rose from zero.
        if (m_waiting == 0)
            waitingSince.reset();
        else if (!waitingSince)
            waitingSince = now;
        // A broker that stops acknowledging while messages wait is left within the keepalive.
        const bool stuck =
            m_connected && waitingSince && now - std::max(*waitingSince, m_lastHeard) >= keepalive;
        // For example, with keepalive 60, messages waiting since t=0 and the last acknowledgement
        // at t=10 make the connection stuck at t=70.
        if ((m_connack < 0 && now >= answerBy) || stuck) {
            if (m_connected.exchange(false))
                news.kind = MqttNews::Kind::Lost;
            news.cause = MqttCause::NoAnswer;
            news.seconds = m_options.keepalive;
            mosquitto_disconnect(m_mosq);
            // One short loop pass lets the DISCONNECT queued just above go out before the next
            // attempt reuses the client.
            mosquitto_loop(m_mosq, 10, 1);
            return news;
        }
    }
}

// Called only from connectOnce, on the network thread, when a stop arrives while connected. It
// waits up to 2 s for the PUBACK of "offline" (onPublish matches m_offlineMid), then up to 2 s for
// the socket to close. m_connected is cleared in between, so publish() on other threads stops
// sending before the DISCONNECT.
void MosquittoPublisher::closeCleanly()
{
    // The retained "offline" replaces the last will, which a DISCONNECT keeps for crashes.
    const std::string topic = m_base + "/availability";
    m_offlineAcked = false;
    if (mosquitto_publish(m_mosq, &m_offlineMid, topic.c_str(), 7, "offline", 1, true) == MOSQ_ERR_SUCCESS)
        loopUntil([this] { return m_offlineAcked; }, std::chrono::seconds(2));
    m_connected = false;
    if (mosquitto_disconnect(m_mosq) == MOSQ_ERR_SUCCESS)
        loopUntil([this] { return mosquitto_socket(m_mosq) < 0; }, std::chrono::seconds(2));
}

// Maps a libmosquitto code, and the errno taken with it, to a cause. detail is filled only where
// the cause alone does not explain the failure. An errno of 0, ECONNRESET or EPIPE counts as the
// broker closing the connection.
MqttCause MosquittoPublisher::causeOf(int rc, int error, std::string &detail) const
{
    switch (rc) {
    case MOSQ_ERR_EAI:
        return MqttCause::NameNotFound;
    case MOSQ_ERR_TLS:
        // The OpenSSL text kept by onLog tells an untrusted certificate apart from other TLS
        // failures.
        if (m_tlsError.find("certificate verify failed") != std::string::npos)
            return MqttCause::TlsUntrusted;
        detail = m_tlsError.empty() ? mosquitto_strerror(rc) : m_tlsError;
        return MqttCause::Tls;
    case MOSQ_ERR_KEEPALIVE:
        return MqttCause::NoAnswer;
    case MOSQ_ERR_CONN_LOST:
        return MqttCause::Closed;
    case MOSQ_ERR_ERRNO:
        if (error == ECONNREFUSED)
            return MqttCause::Refused;
        if (error == 0 || error == ECONNRESET || error == EPIPE)
            return MqttCause::Closed;
        detail = std::strerror(error);
        return MqttCause::Network;
    default:
        detail = mosquitto_strerror(rc);
        return MqttCause::Network;
    }
}

// Only the first OpenSSL error line of an attempt is kept, because connectOnce clears m_tlsError
// before each attempt.
void MosquittoPublisher::onLog(mosquitto *, void *self, int level, const char *text)
{
    auto *p = static_cast<MosquittoPublisher *>(self);
    // OpenSSL's own words on a failed handshake come only through the log.
    if ((level & MOSQ_LOG_ERR) && text && std::strstr(text, "OpenSSL Error") && p->m_tlsError.empty())
        p->m_tlsError = text;
}

// Runs inside mosquitto_loop on the network thread. A non-zero rc only records the refusal for
// connectOnce. On success, m_waiting is reset because the previous connection's messages are no
// longer awaited. Connected is set before the publishes below so publish() accepts them, and
// availability, discovery, motion and armed are resent retained, without counting drops.
void MosquittoPublisher::onConnect(mosquitto *mosq, void *self, int rc)
{
    auto *p = static_cast<MosquittoPublisher *>(self);
    p->m_connack = rc;
    p->m_lastHeard = Clock::now();
    if (rc != 0)
        return;
    p->m_waiting = 0;
    p->m_connected = true;
    if (!p->m_commandTopic.empty())
        mosquitto_subscribe(mosq, nullptr, p->m_commandTopic.c_str(), 1);
    p->publish(p->m_base + "/availability", "online", true, false);
    p->sendDiscovery();
    p->publish(p->m_base + "/motion", p->m_motion ? "ON" : "OFF", true, false);
    p->publish(p->m_base + "/armed", p->m_armed ? "ON" : "OFF", true, false);
    MqttNews news{MqttNews::Kind::Connected};
    // The Connected news carries the drops since the previous connection: the totals minus the
    // amounts already told. For example, 12 NotConnected drops in all, with 5 told before, give 7.
    const std::uint64_t away = p->dropped(MqttDrop::NotConnected), busy = p->dropped(MqttDrop::BrokerBusy);
    news.droppedNotConnected = away - p->m_toldNotConnected;
    news.droppedBusy = busy - p->m_toldBusy;
    p->m_toldNotConnected = away;
    p->m_toldBusy = busy;
    p->tellLater(news);
}

// Each PUBACK lowers m_waiting, never below zero. A compare-exchange loop is used because
// publish() raises it from other threads. A PUBACK also counts as hearing from the broker for the
// stuck check.
void MosquittoPublisher::onPublish(mosquitto *, void *self, int mid)
{
    auto *p = static_cast<MosquittoPublisher *>(self);
    p->m_lastHeard = Clock::now();
    int w = p->m_waiting.load();
    while (w > 0 && !p->m_waiting.compare_exchange_weak(w, w - 1)) {
    }
    if (mid == p->m_offlineMid)
        p->m_offlineAcked = true;
}

void MosquittoPublisher::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *p = static_cast<MosquittoPublisher *>(self);
    // Only the command topic itself acts, and only a command sent now: a retained one left on
    // the broker would act again at every connection.
    if (p->m_commandTopic.empty() || !message->topic || p->m_commandTopic != message->topic ||
        message->retain)
        return;
    // A negative payload length is taken as zero.
    const std::string payload(static_cast<const char *>(message->payload),
                              static_cast<std::size_t>(std::max(0, message->payloadlen)));
    // Only an exact match counts, so "on" or "ON\n" is a bad command. A bad payload is told once,
    // and again only after a good command has come in between.
    if (payload == "ON" || payload == "OFF") {
        p->m_badCommandTold = false;
        MqttNews news{MqttNews::Kind::Command};
        news.on = payload == "ON";
        p->tellLater(news);
    } else if (!p->m_badCommandTold) {
        p->m_badCommandTold = true;
        MqttNews news{MqttNews::Kind::BadCommand};
        news.detail = printable(message->payload, message->payloadlen);
        p->tellLater(news);
    }
}

// Drops are not counted for the messages the publisher resends itself at each connection, so the
// counters cover only the caller's messages.
void MosquittoPublisher::drop(MqttDrop cause, bool count)
{
    if (count)
        ++m_drops[static_cast<int>(cause)];
}

// The sum over the three causes; each counter is read separately, so the total is not a single
// snapshot.
std::uint64_t MosquittoPublisher::dropped() const
{
    std::uint64_t all = 0;
    for (const auto &d : m_drops)
        all += d;
    return all;
}

// May be called from any thread, and all messages use QoS 1. The order of checks decides the
// cause: with no client or no thread it returns false uncounted, when not connected it counts
// NotConnected, and at MaxWaiting (100) unacknowledged messages it counts BrokerBusy. m_waiting is
// raised before the library call, so a PUBACK arriving on the network thread before
// mosquitto_publish returns never lowers a count not yet raised.
bool MosquittoPublisher::publish(const std::string &topic, const QByteArray &payload, bool retain,
                                 bool countDrop)
{
    if (!m_mosq || !m_running)
        return false;
    if (!m_connected) {
        drop(MqttDrop::NotConnected, countDrop);
        return false;
    }
    if (m_waiting >= MaxWaiting) {
        drop(MqttDrop::BrokerBusy, countDrop);
        return false;
    }
    ++m_waiting;
    const int rc = mosquitto_publish(m_mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.constData(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        --m_waiting;
        // MOSQ_ERR_NO_CONN means the link went down after the m_connected check.
        drop(rc == MOSQ_ERR_NO_CONN ? MqttDrop::NotConnected : MqttDrop::Refused, countDrop);
        return false;
    }
    ++m_published;
    return true;
}

void MosquittoPublisher::publishMotion(bool on)
{
    // The state is stored first, so onConnect resends it after a reconnect even when this publish
    // is dropped.
    m_motion = on;
    publish(m_base + "/motion", on ? "ON" : "OFF", true);
}

void MosquittoPublisher::publishEvent(const QByteArray &json)
{
    publish(m_base + "/event", json, false);
}

void MosquittoPublisher::publishPicture(const QByteArray &jpeg)
{
    // Retained, so the broker keeps the latest picture for subscribers that connect later.
    publish(m_base + "/picture", jpeg, true);
}

void MosquittoPublisher::publishArmed(bool armed)
{
    // A drop is counted only while connected (BrokerBusy or Refused), because a state dropped
    // while disconnected goes out with the next connection.
    m_armed = armed;
    // Sent again at every connection: a state not sent now is not lost.
    publish(m_base + "/armed", armed ? "ON" : "OFF", true, m_connected);
}

void MosquittoPublisher::sendDiscovery()
{
    // Called from onConnect at each connection. All configs are retained and their drops are not
    // counted.
    if (!m_options.discovery)
        return;
    const QString base = QString::fromStdString(m_base);
    const QString id = QString::fromStdString(m_id);
    const QString availability = base + "/availability";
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
                             {"availability_topic", availability},
                             {"device", device}};
    const QJsonObject camera{{"name", "Intruder"},
                             {"unique_id", "torvdetect_" + id + "_picture"},
                             {"topic", base + "/picture"},
                             {"availability_topic", availability},
                             {"device", device}};
    QJsonObject armed{{"name", "Armed"},
                      {"unique_id", "torvdetect_" + id + "_armed"},
                      {"state_topic", base + "/armed"},
                      {"payload_on", "ON"},
                      {"payload_off", "OFF"},
                      {"availability_topic", availability},
                      {"device", device}};
    publish("homeassistant/binary_sensor/" + m_id + "/motion/config", json(motion), true, false);
    publish("homeassistant/camera/" + m_id + "/picture/config", json(camera), true, false);
    // A switch when the broker may arm and disarm, a sensor when it may only read; the other
    // entity, left from an earlier run with the other choice, is removed.
    const std::string asSwitch = "homeassistant/switch/" + m_id + "/armed/config";
    const std::string asSensor = "homeassistant/binary_sensor/" + m_id + "/armed/config";
    if (!m_commandTopic.empty()) {
        armed.insert("command_topic", QString::fromStdString(m_commandTopic));
        armed.insert("state_on", "ON");
        armed.insert("state_off", "OFF");
        publish(asSwitch, json(armed), true, false);
        // An empty retained payload removes the retained config of the other entity from the
        // broker.
        publish(asSensor, QByteArray(), true, false);
    } else {
        publish(asSensor, json(armed), true, false);
        publish(asSwitch, QByteArray(), true, false);
    }
}

// Called from the network thread. The lambda is queued to m_context, so m_tell runs on the owner's
// thread. Holding m_tellMutex keeps silence() from destroying m_context between the check and the
// queueing.
void MosquittoPublisher::tellLater(const MqttNews &news)
{
    std::lock_guard lock(m_tellMutex);
    if (!m_tell || !m_context)
        return;
    QMetaObject::invokeMethod(
        m_context.get(), [this, news] { m_tell(news); }, Qt::QueuedConnection);
}

} // namespace torv
