#pragma once

// Scenes made at run time for the detection tests and benchmark: a textured still room seen by
// a fixed camera, with what a real camera adds to it (sensor noise, compression, a slow change
// of light, auto-exposure hunting, a light switch) or a figure walking in it. Every frame is a
// pure function of the scene and the frame number, so a scene is the same on every run; each
// scene knows, second by second, whether something moves in it (the ground truth).

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <map>
#include <vector>

namespace torv::scenes {

enum class Kind {
    Noise,        // the still room with sensor noise
    Jpeg,         // the same, each frame through JPEG
    H264,         // the same, the frames through an H.264 encoder and decoder
    Ramp,         // the light rises slowly, +20 over the scene
    Flicker,      // the brightness moves by 5 levels every 2 to 4 frames, within -5 .. +5
    LightSwitch,  // the light goes on once, half-way through
    SmallFigure,  // a figure under 2 % of the frame walks across the far side of the room
    LargeFigure,  // a figure most of the frame's height walks across close to the camera
    CornerFigure, // a figure walks to and fro in the bottom-right corner
};

// A stretch of time in which the figure walks from one place to another (x of its centre, as a
// share of the frame's width). Outside every walk it stands where the last one left it.
struct Walk {
    double start = 0; // seconds
    double end = 0;
    double fromX = 0;
    double toX = 0;
};

struct SceneRecipe {
    QString name;
    Kind kind = Kind::Noise;
    QSize size{320, 240};
    double seconds = 6;
    int fps = 15;
    double noiseSigma = 1;   // sensor noise of every frame, in levels
    int quality = 0;         // JPEG quality, or the H.264 quantiser (constant quality)
    std::vector<Walk> walks; // figure scenes: where the figure walks (empty: across the whole time)
    unsigned seed = 1;
};

// The scene's name with its size, as the tables print it: "flicker 640x480".
QString label(const SceneRecipe &recipe);

// The scene of a kind with the settings the test table and the benchmark share, for seconds of
// scene time. Figure scenes walk the whole time unless walks are given.
SceneRecipe standard(Kind kind, QSize size, double seconds, double noiseSigma = -1, bool pauses = false);

// Every kind, in the order the tables print them, with its name ("noise2", "h264" ...): the
// noise scenes once per sigma 1 to 4, the corner figure only on frames larger than 320x240.
// With pauses, the figures stand still at the start and between walks (longer scenes of the
// benchmark); without, they walk the whole time.
std::vector<SceneRecipe> standardSet(QSize size, double seconds, bool pauses = false);

// The kinds of a set whose scenes hold no movement at all.
bool isStill(Kind kind);

class Scene {
  public:
    explicit Scene(SceneRecipe recipe);

    const SceneRecipe &recipe() const { return m_recipe; }
    int frameCount() const;

    // Frame n (shown at n / fps s), 32-bit RGB, before any compression. Frames before 0 are the
    // scene as it is at its start (a lead-in while a viewer connects): no flicker, no ramp yet.
    QImage frame(int n) const;

    // Whether something moves in second s of the scene (the figure walks for at least half of
    // it). Still scenes never move; the light switch is no movement.
    bool moves(int second) const;
    int seconds() const;

    // Where the figure stands at t (x of its centre, share of the width).
    double figureX(double t) const;

  private:
    QImage renderRoom() const;
    void drawFigure(QImage &image, double t) const;

    SceneRecipe m_recipe;
    QImage m_room;
};

// The frames a camera of this scene delivers: with the scene's compression applied. The frames
// are made in order; wanted(n) says which ones are kept (all when not given). H.264 runs every
// frame through x264 and libav's decoder in GStreamer, in this process. Throws std::runtime_error
// when the encoder or the decoder is missing or fails.
std::map<int, QImage> deliveredFrames(const Scene &scene, const std::function<bool(int)> &wanted = {});

// One frame through JPEG at quality (Qt's JPEG writer and reader).
QImage throughJpeg(const QImage &image, int quality);

} // namespace torv::scenes
