#pragma once

// The demo camera: a built-in capture driver, listed after the real cameras, so that the
// detector does its whole job on a machine without a camera (tests included).
//
// Frames are 320 x 240, Format_RGB32, a pure function of the time since the driver connected
// and of the settings:
//   - 25 frames per second: frame n covers the times n * 40 ms to n * 40 + 39 ms, so two grabs
//     within the same 40 ms get the same frame;
//   - a still room (wall, door, window, table, floor) in flat colours whose channels all lie in
//     the middle of an aligned block of 16 values (16k + 8);
//   - sensor noise: each channel of each pixel moves by -noise to +noise (noise 0 to 3, default
//     2), deterministic per pixel and frame: a noise pattern made once per level, which each
//     frame reads from an offset given by a hash of its number (cheap enough for 25 frames a
//     second). It stays inside the block, so the exclusive-or of two still frames is 15 or less
//     per channel: a threshold of 15 or more never sees noise;
//   - the object, a figure 40 pixels wide (body rows 90 to 199, head rows 68 to 89), crosses the
//     room from left to right on a fixed schedule that repeats every StillMs + crossing ms:
//       phase = (time since connect, rounded down to its frame) modulo the cycle;
//       phase < StillMs (4000 ms): the object is out of view, the room is still;
//       otherwise its left edge is at x = -40 + (phase - 4000) * 360 / crossing (rounded down),
//       from -40 (just out at the left) to 320 (just out at the right);
//     crossing is 12000 ms (slow), 6000 ms (normal, the default) or 3000 ms (fast).
//     With the default settings: still from 0 to 3999 ms, the object in view from 4040 ms to
//     9999 ms, still again from 10000 ms, and so on every 10 s. Over the wall, the door, the
//     table and the floor, its body differs from the room by more than 50 in each channel of
//     the exclusive-or.
// Its Source dialog sets the object on or off, the noise level and the speed; its format is
// fixed (the Format dialog says so), and it has no display or compression settings.

#include "detector/capture/capture_driver.h"

#include <QImage>
#include <QRect>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace torv {

class DemoCamera {
  public:
    enum class Speed { Slow, Normal, Fast };
    struct Settings {
        bool object = true;
        int noise = 2; // 0 to 3
        Speed speed = Speed::Normal;
    };

    static constexpr int Width = 320;
    static constexpr int Height = 240;
    static constexpr std::int64_t FramePeriodMs = 40;
    static constexpr std::int64_t StillMs = 4000;
    static constexpr int ObjectWidth = 40;
    static constexpr int MaxNoise = 3;

    Settings settings;

    static std::int64_t crossingMs(Speed speed);
    std::int64_t cycleMs() const { return StillMs + crossingMs(settings.speed); }

    // The frame shown at `ms` milliseconds after connection.
    QImage frameAt(std::int64_t ms) const;
    // The left edge of the object at that time, -40 to 320; nothing while the room is still or
    // the object is switched off.
    std::optional<int> objectLeft(std::int64_t ms) const;
    // The object's place at that time (its body and head together); empty when it is out of view
    // or switched off.
    QRect objectRect(std::int64_t ms) const;
    // The still room without noise.
    static QImage room();
};

// The demo camera as a capture driver. Its clock gives milliseconds (any origin); time 0 of the
// frames is the moment start() is called.
class DemoCameraDriver : public CaptureDriver {
    Q_OBJECT

  public:
    using MsClock = std::function<std::int64_t()>;

    explicit DemoCameraDriver(MsClock clock = {}, QObject *parent = nullptr);

    QString name() const override;
    QString version() const override;
    bool start() override;
    void stop() override;
    bool isStarted() const override { return m_started; }
    QImage newestFrame() override;
    std::shared_ptr<ClipControl> clips() override { return m_clips; }
    bool formatDialog(QWidget *parent) override;
    bool sourceDialog(QWidget *parent) override;

    DemoCamera &camera() { return m_camera; }
    // Milliseconds since start().
    std::int64_t elapsed() const;

  protected:
    void connectNotify(const QMetaMethod &signal) override;

  private:
    // While clips are wanted: each frame's picture, made on the clips' worker.
    void offerClipFrame();

    MsClock m_clock;
    DemoCamera m_camera;
    QTimer m_frameTimer;
    std::int64_t m_start = 0;
    bool m_started = false;
    std::int64_t m_frameNumber = -1;
    DemoCamera::Settings m_frameSettings;
    QImage m_frame;
    std::shared_ptr<CameraClips> m_clips = std::make_shared<CameraClips>();
    QTimer m_clipTimer;
    std::int64_t m_clipFrame = -1; // the last frame offered to the clips
};

} // namespace torv
