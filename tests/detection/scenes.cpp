/*
 * Builds reproducible synthetic video of a fixed camera for the detection tests. standard() turns
 * a kind and size into a SceneRecipe with noise level, coding quality and the figure's walks. A
 * Scene renders a textured room once at construction. frame(n) copies that room, draws the walking
 * figure at time n/fps, applies the kind's brightness change and adds Gaussian noise read from a
 * fixed table, with every random choice hashed from the seed, the frame and the row.
 * deliveredFrames then passes frames through JPEG or an in-process GStreamer x264 encode and
 * decode, keeping only the frame numbers asked for.
 */
#include "tests/detection/scenes.h"

#include <QBuffer>
#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

namespace torv::scenes {

namespace {

constexpr double Pi = 3.14159265358979323846;

// Stateless integer hash: alternating xor-shifts and multiplications spread every input bit over
// the output, so neighbouring inputs give unrelated values.
std::uint32_t mix(std::uint32_t h)
{
    h ^= h >> 16;
    h *= 0x7feb352dU;
    h ^= h >> 15;
    h *= 0x846ca68bU;
    h ^= h >> 16;
    return h;
}

// Folds three words into one through mix; the same seed and coordinates always give the same
// value, which is what makes grain, flicker and noise repeatable.
std::uint32_t hash3(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    return mix(a * 0x9e3779b9U ^ mix(b + 0x632be5abU) ^ mix(c * 0x85ebca6bU + 0x27d4eb2fU));
}

// Standard normal values, drawn once (Box-Muller on a fixed generator): noise is read from it.
const std::array<float, 8192> &normalTable()
{
    // Filled on the first call only; function-local static initialisation is thread-safe in C++11,
    // and the loop fills the table two values at a time.
    static const std::array<float, 8192> table = [] {
        std::array<float, 8192> t{};
        std::uint32_t state = 2463534242U;
        auto uniform = [&state] {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // An xorshift state started nonzero never becomes 0, so state + 1 lies in 2..2^32, and
            // dividing by 2^32 + 1 keeps the result strictly between 0 and 1; the log below
            // therefore never sees 0.
            return (static_cast<double>(state) + 1.0) / 4294967297.0;
        };
        for (std::size_t i = 0; i < t.size(); i += 2) {
            // Box-Muller: one radius and one angle give two independent standard normal values,
            // through cosine and sine.
            const double r = std::sqrt(-2.0 * std::log(uniform()));
            const double a = 2.0 * Pi * uniform();
            t[i] = static_cast<float>(r * std::cos(a));
            t[i + 1] = static_cast<float>(r * std::sin(a));
        }
        return t;
    }();
    return table;
}

int clampByte(float v)
{
    // Rounds, then clamps to a byte: 255.6 becomes 255 and -0.4 becomes 0.
    return std::clamp(static_cast<int>(std::lround(v)), 0, 255);
}

// Figure scenes: the figure's height and where its feet are, as shares of the frame's height.
struct FigureShape {
    double height;
    double feet;
};

// Worked example: the large figure in a 720-high frame is 612 px tall with its feet at about 706
// px, so its head starts near 94 px.
FigureShape figureShape(Kind kind)
{
    switch (kind) {
    case Kind::SmallFigure:
        return {0.16, 0.60};
    case Kind::LargeFigure:
        return {0.85, 0.98};
    case Kind::CornerFigure:
        return {0.32, 0.97};
    default:
        // A height of 0 is how hasFigure tells that a kind has no figure.
        return {0, 0};
    }
}

bool hasFigure(Kind kind)
{
    return figureShape(kind).height > 0;
}

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::Noise:
        return "noise";
    case Kind::Jpeg:
        return "jpeg";
    case Kind::H264:
        return "h264";
    case Kind::Ramp:
        return "ramp";
    case Kind::Flicker:
        return "flicker";
    case Kind::LightSwitch:
        return "light switch";
    case Kind::SmallFigure:
        return "small figure";
    case Kind::LargeFigure:
        return "large figure";
    case Kind::CornerFigure:
        return "corner figure";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

// The exposure wandering of the flicker scene at frame n: 0 or +-5, changed by 5 levels every 2
// to 4 frames.
int flickerOffset(unsigned seed, int n)
{
    // Replays the changes from frame 0 on every call, so the result depends only on seed and n, at
    // a cost that grows with n; for n >= 0 the loop runs at least once, so frame 0 already has an
    // offset.
    int level = 0;
    int nextChange = 0;
    int step = 0;
    while (nextChange <= n) {
        const std::uint32_t h = hash3(seed, static_cast<std::uint32_t>(step), 0xf11cU);
        // From 0 the level goes to +5 or -5 according to the hash's lowest bit; from +-5 it always
        // returns to 0.
        if (level == 0)
            level = (h & 1U) ? 5 : -5;
        else
            level = 0;
        // Each level holds for 2 + (h >> 1) % 3 frames, that is 2, 3 or 4.
        nextChange += 2 + static_cast<int>((h >> 1) % 3U);
        ++step;
    }
    // step stays 0 only for a negative n, which gets no offset.
    return step == 0 ? 0 : level;
}

} // namespace

// A scene is still exactly when it has no figure.
bool isStill(Kind kind)
{
    return !hasFigure(kind);
}

QString label(const SceneRecipe &recipe)
{
    // For example "noise2 640x480", the sigma coming from the name that standard() builds.
    return QStringLiteral("%1 %2x%3").arg(recipe.name).arg(recipe.size.width()).arg(recipe.size.height());
}

SceneRecipe standard(Kind kind, QSize size, double seconds, double noiseSigma, bool pauses)
{
    SceneRecipe s;
    s.kind = kind;
    s.size = size;
    s.seconds = seconds;
    s.name = QString::fromLatin1(kindName(kind));
    // A negative sigma asks for the default of 1.5.
    s.noiseSigma = noiseSigma >= 0 ? noiseSigma : 1.5;
    // quality serves as the JPEG quality for Jpeg and as the x264 quantiser for H264;
    // deliveredFrames passes it on in both cases, and other kinds keep the recipe's own value.
    if (kind == Kind::Jpeg)
        s.quality = 75;
    else if (kind == Kind::H264)
        s.quality = 26;
    if (kind == Kind::Noise)
        s.name += QString::number(s.noiseSigma);
    if (!hasFigure(kind))
        return s;
    // Where the figure walks: across the room (to and fro), or to and fro in the corner.
    const double from = kind == Kind::SmallFigure ? 0.12 : kind == Kind::LargeFigure ? 0.2 : 0.76;
    const double to = kind == Kind::SmallFigure ? 0.88 : kind == Kind::LargeFigure ? 0.8 : 0.9;
    // The corner figure walks for 2 s, others for 8 s when there are pauses; without pauses, one
    // walk fills the whole scene.
    const double walk = kind == Kind::CornerFigure ? 2 : pauses ? 8 : seconds;
    const double pause = pauses ? (kind == Kind::CornerFigure ? 2 : 4) : 0;
    double x = from;
    // Walks alternate direction and each follows a pause. Example: large figure, 20 s with pauses:
    // 0.2 to 0.8 over [4, 12], then 0.8 to 0.2 over [16, 20], the last walk cut at the scene's
    // end.
    for (double t = pause; t < seconds; t += walk + pause) {
        const double next = x == from ? to : from;
        s.walks.push_back({t, std::min(seconds, t + walk), x, next});
        x = next;
    }
    return s;
}

// Four noise levels (sigma 1 to 4), the seven other kinds, and the corner figure only above 320 px
// wide.
std::vector<SceneRecipe> standardSet(QSize size, double seconds, bool pauses)
{
    std::vector<SceneRecipe> set;
    for (int sigma = 1; sigma <= 4; ++sigma)
        set.push_back(standard(Kind::Noise, size, seconds, sigma, pauses));
    for (Kind k : {Kind::Jpeg, Kind::H264, Kind::Ramp, Kind::Flicker, Kind::LightSwitch, Kind::SmallFigure,
                   Kind::LargeFigure})
        set.push_back(standard(k, size, seconds, -1, pauses));
    if (size.width() > 320)
        set.push_back(standard(Kind::CornerFigure, size, seconds, -1, pauses));
    return set;
}

Scene::Scene(SceneRecipe recipe) : m_recipe(std::move(recipe))
{
    // Rejects sizes under 16 x 16, a non-positive frame rate and a non-positive duration before
    // the room is rendered.
    if (m_recipe.size.width() < 16 || m_recipe.size.height() < 16 || m_recipe.fps <= 0 || m_recipe.seconds <= 0)
        throw std::invalid_argument("a scene needs a size of 16 x 16 or more, frames and time");
    m_room = renderRoom();
}

int Scene::frameCount() const
{
    // Rounded to the nearest frame: 2.5 s at 10 fps gives 25 frames.
    return static_cast<int>(std::lround(m_recipe.seconds * m_recipe.fps));
}

int Scene::seconds() const
{
    // Counts every second that is started: 6.5 s gives 7. The 1e-9 keeps a duration of exactly 6
    // at 6 rather than 7 when floating point lands just above it.
    return static_cast<int>(std::ceil(m_recipe.seconds - 1e-9));
}

QImage Scene::renderRoom() const
{
    const int w = m_recipe.size.width();
    const int h = m_recipe.size.height();
    QImage room(w, h, QImage::Format_RGB32);
    QPainter p(&room);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(w / 1000.0, h / 1000.0); // the room is drawn on 1000 x 1000, stretched to the frame

    // A grey wall about mid-level, as painted walls and concrete often are under room light.
    QLinearGradient wall(0, 0, 0, 550);
    wall.setColorAt(0, QColor(136, 135, 133));
    wall.setColorAt(1, QColor(120, 119, 117));
    p.fillRect(QRectF(0, 0, 1000, 550), wall);
    QLinearGradient floor(0, 550, 0, 1000);
    floor.setColorAt(0, QColor(112, 84, 60));
    floor.setColorAt(1, QColor(86, 62, 44));
    p.fillRect(QRectF(0, 550, 1000, 450), floor);
    // Floor boards.
    p.setPen(QPen(QColor(70, 50, 36), 3));
    for (int i = -6; i <= 12; ++i)
        p.drawLine(QPointF(500 + i * 40, 550), QPointF(500 + i * 160, 1000));
    p.setPen(QPen(QColor(90, 80, 70), 4));
    p.drawLine(QPointF(0, 550), QPointF(1000, 550));

    // A window with its bars, the sky bright behind it.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 215, 228));
    p.drawRect(QRectF(70, 80, 200, 280));
    p.setBrush(QColor(236, 236, 232));
    for (QRectF bar : {QRectF(70, 80, 200, 12), QRectF(70, 348, 200, 12), QRectF(70, 80, 12, 280),
                       QRectF(258, 80, 12, 280), QRectF(164, 80, 12, 280), QRectF(70, 214, 200, 10)})
        p.drawRect(bar);
    // A shelf of books.
    p.setBrush(QColor(96, 66, 40));
    p.drawRect(QRectF(380, 200, 240, 14));
    p.drawRect(QRectF(380, 320, 240, 14));
    const QColor books[] = {QColor(150, 40, 40), QColor(40, 90, 140),  QColor(200, 170, 60),
                            QColor(60, 120, 70), QColor(120, 60, 120), QColor(220, 220, 210)};
    for (int i = 0; i < 18; ++i) {
        const double bw = 9 + (i * 7) % 6;
        const double bh = 60 + (i * 13) % 40;
        const double shelfTop = i < 9 ? 200 : 320;
        const double x = 388 + (i % 9) * 24.5;
        p.setBrush(books[i % 6]);
        p.drawRect(QRectF(x, shelfTop - bh, bw + 8, bh));
    }
    // A door, a framed picture, a plant in a pot, a low cabinet.
    p.setBrush(QColor(92, 60, 38));
    p.drawRect(QRectF(710, 150, 110, 400));
    p.setBrush(QColor(200, 180, 90));
    p.drawEllipse(QPointF(800, 360), 8, 8);
    p.setBrush(QColor(60, 50, 40));
    p.drawRect(QRectF(860, 120, 110, 90));
    p.setBrush(QColor(90, 130, 170));
    p.drawRect(QRectF(870, 130, 90, 70));
    p.setBrush(QColor(140, 70, 50));
    p.drawRect(QRectF(640, 470, 50, 80));
    p.setBrush(QColor(50, 110, 50));
    for (int i = 0; i < 7; ++i)
        p.drawEllipse(QPointF(665 + 22 * std::sin(i * 0.9), 430 - 12 * i), 24 - i * 2, 14);
    p.setBrush(QColor(128, 110, 92));
    p.drawRect(QRectF(40, 640, 260, 150));
    p.setBrush(QColor(104, 88, 72));
    p.drawRect(QRectF(55, 660, 110, 115));
    p.drawRect(QRectF(175, 660, 110, 115));
    p.end();

    // A fixed texture over everything: plaster, grain, the lens's own unevenness.
    const int cell = std::max(2, w / 80);
    // A value in -8..8 for each cell corner, fixed by the seed.
    const auto grain = [this](int cx, int cy) {
        return static_cast<float>(
            static_cast<int>(
                hash3(m_recipe.seed, static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy)) % 17U) -
            8);
    };
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(room.scanLine(y));
        const int cy = y / cell;
        const float fy = static_cast<float>(y % cell) / static_cast<float>(cell);
        for (int x = 0; x < w; ++x) {
            const int cx = x / cell;
            const float fx = static_cast<float>(x % cell) / static_cast<float>(cell);
            // Bilinear blend of the four corner values around the pixel, so the coarse texture has
            // no steps at cell edges.
            const float coarse = (grain(cx, cy) * (1 - fx) + grain(cx + 1, cy) * fx) * (1 - fy) +
                                 (grain(cx, cy + 1) * (1 - fx) + grain(cx + 1, cy + 1) * fx) * fy;
            // A separate per-pixel term in -3..3, hashed with a different seed so it does not
            // follow the coarse grain.
            const float fine =
                static_cast<float>(static_cast<int>(hash3(m_recipe.seed + 7U, static_cast<std::uint32_t>(x),
                                                          static_cast<std::uint32_t>(y)) %
                                                    7U) -
                                   3);
            // The same shift goes to all three channels, changing brightness without tinting.
            const float d = coarse + fine;
            const QRgb c = line[x];
            line[x] =
                qRgb(clampByte(static_cast<float>(qRed(c)) + d), clampByte(static_cast<float>(qGreen(c)) + d),
                     clampByte(static_cast<float>(qBlue(c)) + d));
        }
    }
    return room;
}

// Before the first walk the figure stands at that walk's start, during a walk it moves linearly,
// and after one it stays at the walk's end until the next begins; with no walks it stays at the
// centre. Example: walk [4, 12] from 0.2 to 0.8 at t = 6 gives 0.2 + 0.6 x 2/8 = 0.35.
double Scene::figureX(double t) const
{
    const auto &walks = m_recipe.walks;
    if (walks.empty())
        return 0.5;
    double x = walks.front().fromX;
    for (const Walk &w : walks) {
        if (t < w.start)
            break;
        if (t < w.end)
            return w.fromX + (w.toX - w.fromX) * (t - w.start) / (w.end - w.start);
        x = w.toX;
    }
    return x;
}

void Scene::drawFigure(QImage &image, double t) const
{
    const FigureShape shape = figureShape(m_recipe.kind);
    const double w = m_recipe.size.width();
    const double h = m_recipe.size.height();
    const double fh = shape.height * h; // the figure's height in pixels
    const double cx = figureX(t) * w;
    const double feet = shape.feet * h;
    const double top = feet - fh;
    // The legs swing with the distance walked: a stride of half the figure's height.
    double walked = 0;
    for (const Walk &wk : m_recipe.walks) {
        const double span = std::clamp(t, wk.start, wk.end) - wk.start;
        walked += std::abs(wk.toX - wk.fromX) * w * span / (wk.end - wk.start);
    }
    // One full leg cycle per half figure height walked, with a swing of 0.18 of the height on each
    // side.
    const double swing = std::sin(2 * Pi * walked / (0.5 * fh)) * 0.18 * fh;

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QColor skin(196, 156, 126), shirt(206, 204, 196), trousers(48, 58, 92), shoes(30, 26, 24);
    // Legs from the hips, one forward and one back.
    p.setPen(QPen(trousers, 0.11 * fh, Qt::SolidLine, Qt::RoundCap));
    const QPointF hip(cx, top + 0.55 * fh);
    p.drawLine(hip, QPointF(cx + swing, feet - 0.03 * fh));
    p.drawLine(hip, QPointF(cx - swing, feet - 0.03 * fh));
    p.setPen(QPen(shoes, 0.07 * fh, Qt::SolidLine, Qt::RoundCap));
    p.drawPoint(QPointF(cx + swing, feet - 0.03 * fh));
    p.drawPoint(QPointF(cx - swing, feet - 0.03 * fh));
    // Arms, swinging against the legs.
    p.setPen(QPen(shirt.darker(115), 0.07 * fh, Qt::SolidLine, Qt::RoundCap));
    const QPointF shoulder(cx, top + 0.2 * fh);
    p.drawLine(shoulder, QPointF(cx - 0.8 * swing, top + 0.5 * fh));
    p.drawLine(shoulder, QPointF(cx + 0.8 * swing, top + 0.5 * fh));
    // Body and head.
    p.setPen(Qt::NoPen);
    p.setBrush(shirt);
    p.drawRoundedRect(QRectF(cx - 0.12 * fh, top + 0.16 * fh, 0.24 * fh, 0.42 * fh), 0.04 * fh, 0.04 * fh);
    p.setBrush(skin);
    p.drawEllipse(QPointF(cx, top + 0.08 * fh), 0.065 * fh, 0.08 * fh);
    p.setBrush(QColor(60, 40, 30));
    p.drawChord(QRectF(cx - 0.065 * fh, top, 0.13 * fh, 0.1 * fh), 0, 180 * 16);
}

QImage Scene::frame(int n) const
{
    // Time comes from the frame number alone, so frame(n) returns the same image whenever it is
    // asked for.
    const double t = static_cast<double>(n) / m_recipe.fps;
    // A copy, so the room rendered once stays untouched for every later frame.
    QImage image = m_room.copy();
    if (hasFigure(m_recipe.kind))
        drawFigure(image, t);

    float gain = 1;
    float offset = 0;
    switch (m_recipe.kind) {
    case Kind::Ramp:
        // The offset rises linearly to 20 levels at the scene's end: 10 at 3 s of a 6-s scene.
        offset = static_cast<float>(20.0 * std::max(0.0, t) / m_recipe.seconds);
        break;
    case Kind::Flicker:
        offset = static_cast<float>(flickerOffset(m_recipe.seed, n));
        break;
    case Kind::LightSwitch:
        // The first half runs at 45 % brightness and the second at full, so the scene has exactly
        // one change.
        gain = t < m_recipe.seconds / 2 ? 0.45F : 1.0F;
        break;
    default:
        break;
    }

    const auto &normal = normalTable();
    const float sigma = static_cast<float>(m_recipe.noiseSigma);
    const int w = image.width();
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        // Each row starts its own xorshift state from seed, frame and row, so rows do not depend
        // on each other; the "| 1" keeps the state nonzero, since xorshift would stay at 0 for
        // ever.
        std::uint32_t state =
            hash3(m_recipe.seed, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(y)) | 1U;
        for (int x = 0; x < w; ++x) {
            float noise[3] = {0, 0, 0};
            // With sigma 0 no noise is drawn and the state is left alone.
            if (sigma > 0)
                for (float &v : noise) {
                    state ^= state << 13;
                    state ^= state >> 17;
                    state ^= state << 5;
                    // The low 13 bits index the 8192 values; each pixel takes three draws, one per
                    // channel.
                    v = normal[state & 8191U] * sigma;
                }
            const QRgb c = line[x];
            // Gain, then offset, then noise, then clamping: a grey of 120 under the dark light
            // switch gives 54 before noise.
            line[x] = qRgb(clampByte(static_cast<float>(qRed(c)) * gain + offset + noise[0]),
                           clampByte(static_cast<float>(qGreen(c)) * gain + offset + noise[1]),
                           clampByte(static_cast<float>(qBlue(c)) * gain + offset + noise[2]));
        }
    }
    return image;
}

// A second counts as moving when at least half of it falls within walks that change x, clipped to
// the scene's length; a second with only 0.3 s of walking does not count.
bool Scene::moves(int second) const
{
    if (!hasFigure(m_recipe.kind))
        return false;
    double walking = 0;
    for (const Walk &w : m_recipe.walks) {
        const double a = std::max<double>(second, w.start);
        const double b = std::min<double>(second + 1, std::min(w.end, m_recipe.seconds));
        if (b > a && w.toX != w.fromX)
            walking += b - a;
    }
    return walking >= 0.5;
}

// Encodes in memory at the given quality and decodes again, so the frame carries JPEG artefacts;
// the result is converted back to RGB32 like the rendered frames.
QImage throughJpeg(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", quality))
        throw std::runtime_error("Qt cannot write JPEG");
    QImage decoded;
    if (!decoded.loadFromData(bytes, "JPEG"))
        throw std::runtime_error("Qt cannot read JPEG");
    return decoded.convertToFormat(QImage::Format_RGB32);
}

namespace {

// Frames through x264 and back, in one GStreamer pipeline of this process.
class H264RoundTrip {
  public:
    H264RoundTrip(QSize size, int fps, int quantiser) : m_size(size)
    {
        // gst_init runs once per process, even with several scenes or threads.
        static std::once_flag init;
        std::call_once(init, [] { gst_init(nullptr, nullptr); });
        // BGRx matches the bytes of Format_RGB32 lines on little-endian hosts. The encoder uses a
        // constant quantiser, a keyframe at most every 2 s and one thread on each side, and the
        // sink does not sync to the clock, so frames come back as fast as they are decoded.
        const std::string description =
            "appsrc name=src format=time caps=video/x-raw,format=BGRx,width=" + std::to_string(size.width()) +
            ",height=" + std::to_string(size.height()) + ",framerate=" + std::to_string(fps) +
            "/1 ! videoconvert ! video/x-raw,format=I420 ! x264enc speed-preset=ultrafast tune=zerolatency "
            "threads=1 pass=qual quantizer=" +
            std::to_string(quantiser) + " key-int-max=" + std::to_string(2 * fps) +
            " ! h264parse ! avdec_h264 max-threads=1 ! videoconvert ! video/x-raw,format=BGRx ! appsink "
            "name=sink sync=false";
        GError *error = nullptr;
        m_pipeline = gst_parse_launch(description.c_str(), &error);
        // On a parse error gst_parse_launch can still return a partial pipeline, which is released
        // before throwing.
        if (error != nullptr) {
            const std::string message = error->message;
            g_error_free(error);
            if (m_pipeline != nullptr)
                gst_object_unref(m_pipeline);
            throw std::runtime_error("H.264 round trip: " + message);
        }
        m_src = gst_bin_get_by_name(GST_BIN(m_pipeline), "src");
        m_sink = gst_bin_get_by_name(GST_BIN(m_pipeline), "sink");
        m_fps = fps;
        // A throwing constructor does not run the destructor, so the elements got so far are
        // released here.
        if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            release();
            throw std::runtime_error("H.264 round trip: the pipeline does not start");
        }
    }
    ~H264RoundTrip() { release(); }
    H264RoundTrip(const H264RoundTrip &) = delete;
    H264RoundTrip &operator=(const H264RoundTrip &) = delete;

    // Copies the frame row by row into a buffer packed at width x 4 bytes per row. The timestamps
    // place frame n at n / fps s, so the encoder sees a constant rate, and appsrc takes ownership
    // of the pushed buffer.
    void push(const QImage &frame, int n)
    {
        const QImage f = frame.convertToFormat(QImage::Format_RGB32);
        const gsize bytes = static_cast<gsize>(f.width()) * 4U * static_cast<gsize>(f.height());
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        for (int y = 0; y < f.height(); ++y)
            std::memcpy(map.data + static_cast<std::size_t>(y) * static_cast<std::size_t>(f.width()) * 4U,
                        f.constScanLine(y), static_cast<std::size_t>(f.width()) * 4U);
        gst_buffer_unmap(buffer, &map);
        GST_BUFFER_PTS(buffer) =
            gst_util_uint64_scale(static_cast<guint64>(n), GST_SECOND, static_cast<guint64>(m_fps));
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(1, GST_SECOND, static_cast<guint64>(m_fps));
        if (gst_app_src_push_buffer(GST_APP_SRC(m_src), buffer) != GST_FLOW_OK)
            throw std::runtime_error("H.264 round trip: the encoder refused a frame");
    }

    void endOfStream() { gst_app_src_end_of_stream(GST_APP_SRC(m_src)); }

    // The next decoded frame, waiting up to timeout; a null image at the end or on a timeout.
    QImage pull(GstClockTime timeout)
    {
        // A null sample means a timeout or the end of the stream; the bus is checked so that a
        // pipeline error throws instead of looking like an empty result.
        GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink), timeout);
        if (sample == nullptr) {
            checkBus();
            return {};
        }
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        QImage image(m_size, QImage::Format_RGB32);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // The row stride is derived from the buffer size over the height, and only the first
            // width x 4 bytes of each row are copied.
            const std::size_t stride = map.size / static_cast<std::size_t>(m_size.height());
            for (int y = 0; y < m_size.height(); ++y)
                std::memcpy(image.scanLine(y), map.data + static_cast<std::size_t>(y) * stride,
                            static_cast<std::size_t>(m_size.width()) * 4U);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        return image;
    }

    bool ended() const { return gst_app_sink_is_eos(GST_APP_SINK(m_sink)) != FALSE; }

  private:
    // Takes only error messages off the bus; any other message stays queued.
    void checkBus()
    {
        GstBus *bus = gst_element_get_bus(m_pipeline);
        GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        gst_object_unref(bus);
        if (message == nullptr)
            return;
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const std::string text = error != nullptr ? error->message : "unknown error";
        if (error != nullptr)
            g_error_free(error);
        gst_message_unref(message);
        throw std::runtime_error("H.264 round trip: " + text);
    }

    // The pipeline is set to NULL before the last references are dropped, and the fields are
    // cleared so a second call does nothing.
    void release()
    {
        if (m_pipeline != nullptr)
            gst_element_set_state(m_pipeline, GST_STATE_NULL);
        if (m_src != nullptr)
            gst_object_unref(m_src);
        if (m_sink != nullptr)
            gst_object_unref(m_sink);
        if (m_pipeline != nullptr)
            gst_object_unref(m_pipeline);
        m_src = m_sink = m_pipeline = nullptr;
    }

    QSize m_size;
    int m_fps = 1;
    GstElement *m_pipeline = nullptr;
    GstElement *m_src = nullptr;
    GstElement *m_sink = nullptr;
};

} // namespace

std::map<int, QImage> deliveredFrames(const Scene &scene, const std::function<bool(int)> &wanted)
{
    std::map<int, QImage> kept;
    const SceneRecipe &recipe = scene.recipe();
    // An empty wanted function keeps every frame.
    const auto want = [&wanted](int n) { return !wanted || wanted(n); };
    if (recipe.kind != Kind::H264) {
        for (int n = 0; n < scene.frameCount(); ++n)
            if (want(n))
                kept[n] =
                    recipe.kind == Kind::Jpeg ? throughJpeg(scene.frame(n), recipe.quality) : scene.frame(n);
        return kept;
    }
    // Decoded frames come out in order and are numbered by counting, which assumes one output
    // frame for each input frame.
    H264RoundTrip trip(recipe.size, recipe.fps, recipe.quality);
    int decoded = 0;
    const auto take = [&](GstClockTime timeout) {
        QImage image = trip.pull(timeout);
        if (image.isNull())
            return false;
        if (want(decoded))
            kept[decoded] = std::move(image);
        ++decoded;
        return true;
    };
    for (int n = 0; n < scene.frameCount(); ++n) {
        trip.push(scene.frame(n), n);
        // After each push, takes whatever is already decoded, without waiting, so the sink's queue
        // does not grow over a long scene.
        while (take(0)) {
        }
    }
    trip.endOfStream();
    // After the end of the stream, waits up to 30 s for each remaining frame; a timeout ends the
    // wait, and the count check below then reports it.
    while (!trip.ended())
        if (!take(30 * GST_SECOND))
            break;
    // Collects any frames still queued once the sink has reported the end.
    while (take(0)) {
    }
    // Since the numbering rests on the count, a lost or extra frame would shift every later
    // number, so any mismatch throws.
    if (decoded != scene.frameCount())
        throw std::runtime_error("H.264 round trip: " + std::to_string(decoded) + " of " +
                                 std::to_string(scene.frameCount()) + " frames came back");
    return kept;
}

} // namespace torv::scenes
