/*
 * Draws the demo camera's synthetic frames and runs them as a capture driver. DemoCamera makes a
 * frame only from a time in ms and its settings: a fixed room picture, a figure that crosses it
 * after a still part of each cycle, and optional noise read from a precomputed plane at an offset
 * hashed from the frame number. DemoCameraDriver measures time from start() with its clock and
 * caches the newest frame per frame number and settings. It emits frameReady from a timer only
 * while a listener is connected, and while clips are wanted a second timer offers them every frame
 * since the last one.
 */
#include "detector/capture/demo_camera.h"

#include "torv/version.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QMetaMethod>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <memory>
#include <vector>

namespace torv {

namespace {

// Every channel is 16k + 8, so noise of up to 7 stays inside its block of 16.
constexpr QRgb Wall = qRgb(168, 152, 136);
constexpr QRgb Floor = qRgb(104, 72, 56);
constexpr QRgb Skirting = qRgb(72, 56, 40);
constexpr QRgb Door = qRgb(120, 88, 56);
constexpr QRgb Knob = qRgb(232, 200, 40);
constexpr QRgb WindowFrame = qRgb(232, 232, 232);
constexpr QRgb Sky = qRgb(152, 200, 232);
constexpr QRgb Table = qRgb(88, 56, 40);
constexpr QRgb Body = qRgb(40, 200, 232);
constexpr QRgb Head = qRgb(232, 184, 152);

constexpr int BodyTop = 90;
constexpr int BodyBottom = 199;
constexpr int HeadTop = 68;

// A well-mixed 32-bit hash (lowbias32).
std::uint32_t mix(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

QImage makeRoom()
{
    struct Part {
        QRect place;
        QRgb colour;
    };
    // Parts are painted in this order over the wall, so later ones cover earlier ones: the sky
    // panes sit inside the window frame and the knob on the door.
    static const Part parts[] = {
        {{0, 160, 320, 80}, Floor}, {{0, 156, 320, 4}, Skirting},     {{30, 40, 60, 116}, Door},
        {{78, 96, 6, 6}, Knob},     {{200, 30, 80, 80}, WindowFrame}, {{204, 34, 34, 34}, Sky},
        {{242, 34, 34, 34}, Sky},   {{204, 72, 34, 34}, Sky},         {{242, 72, 34, 34}, Sky},
        {{120, 140, 70, 8}, Table}, {{124, 148, 6, 52}, Table},       {{180, 148, 6, 52}, Table},
    };
    QImage image(DemoCamera::Width, DemoCamera::Height, QImage::Format_RGB32);
    image.fill(Wall);
    QPainter p(&image);
    for (const Part &part : parts)
        p.fillRect(part.place, QColor::fromRgb(part.colour));
    return image;
}

constexpr int HeadLeft = 10; // from the body's left edge
constexpr int HeadWidth = 20;
constexpr std::uint32_t LowerBy = 0x080808;
// A frame reads the noise plane from one of this many offsets, chosen by a hash of its number.
constexpr int NoiseOffsets = 4096;

void fillFigure(QImage &image, int left)
{
    QPainter p(&image);
    // The body spans rows BodyTop to BodyBottom inclusive, hence the + 1; the head sits on top of
    // it, from HeadTop down to the row above BodyTop.
    p.fillRect(QRect(left, BodyTop, DemoCamera::ObjectWidth, BodyBottom - BodyTop + 1),
               QColor::fromRgb(Body));
    p.fillRect(QRect(left + HeadLeft, HeadTop, HeadWidth, BodyTop - HeadTop), QColor::fromRgb(Head));
}

const QImage &loweredRoom()
{
    static const QImage image = [] {
        QImage lowered = DemoCamera::room().copy();
        for (int y = 0; y < lowered.height(); ++y) {
            auto *line = reinterpret_cast<std::uint32_t *>(lowered.scanLine(y));
            for (int x = 0; x < lowered.width(); ++x)
                line[x] -= LowerBy;
        }
        return lowered;
    }();
    return image;
}

// Noise of one level, made once: each channel of each entry is 8 + a value from -noise to
// +noise, alpha 0; long enough for a whole frame from any of the offsets.
std::vector<std::uint32_t> makeNoisePlane(int noise)
{
    std::vector<std::uint32_t> plane(
        static_cast<std::size_t>(DemoCamera::Width * DemoCamera::Height + NoiseOffsets));
    // Example at noise 3: span is 7, so each hash byte mod 7 gives 0 to 6 and a channel holds 5 to
    // 11. Added to a lowered channel of 16k, that gives 16k + 5 to 16k + 11, which never reaches
    // the next channel.
    const std::uint32_t span = 2 * static_cast<std::uint32_t>(noise) + 1;
    for (std::size_t i = 0; i < plane.size(); ++i) {
        const std::uint32_t h = mix(static_cast<std::uint32_t>(i) ^ 0x9e3779b9U);
        const std::uint32_t r = 8 + (h & 0xff) % span - static_cast<std::uint32_t>(noise);
        const std::uint32_t g = 8 + ((h >> 8) & 0xff) % span - static_cast<std::uint32_t>(noise);
        const std::uint32_t b = 8 + ((h >> 16) & 0xff) % span - static_cast<std::uint32_t>(noise);
        plane[i] = (r << 16) | (g << 8) | b;
    }
    return plane;
}

const std::uint32_t *noisePlane(int noise)
{
    // Each level's plane is built on first use and kept; any level other than 1 or 2 gets the
    // level-3 plane.
    switch (noise) {
    case 1: {
        static const std::vector<std::uint32_t> plane = makeNoisePlane(1);
        return plane.data();
    }
    case 2: {
        static const std::vector<std::uint32_t> plane = makeNoisePlane(2);
        return plane.data();
    }
    default: {
        static const std::vector<std::uint32_t> plane = makeNoisePlane(3);
        return plane.data();
    }
    }
}

} // namespace

std::int64_t DemoCamera::crossingMs(Speed speed)
{
    switch (speed) {
    case Speed::Slow:
        return 12000;
    case Speed::Fast:
        return 3000;
    // Normal, and any value outside the three, gets 6000 ms.
    case Speed::Normal:
        break;
    }
    return 6000;
}

QImage DemoCamera::room()
{
    static const QImage image = makeRoom();
    return image;
}

std::optional<int> DemoCamera::objectLeft(std::int64_t ms) const
{
    if (!settings.object)
        return std::nullopt;
    // The time is rounded down to its frame's start and negative times count as 0, so every time
    // within one frame gives the same position.
    const std::int64_t frameStart = std::max<std::int64_t>(ms, 0) / FramePeriodMs * FramePeriodMs;
    const std::int64_t phase = frameStart % cycleMs();
    if (phase < StillMs)
        return std::nullopt;
    // Left goes from -ObjectWidth (just off the left edge) up to Width at the end of the crossing.
    // Halfway through the crossing, for example 3000 ms at Normal speed, the offset is (Width +
    // ObjectWidth) / 2 and the figure is centred.
    const std::int64_t offset = (phase - StillMs) * (Width + ObjectWidth) / crossingMs(settings.speed);
    return static_cast<int>(-ObjectWidth + offset);
}

QRect DemoCamera::objectRect(std::int64_t ms) const
{
    const std::optional<int> left = objectLeft(ms);
    if (!left)
        return {};
    // The rectangle runs from the head's top to the body's bottom and is clipped to the frame, so
    // a figure partly off an edge gives only its visible part; it is empty when there is no
    // figure.
    return QRect(*left, HeadTop, ObjectWidth, BodyBottom - HeadTop + 1)
        .intersected(QRect(0, 0, Width, Height));
}

QImage DemoCamera::frameAt(std::int64_t ms) const
{
    const std::optional<int> left = objectLeft(ms);
    const int noise = std::clamp(settings.noise, 0, MaxNoise);
    // Without noise there is nothing to lower, so the figure is painted over a plain copy of the
    // room.
    if (noise == 0) {
        QImage image = room().copy();
        if (left)
            fillFigure(image, *left);
        return image;
    }
    // Room and figure lowered by 8 in each channel, plus noise raised by 8: no channel carries
    // into the next, so one 32-bit addition per pixel gives colour + noise.
    const std::uint32_t *noiseAt =
        noisePlane(noise) +
        (mix(static_cast<std::uint32_t>(std::max<std::int64_t>(ms, 0) / FramePeriodMs)) % NoiseOffsets);
    // The noise offset depends only on the frame number, so a given frame time always gets the
    // same noise and clips can remake a frame later from its time alone.
    const QImage &base = loweredRoom();
    QImage image(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y) {
        const auto *from = reinterpret_cast<const std::uint32_t *>(base.constScanLine(y));
        const std::uint32_t *n = noiseAt + static_cast<std::ptrdiff_t>(y) * Width;
        auto *line = reinterpret_cast<std::uint32_t *>(image.scanLine(y));
        for (int x = 0; x < Width; ++x)
            line[x] = from[x] + n[x];
        if (left) {
            // Figure rows overwrite the room pixels with the same noise, clipped to columns 0 to
            // Width - 1 for a figure partly off the frame.
            const auto span = [&](int x0, int width, QRgb colour) {
                const std::uint32_t lowered = colour - LowerBy;
                for (int x = std::max(x0, 0); x < std::min(x0 + width, Width); ++x)
                    line[x] = lowered + n[x];
            };
            if (y >= BodyTop && y <= BodyBottom)
                span(*left, ObjectWidth, Body);
            else if (y >= HeadTop && y < BodyTop)
                span(*left + HeadLeft, HeadWidth, Head);
        }
    }
    return image;
}

// ---------------------------------------------------------------------------------------------

DemoCameraDriver::DemoCameraDriver(MsClock clock, QObject *parent)
    : CaptureDriver(parent), m_clock(std::move(clock))
{
    // Without a given clock, time comes from a QElapsedTimer started here; the lambda shares
    // ownership of it, so the timer lives as long as the clock.
    if (!m_clock) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        m_clock = [timer] { return timer->elapsed(); };
    }
    m_clipTimer.setInterval(static_cast<int>(DemoCamera::FramePeriodMs));
    m_clipTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_clipTimer, &QTimer::timeout, this, &DemoCameraDriver::offerClipFrame);
    m_frameTimer.setInterval(static_cast<int>(DemoCamera::FramePeriodMs));
    connect(&m_frameTimer, &QTimer::timeout, this, [this] {
        // Frames are announced only while someone listens (a live preview that is shown).
        if (!isSignalConnected(QMetaMethod::fromSignal(&CaptureDriver::frameReady))) {
            m_frameTimer.stop();
            return;
        }
        emit frameReady();
    });
}

void DemoCameraDriver::connectNotify(const QMetaMethod &signal)
{
    // Announcing restarts when a listener connects while the driver is started, because the frame
    // timer stops itself when it finds no listener.
    if (signal == QMetaMethod::fromSignal(&CaptureDriver::frameReady) && m_started)
        m_frameTimer.start();
}

QString DemoCameraDriver::name() const
{
    return QStringLiteral("Torv Demo Camera");
}

QString DemoCameraDriver::version() const
{
    return QString::fromLatin1(version::text);
}

bool DemoCameraDriver::start()
{
    m_start = m_clock();
    m_started = true;
    // -1 matches no frame number, so the first newestFrame() after a start always makes a fresh
    // frame.
    m_frameNumber = -1;
    if (isSignalConnected(QMetaMethod::fromSignal(&CaptureDriver::frameReady)))
        m_frameTimer.start();
    return true;
}

void DemoCameraDriver::stop()
{
    m_frameTimer.stop();
    m_clipTimer.stop();
    m_started = false;
    // The pictures the clips kept are dropped, since no more frames will follow them.
    m_clips->lost();
}

void DemoCameraDriver::offerClipFrame()
{
    if (!m_started || !m_clips->wanted()) {
        m_clipTimer.stop(); // the next frame read by the tick starts it again when wanted
        // With -1, the next offer starts from up to a second back rather than from an old frame
        // number.
        m_clipFrame = -1;
        return;
    }
    const std::int64_t n = std::max<std::int64_t>(elapsed(), 0) / DemoCamera::FramePeriodMs;
    // Every frame since the last offered, also those of a late timer (a busy machine), up to a
    // second of them: a frame is a function of its time and the settings, made on the clips'
    // worker.
    const std::int64_t framesPerSecond = 1000 / DemoCamera::FramePeriodMs;
    // Example: if frame 10 was last offered and now is frame 14, frames 11 to 14 are offered;
    // after a longer gap, only the last second's worth ending at n.
    for (std::int64_t k = std::max(m_clipFrame + 1, n - framesPerSecond + 1); k <= n; ++k) {
        const std::int64_t ms = k * DemoCamera::FramePeriodMs;
        // The camera is copied with its current settings, and the frame is made later, when the
        // clips call the function; ms are converted to ns.
        m_clips->picture([camera = m_camera, ms] { return camera.frameAt(ms); }, ms * 1'000'000);
    }
    m_clipFrame = n;
}

std::int64_t DemoCameraDriver::elapsed() const
{
    return m_clock() - m_start;
}

QImage DemoCameraDriver::newestFrame()
{
    if (!m_started)
        return {};
    // Clips are checked at each read, so the clip timer starts again on the first read after clips
    // become wanted.
    if (!m_clipTimer.isActive() && m_clips->wanted()) {
        m_clipTimer.start();
        offerClipFrame();
    }
    const std::int64_t t = elapsed();
    const std::int64_t n = std::max<std::int64_t>(t, 0) / DemoCamera::FramePeriodMs;
    const auto &s = m_camera.settings;
    // The frame is remade only when a new frame period has begun or the dialog changed the
    // settings; otherwise the cached frame is returned.
    if (n != m_frameNumber || s.object != m_frameSettings.object || s.noise != m_frameSettings.noise ||
        s.speed != m_frameSettings.speed) {
        m_frame = m_camera.frameAt(t);
        m_frameNumber = n;
        m_frameSettings = s;
    }
    return m_frame;
}

bool DemoCameraDriver::formatDialog(QWidget *)
{
    return nothingToSet(cameraDialogText("DemoFormat"));
}

bool DemoCameraDriver::sourceDialog(QWidget *parent)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("DemoSourceDialog"));
    dialog.setWindowTitle(name() + QStringLiteral(" - ") + cameraDialogText("SourceTitle"));
    auto *form = new QFormLayout(&dialog);
    auto *object = new QCheckBox(cameraDialogText("DemoObject"), &dialog);
    object->setObjectName(QStringLiteral("objectBox"));
    object->setChecked(m_camera.settings.object);
    form->addRow(object);
    auto *noise = new QSpinBox(&dialog);
    noise->setObjectName(QStringLiteral("noiseBox"));
    noise->setRange(0, DemoCamera::MaxNoise);
    noise->setValue(m_camera.settings.noise);
    form->addRow(cameraDialogText("DemoNoise"), noise);
    auto *speed = new QComboBox(&dialog);
    speed->setObjectName(QStringLiteral("speedBox"));
    speed->addItems(
        {cameraDialogText("DemoSlow"), cameraDialogText("DemoNormal"), cameraDialogText("DemoFast")});
    // The items are in the order Slow, Normal, Fast and the index is cast straight to and from
    // Speed, so the two orders must match.
    speed->setCurrentIndex(static_cast<int>(m_camera.settings.speed));
    form->addRow(cameraDialogText("DemoSpeed"), speed);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(cameraDialogText("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(cameraDialogText("Annuler"));
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Settings change only on OK; newestFrame() notices the change by comparing them with those of
    // its cached frame.
    if (dialog.exec() == QDialog::Accepted) {
        m_camera.settings.object = object->isChecked();
        m_camera.settings.noise = noise->value();
        m_camera.settings.speed = static_cast<DemoCamera::Speed>(speed->currentIndex());
    }
    // The answer is true even on Cancel, because the dialog was shown.
    return true;
}

} // namespace torv
