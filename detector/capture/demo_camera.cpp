#include "detector/capture/demo_camera.h"

#include "torv/version.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QPainter>
#include <QSpinBox>

#include <algorithm>
#include <memory>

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

} // namespace

std::int64_t DemoCamera::crossingMs(Speed speed)
{
    switch (speed) {
    case Speed::Slow:
        return 12000;
    case Speed::Fast:
        return 3000;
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
    const std::int64_t frameStart = std::max<std::int64_t>(ms, 0) / FramePeriodMs * FramePeriodMs;
    const std::int64_t phase = frameStart % cycleMs();
    if (phase < StillMs)
        return std::nullopt;
    const std::int64_t offset = (phase - StillMs) * (Width + ObjectWidth) / crossingMs(settings.speed);
    return static_cast<int>(-ObjectWidth + offset);
}

QRect DemoCamera::objectRect(std::int64_t ms) const
{
    const std::optional<int> left = objectLeft(ms);
    if (!left)
        return {};
    return QRect(*left, HeadTop, ObjectWidth, BodyBottom - HeadTop + 1)
        .intersected(QRect(0, 0, Width, Height));
}

QImage DemoCamera::frameAt(std::int64_t ms) const
{
    QImage image = room().copy();
    if (const std::optional<int> left = objectLeft(ms)) {
        QPainter p(&image);
        p.fillRect(QRect(*left, BodyTop, ObjectWidth, BodyBottom - BodyTop + 1), QColor::fromRgb(Body));
        p.fillRect(QRect(*left + 10, HeadTop, 20, BodyTop - HeadTop), QColor::fromRgb(Head));
    }
    const int noise = std::clamp(settings.noise, 0, MaxNoise);
    if (noise > 0) {
        const auto frame = static_cast<std::uint32_t>(std::max<std::int64_t>(ms, 0) / FramePeriodMs);
        const std::uint32_t span = 2 * static_cast<std::uint32_t>(noise) + 1;
        for (int y = 0; y < Height; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < Width; ++x) {
                const std::uint32_t h = mix(static_cast<std::uint32_t>(y * Width + x) ^ mix(frame));
                const int dr = static_cast<int>((h & 0xff) % span) - noise;
                const int dg = static_cast<int>(((h >> 8) & 0xff) % span) - noise;
                const int db = static_cast<int>(((h >> 16) & 0xff) % span) - noise;
                const QRgb c = line[x];
                line[x] = qRgb(qRed(c) + dr, qGreen(c) + dg, qBlue(c) + db);
            }
        }
    }
    return image;
}

// ---------------------------------------------------------------------------------------------

DemoCameraDriver::DemoCameraDriver(MsClock clock, QObject *parent)
    : CaptureDriver(parent), m_clock(std::move(clock))
{
    if (!m_clock) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        m_clock = [timer] { return timer->elapsed(); };
    }
    m_frameTimer.setInterval(static_cast<int>(DemoCamera::FramePeriodMs));
    connect(&m_frameTimer, &QTimer::timeout, this, &CaptureDriver::frameReady);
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
    m_frameNumber = -1;
    m_frameTimer.start();
    return true;
}

void DemoCameraDriver::stop()
{
    m_frameTimer.stop();
    m_started = false;
}

std::int64_t DemoCameraDriver::elapsed() const
{
    return m_clock() - m_start;
}

QImage DemoCameraDriver::newestFrame()
{
    if (!m_started)
        return {};
    const std::int64_t t = elapsed();
    const std::int64_t n = std::max<std::int64_t>(t, 0) / DemoCamera::FramePeriodMs;
    const auto &s = m_camera.settings;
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
    return nothingToSet(QStringLiteral("La caméra de démonstration n'a qu'un format : 320 x 240 pixels, "
                                       "couleurs 24 bits, 25 images par seconde."));
}

bool DemoCameraDriver::sourceDialog(QWidget *parent)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("DemoSourceDialog"));
    dialog.setWindowTitle(name() + QStringLiteral(" - Source"));
    auto *form = new QFormLayout(&dialog);
    auto *object = new QCheckBox(QStringLiteral("Un objet traverse la pièce"), &dialog);
    object->setObjectName(QStringLiteral("objectBox"));
    object->setChecked(m_camera.settings.object);
    form->addRow(object);
    auto *noise = new QSpinBox(&dialog);
    noise->setObjectName(QStringLiteral("noiseBox"));
    noise->setRange(0, DemoCamera::MaxNoise);
    noise->setValue(m_camera.settings.noise);
    form->addRow(QStringLiteral("Bruit du capteur"), noise);
    auto *speed = new QComboBox(&dialog);
    speed->setObjectName(QStringLiteral("speedBox"));
    speed->addItems({QStringLiteral("Lente"), QStringLiteral("Normale"), QStringLiteral("Rapide")});
    speed->setCurrentIndex(static_cast<int>(m_camera.settings.speed));
    form->addRow(QStringLiteral("Vitesse de l'objet"), speed);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() == QDialog::Accepted) {
        m_camera.settings.object = object->isChecked();
        m_camera.settings.noise = noise->value();
        m_camera.settings.speed = static_cast<DemoCamera::Speed>(speed->currentIndex());
    }
    return true;
}

} // namespace torv
