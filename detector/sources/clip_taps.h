#pragma once

// The taps of the clips on a source's pipeline: each encoded frame that passes a pad goes to the
// recorder as a reference to its buffer (never a copy), with the stream's time; nothing is done
// while clips are off.

#include "detector/recording/clip_recorder.h"

#include <gst/gst.h>

#include <memory>

namespace torv {

// Hands the frames (H.264 access units, or JPEG pictures) and caps that pass pad to the recorder,
// which the tap keeps alive as long as the pad has it.
void tapFrames(GstPad *pad, std::shared_ptr<ClipRecorder> recorder, EncodedFrame::Format format);
// The same on an element's "src" pad.
void tapElement(GstElement *element, std::shared_ptr<ClipRecorder> recorder, EncodedFrame::Format format);

} // namespace torv
