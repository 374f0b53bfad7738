#pragma once

// The clips of a source whose frames are pictures (a camera, the demo camera): the driver hands
// over how to make each frame's picture, with its time; a worker makes it, compresses it to JPEG
// and keeps it in the pre-roll ring, and a clip encodes those JPEG frames to H.264. No media
// framework here: the recorder behind it is made by the media module (media_module.h).

#include "clip_control.h"

#include <QImage>

#include <cstdint>
#include <functional>

namespace torv {

class PictureClips : public ClipControl {
  public:
    // Whether pictures are wanted now (clips on): a driver offers none otherwise.
    virtual bool wanted() const = 0;
    // A frame at ns nanoseconds of the source's own clock (never backwards while it runs); make
    // runs on the recorder's worker, never on the caller's thread. A frame the worker cannot
    // keep up with is left out.
    virtual void picture(std::function<QImage()> make, std::int64_t ns) = 0;
    // The source stopped or lost its signal: a clip being written ends as it is.
    virtual void lost() = 0;
};

} // namespace torv
