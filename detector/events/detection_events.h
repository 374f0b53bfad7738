#pragma once

// The one path from "an analysis tick found movement" to every action taken on it: the picture
// (alarm mode), the alarm sound (ring mode), the MQTT messages and the desktop notification of
// a new burst. The main window and the headless watch both drive it and differ only in how they
// tell what happened (an EventTeller each).

#include "event_options.h"
#include "full_size_jpeg.h"
#include "mqtt_publisher.h"
#include "picture_store.h"
#include "picture_writer.h"

#include "detector/analysis/motion_analysis.h"
#include "detector/recording/clip_control.h"

#include <QDate>
#include <QDateTime>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torv {

class MqttPublisher;
struct MqttNews;

// What one movement tick did.
struct MovementEvent {
    QDateTime when;
    std::vector<MovementRegion> regions;
    std::int32_t targetCol = 0;
    std::int32_t targetRow = 0;
    bool burstStart = false; // the first movement after a quiet period
    bool alarmMode = false;
    std::optional<std::string> picture; // alarm mode: the picture saved, if it could be
    // alarm mode: its full-size copy (Intrus<n>.jpg), when the frame had been scaled down
    std::optional<std::string> fullSizePicture;
    bool sound = false;                 // ring mode: the alarm sound was started
    // The pictures waiting to be written were already as many as the writer takes (a slow
    // disk): this one was dropped, not made.
    bool pictureDropped = false;
    // alarm mode with clips: the clip being written for this burst (Intrus<n>.mp4), from its start
    std::optional<std::string> clip;
};

// How a front end tells what the path did; every call is on the thread that runs the ticks. A
// movement with pictures is told once they are written (by the writer's thread, in the order of
// the ticks), delivered through that thread's event loop.
class EventTeller {
  public:
    virtual ~EventTeller() = default;
    virtual void movement(const MovementEvent &) {}
    // The pictures folder changed condition (cannot take pictures, a different cause, fine again).
    virtual void picturesCondition(const FolderCondition &) {}
    // The first movement of a burst (for a desktop notification).
    virtual void burstStarted(const MovementEvent &) {}
    // Other news in plain words: old picture folders removed ...
    virtual void news(const std::string &) {}
    // A clip is finished (playable from its start), with its duration in seconds. Its problems
    // come as news().
    virtual void clipEnded(const std::string &path, double seconds) {}
    // The MQTT client's state or a command it ignored: a line in plain words, and the state in
    // a few words for a status.
    virtual void mqttNews(const std::string &line, const std::string &) { news(line); }
};

class DetectionEvents {
  public:
    explicit DetectionEvents(EventTeller &teller);
    ~DetectionEvents();

    // Applies the options: reserve, retention, quiet period, MQTT (started again when its
    // options changed). False, with the reason, when MQTT cannot start; the rest applies.
    bool setOptions(const EventOptions &options, std::string &error);
    const EventOptions &options() const { return m_options; }

    // The folder that holds the dated folders.
    void setPicturesRoot(const std::string &root);
    const std::string &picturesRoot() const { return m_root; }
    // Pictures go to the dated folder of this day (created now); older days are removed as the
    // retention option says, now and at the first tick of every new day.
    void enterDay(const QDate &day);
    // With followDay, a picture taken on a later day than the one entered enters that day first.
    void setFollowDay(bool follow) { m_followDay = follow; }

    void setAlarmMode(bool alarm) { m_alarm = alarm; }
    // Starts the alarm sound (ring mode).
    std::function<void()> ring;
    // The frame of the tick at the size the camera sent it, when it was scaled down to fit the
    // capture area (a null image otherwise): kept beside the picture, stamped the same, and sent
    // over MQTT instead of the capture area's picture.
    std::function<FullSizeFrame()> fullSizeFrame;
    // The clips of the capture being watched (none: no clips), asked at every tick.
    std::function<std::shared_ptr<ClipControl>()> clipControl;
    // An MQTT command: arm (true) or disarm detection, as the detection button does. Only
    // called when the options accept commands; the armed state is sent back after it.
    std::function<void(bool arm)> command;
    // Detection armed (start delay included) or not: said on MQTT.
    void setArmed(bool armed);
    bool armed() const { return m_armed; }

    // After one analysis tick: on movement (analysis.Triggered) the actions of the mode, the
    // event out and the burst news; then Triggered is cleared. Without movement, the end of a
    // burst once the quiet period has passed. Never waits on the disk: the pictures are handed
    // to the writer, or dropped and counted when it has too many waiting.
    void afterTick(MotionAnalysis &analysis, const QDateTime &now);
    // Detection stopped: a burst going on ends now, and the clip being written.
    void stop();
    // At the end of a watch: waits for the clips to be written whole and tells their end.
    void finishClips();
    // Tells what happened to the clips since the last tick (the ticks do it too): for a front end
    // that wants to hear of a clip's end after detection stopped.
    void pollClips();
    // Waits until every picture handed over is written, and tells what was done (a normal stop;
    // the destructor writes them too, without telling).
    void finish();

    // The folder of the pictures of the day entered.
    const std::string &picturesFolder() const { return m_folder; }
    std::int64_t picturesSaved() const { return m_saved; }
    // Pictures dropped because the disk had not taken those before them yet.
    std::int64_t picturesDropped() const { return m_dropped; }
    bool inBurst() const { return m_inBurst; }
    MqttPublisher *mqtt() { return m_mqtt.get(); }
    // The MQTT client's last state, worded now (so in the language of now): in a few words, and
    // as a line. Empty while MQTT is off or has said nothing yet.
    std::string mqttState() const;
    std::string mqttLine() const;

  private:
    void endBurst();
    void mqttNews(const MqttNews &news);
    void applyRetention(const QDate &today);
    void applySizeCap(const QDate &today);
    std::shared_ptr<ClipControl> clips();
    void sayClipProblem(const std::string &line);
    // On the writer's thread: the pictures of one movement; then told() with the JPEG for MQTT.
    // A clip to start (newClip) is named after the picture and starts from the tick's moment.
    void writePictures(MovementEvent e, const QImage &picture, FullSizeFrame fullSize, bool save, bool forMqtt,
                       ClipControl *newClip = nullptr, std::int64_t tickNs = 0);
    // On the thread of the ticks: what a movement did, out.
    void told(const MovementEvent &e, const QByteArray &mqttJpeg);

    EventTeller &m_teller;
    EventOptions m_options;
    PictureStore m_store; // used on the writer's thread only
    std::unique_ptr<MqttPublisher> m_mqtt;
    std::optional<MqttNews> m_mqttLast; // the last state of the client of m_mqtt
    std::string m_root;
    std::string m_folder; // the day's folder, as the store has it
    QDate m_day;
    QDate m_retentionDay; // the day retention last ran
    bool m_followDay = false;
    bool m_alarm = true;
    bool m_inBurst = false;
    bool m_armed = false;
    QDateTime m_lastMovement;
    std::int64_t m_saved = 0;
    std::int64_t m_dropped = 0;
    std::string m_clipProblem; // the last problem of the clips said (each is said once)
    PictureWriter m_writer; // last: ended first, its tasks still finding everything they use
};

// The JSON event of one movement (time, regions, target zone, picture path or null: the full-size
// copy when there is one; the clip when one is written).
QByteArray eventJson(const MovementEvent &event);
// The JSON event of a burst's clip that ended: its path and duration.
QByteArray clipEndJson(const QDateTime &when, const std::string &clip, double seconds);

// "N picture(s) dropped" and why, in the current language.
std::string picturesDroppedText(std::int64_t count);


} // namespace torv
