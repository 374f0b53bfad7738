#pragma once

#include <functional>
#include <memory>
#include <string>

namespace torv {

// Plays the alarm sound without holding the caller; a file that cannot be played is reported
// through onFailure, possibly later, from the event loop.
//
// The player behind it is costly (a media pipeline, an audio output, tens of MB): it exists only
// while a sound plays. The first play() makes it, the end of the sound lets it go, and so does
// release(), which the window calls when detection stops or the mode changes.
class Sound {
  public:
    virtual ~Sound() = default;
    // Starts playing the file; a file still playing goes on instead of starting over.
    virtual void play(const std::string &file) = 0;
    // Stops any sound and lets the player go; the next play() makes it again.
    virtual void release() {}
    // Whether a player exists now.
    virtual bool holdsPlayer() const { return false; }
    std::function<void(const std::string &message)> onFailure;
};

// The production form: Qt Multimedia.
std::unique_ptr<Sound> makeMediaSound();

} // namespace torv
