#include "detection_events.h"

#include "mqtt_publisher.h"
#include "mqtt_texts.h"

#include "common/paths.h"
#include "detector/recording/clip_repair.h"
#include "detector/settings/language_keys.h"

#include <QBuffer>
#include <QString>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>

namespace torv {

namespace {

QByteArray encoded(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // RGB888 makes the bitmap writer store 24 bits per pixel; the JPEG writer takes any format
    // row by row (a whole converted copy of a full-size frame would cost more than the encoding).
    const bool bitmap = qstrcmp(format, "BMP") == 0;
    if (!(bitmap ? image.convertToFormat(QImage::Format_RGB888) : image).save(&buffer, format, quality))
        return {};
    return bytes;
}

std::int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

QByteArray eventJson(const MovementEvent &e)
{
    QJsonArray regions;
    for (const MovementRegion &r : e.regions)
        regions.append(QJsonObject{
            {"min_col", r.MinCol}, {"min_row", r.MinRow}, {"max_col", r.MaxCol}, {"max_row", r.MaxRow}});
    QJsonObject o{{"time", e.when.toOffsetFromUtc(e.when.offsetFromUtc()).toString(Qt::ISODate)},
                  {"regions", regions},
                  {"target", QJsonObject{{"col", e.targetCol}, {"row", e.targetRow}}},
                  {"mode", e.alarmMode ? "alarm" : "ring"},
                  {"burst_start", e.burstStart}};
    const std::optional<std::string> &picture = e.fullSizePicture ? e.fullSizePicture : e.picture;
    o.insert("picture", picture ? QJsonValue(QString::fromStdString(*picture)) : QJsonValue());
    if (e.clip)
        o.insert("clip", QString::fromStdString(*e.clip));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray clipEndJson(const QDateTime &when, const std::string &clip, double seconds)
{
    const QJsonObject o{{"time", when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate)},
                        {"mode", "alarm"},
                        {"burst_start", false},
                        {"clip_end", true},
                        {"clip", QString::fromStdString(clip)},
                        {"clip_duration", std::round(seconds * 10) / 10}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::string picturesDroppedText(std::int64_t count)
{
    return QString::fromStdString(LanguageTextOrFallback(kMessagesSection, "ImagesAbandonnees"))
        .arg(count)
        .toStdString();
}

DetectionEvents::DetectionEvents(EventTeller &teller) : m_teller(teller)
{
    // The store is used on the writer's thread: what it says is told on the ticks' thread.
    m_store.onConditionChanged = [this](const FolderCondition &c) {
        m_writer.hand([this, c] { m_teller.picturesCondition(c); });
    };
    m_store.setReserve(static_cast<std::uint64_t>(m_options.reserveMiB) * 1024 * 1024);
}

DetectionEvents::~DetectionEvents()
{
    // Ended off this thread; the program waits for it at its very end (waitForMqttEnds()).
    if (m_mqtt)
        endMqttPublisher(std::move(m_mqtt));
}

bool DetectionEvents::setOptions(const EventOptions &options, std::string &error)
{
    const bool mqttChanged = !m_mqtt || !(options.mqtt == m_options.mqtt);
    const bool keepChanged = options.keepDays != m_options.keepDays;
    m_options = options;
    const std::uint64_t reserve = static_cast<std::uint64_t>(options.reserveMiB) * 1024 * 1024;
    m_writer.post([this, reserve] { m_store.setReserve(reserve); }, false);
    if (keepChanged && m_day.isValid())
        enterDay(m_day);
    if (!mqttChanged)
        return true;
    // Ended off this thread: a broker slow to take "offline", or a name whose lookup hangs,
    // never holds the window or the ticks. The next client connects once it has ended.
    std::shared_future<void> previous;
    if (m_mqtt)
        previous = endMqttPublisher(std::move(m_mqtt));
    m_mqttLast.reset();
    if (!options.mqtt.enabled())
        return true;
    MqttStartError why;
    auto mqtt = makeMqttPublisher(
        options.mqtt, [this](const MqttNews &news) { mqttNews(news); }, why);
    if (mqtt)
        mqtt->connectAfter(previous);
    if (!mqtt || !mqtt->start(why)) {
        error = mqttStartErrorText(why);
        return false;
    }
    m_mqtt = std::move(mqtt);
    if (m_inBurst)
        m_mqtt->publishMotion(true);
    m_mqtt->publishArmed(m_armed);
    return true;
}

void DetectionEvents::mqttNews(const MqttNews &news)
{
    if (news.kind != MqttNews::Kind::Command) {
        if (news.kind != MqttNews::Kind::BadCommand)
            m_mqttLast = news;
        m_teller.mqttNews(mqttNewsText(news, m_options.mqtt), mqttStateText(news));
        return;
    }
    if (!m_options.mqtt.commandsAccepted())
        return;
    if (command)
        command(news.on);
    // Also when nothing changed: a switch that showed the command's state shows the real one.
    if (m_mqtt)
        m_mqtt->publishArmed(m_armed);
}

std::string DetectionEvents::mqttState() const
{
    return m_mqttLast ? mqttStateText(*m_mqttLast) : std::string();
}

std::string DetectionEvents::mqttLine() const
{
    return m_mqttLast ? mqttNewsText(*m_mqttLast, m_options.mqtt) : std::string();
}

void DetectionEvents::setArmed(bool armed)
{
    m_armed = armed;
    if (m_mqtt)
        m_mqtt->publishArmed(armed);
}

void DetectionEvents::setPicturesRoot(const std::string &root)
{
    const std::string before = m_root;
    m_root = withSeparator(root);
    if (m_root != before && m_day.isValid())
        enterDay(m_day);
}

void DetectionEvents::enterDay(const QDate &day)
{
    m_day = day;
    applyRetention(day);
    m_folder = withSeparator(m_root + datedFolderName(day.year(), day.month(), day.day()) + "/");
    m_writer.post([this, folder = m_folder] { m_store.setFolder(folder); }, false);
}

void DetectionEvents::applyRetention(const QDate &today)
{
    m_retentionDay = today;
    m_writer.post(
        [this, root = m_root, today, keepDays = m_options.keepDays] {
            // The clips a crash or a power cut left unfinished, before anything else is written.
            for (const std::string &mended : repairClipsUnder(root))
                m_writer.hand([this, mended] {
                    m_teller.news(languageTextWith(kClipsSection, "ClipMended", {mended}));
                });
            for (const std::string &removed : removeOldDayFolders(root, today, keepDays))
                m_writer.hand([this, removed, keepDays] {
                    m_teller.news(keepDays == 1 ? languageTextWith(kHeadlessSection, "RemovedOld1", {removed})
                                                : languageTextWith(kHeadlessSection, "RemovedOld",
                                                                   {removed, std::to_string(keepDays)}));
                });
        },
        false);
    applySizeCap(today);
}

void DetectionEvents::applySizeCap(const QDate &today)
{
    const int capMB = m_options.totalSizeCapMB;
    if (capMB <= 0)
        return;
    m_writer.post(
        [this, root = m_root, today, capMB] {
            for (const std::string &removed : removeDaysOverCap(root, today, std::uint64_t(capMB) * 1000 * 1000))
                m_writer.hand([this, removed, capMB] {
                    m_teller.news(languageTextWith(kClipsSection, "CapRemoved", {removed, std::to_string(capMB)}));
                });
        },
        false);
}

std::shared_ptr<ClipControl> DetectionEvents::clips()
{
    std::shared_ptr<ClipControl> control = clipControl ? clipControl() : nullptr;
    if (!control)
        return nullptr;
    // Told at every tick: the capture behind it may be another since the last.
    ClipSettings s;
    s.on = m_options.clips && m_alarm;
    s.preRollS = m_options.clipPreRollS;
    s.postRollS = m_options.clipPostRollS;
    s.maxLengthS = m_options.clipMaxLengthS;
    s.reserveBytes = static_cast<std::uint64_t>(m_options.reserveMiB) * 1024 * 1024;
    control->setSettings(s);
    return control;
}

void DetectionEvents::sayClipProblem(const std::string &line)
{
    if (line == m_clipProblem)
        return;
    m_clipProblem = line;
    m_teller.news(line);
}

void DetectionEvents::pollClips()
{
    const std::shared_ptr<ClipControl> control = clipControl ? clipControl() : nullptr;
    if (!control)
        return;
    for (const ClipNews &n : control->takeNews()) {
        using K = ClipNews::Kind;
        const std::string folder = n.path.substr(0, n.path.rfind('/') + 1);
        const bool written = n.seconds > 0 && n.kind != K::NameTaken;
        switch (n.kind) {
        case K::Ended:
            m_clipProblem.clear(); // a clip written whole: the next problem is news again
            break;
        case K::Lost:
            m_teller.news(languageTextWith(kClipsSection, "ClipLost", {n.path}));
            break;
        case K::BelowReserve:
            sayClipProblem(written ? languageTextWith(kClipsSection, "ClipReserve", {n.path})
                                   : languageTextWith(kClipsSection, "ClipReserveSkipped", {folder}));
            break;
        case K::CannotWrite:
            sayClipProblem(written ? languageTextWith(kClipsSection, "ClipWriteFailed", {n.path, n.detail})
                                   : languageTextWith(kClipsSection, "ClipCannotWrite", {folder, n.detail}));
            break;
        case K::NameTaken:
            sayClipProblem(languageTextWith(kClipsSection, "ClipNameTaken", {n.path}));
            break;
        case K::TooSlow:
            sayClipProblem(languageTextWith(kClipsSection, "ClipTooSlow", {n.path}));
            break;
        case K::Mended:
            m_teller.news(languageTextWith(kClipsSection, "ClipMended", {n.path}));
            continue;
        }
        if (!written)
            continue;
        m_teller.clipEnded(n.path, n.seconds);
        if (m_mqtt)
            m_mqtt->publishEvent(clipEndJson(QDateTime::currentDateTime(), n.path, n.seconds));
    }
}

void DetectionEvents::finishClips()
{
    if (const std::shared_ptr<ClipControl> control = clipControl ? clipControl() : nullptr) {
        control->stop();
        control->drain();
    }
    pollClips();
}

void DetectionEvents::afterTick(MotionAnalysis &analysis, const QDateTime &now)
{
    // What the writer did meanwhile, when no event loop has told it yet.
    m_writer.deliver();
    // Old days go at the first tick of a new day, whatever folder the pictures go to.
    if (m_day.isValid() && now.date() > m_retentionDay)
        applyRetention(now.date());
    const std::shared_ptr<ClipControl> clip = clips();
    pollClips();
    if (!analysis.Triggered) {
        if (m_inBurst && m_lastMovement.msecsTo(now) >= static_cast<qint64>(m_options.quietSeconds) * 1000)
            endBurst();
        return;
    }
    // Triggered is cleared whatever the actions do, so that one movement acts once.
    struct ClearTriggered {
        MotionAnalysis &a;
        ~ClearTriggered() { a.Triggered = false; }
    } clear{analysis};

    MovementEvent e;
    e.when = now;
    e.regions.assign(analysis.Regions.begin(), analysis.Regions.begin() + analysis.RegionCount);
    e.targetCol = analysis.TargetCol;
    e.targetRow = analysis.TargetRow;
    e.alarmMode = m_alarm;
    e.burstStart = !m_inBurst;
    m_inBurst = true;
    m_lastMovement = now;

    // The clip of the burst: the one being written goes on from this tick (whatever becomes of
    // its picture); a new one is named after the picture, once written.
    const std::int64_t tickNs = steadyNowNs();
    std::shared_ptr<ClipControl> newClip;
    if (m_alarm && clip && m_options.clips && !(e.clip = clip->movement({}, tickNs)))
        newClip = clip;
    if (m_alarm) {
        if (m_followDay && now.date() > m_day)
            enterDay(now.date());
    } else if (ring) {
        e.sound = true;
        ring();
    }
    if (m_mqtt && e.burstStart)
        m_mqtt->publishMotion(true);
    const bool forMqtt = m_mqtt != nullptr;
    if (!m_alarm && !forMqtt) {
        told(e, {}); // nothing to encode or write
        return;
    }
    // The frames are in memory: taken now, encoded and written by the writer.
    QImage picture = analysis.ImageIntrus.image();
    FullSizeFrame full;
    if (fullSizeFrame && m_options.fullSizePictures)
        full = fullSizeFrame();
    const bool save = m_alarm;
    if (m_writer.post(
            [this, e, picture = std::move(picture), full = std::move(full), save, forMqtt, newClip, tickNs]() mutable {
                writePictures(std::move(e), picture, std::move(full), save, forMqtt, newClip.get(), tickNs);
            },
            true))
        return;
    // The disk has not taken the pictures before it: this one is dropped, the tick goes on. Told
    // after them, in order.
    ++m_dropped;
    e.pictureDropped = true;
    m_writer.post([this, e] { m_writer.hand([this, e] { told(e, {}); }); }, false);
}

void DetectionEvents::writePictures(MovementEvent e, const QImage &picture, FullSizeFrame fullSize, bool save,
                                    bool forMqtt, ClipControl *newClip, std::int64_t tickNs)
{
    // The full size, stamped once for the picture and MQTT alike.
    QByteArray fullSizeJpeg;
    if (fullSize.planes) {
        // A decoder's planes go to the JPEG as they are, the stamp blended in.
        QPoint at;
        const QImage stamp =
            fullSizeStamp(QSize(fullSize.planes->width, fullSize.planes->height), e.when, &at);
        fullSizeJpeg = planarJpeg(*fullSize.planes, 90, stamp, at);
    } else {
        // A camera's JPEG is decoded once, to be stamped.
        QImage image = fullSize.jpeg.isEmpty() ? std::move(fullSize.image) : QImage::fromData(fullSize.jpeg, "JPEG");
        if (!image.isNull())
            fullSizeJpeg = encoded(stampedFullSize(std::move(image), e.when), "JPG", 90);
    }
    if (save) {
        e.picture = m_store.save(encoded(picture, "BMP"));
        if (e.picture && !fullSizeJpeg.isEmpty())
            e.fullSizePicture = m_store.saveBeside(*e.picture, fullSizeJpeg);
        // A new clip is named after its first picture, and starts from the tick.
        if (e.picture && newClip)
            e.clip = newClip->movement(clipPathOf(*e.picture), tickNs);
    }
    QByteArray mqttJpeg;
    if (forMqtt)
        mqttJpeg = fullSizeJpeg.isEmpty() ? encoded(picture, "JPG", 85) : std::move(fullSizeJpeg);
    m_writer.hand([this, e = std::move(e), mqttJpeg = std::move(mqttJpeg)] { told(e, mqttJpeg); });
}

void DetectionEvents::told(const MovementEvent &e, const QByteArray &mqttJpeg)
{
    if (e.picture)
        ++m_saved;
    if (m_mqtt) {
        m_mqtt->publishEvent(eventJson(e));
        if (!mqttJpeg.isEmpty())
            m_mqtt->publishPicture(mqttJpeg);
    }
    m_teller.movement(e);
    if (e.burstStart)
        m_teller.burstStarted(e);
}

void DetectionEvents::finish()
{
    m_writer.finish();
}

void DetectionEvents::stop()
{
    if (const std::shared_ptr<ClipControl> control = clipControl ? clipControl() : nullptr)
        control->stop();
    if (m_inBurst)
        endBurst();
}

void DetectionEvents::endBurst()
{
    m_inBurst = false;
    if (m_mqtt)
        m_mqtt->publishMotion(false);
    // Clips make the days grow fastest: the cap is kept at every burst's end.
    if (m_day.isValid())
        applySizeCap(m_day);
}

} // namespace torv
