#pragma once

#include <functional>
#include <memory>
#include <string>

namespace torv {

// Plays the alarm sound without holding the caller; a file that cannot be played is reported
// through onFailure, possibly later, from the event loop.
//
// The media framework costs tens of MB that never go back once it has played (its libraries and
// plugins stay loaded): the sound plays in a short-lived child process, this program started
// with --play-sound FILE, and the detector holds nothing between sounds. The child ends at the
// end of the sound; release(), which the window calls when detection stops or the mode changes,
// ends it sooner.
class Sound {
  public:
    virtual ~Sound() = default;
    // Starts playing the file; a file still playing goes on instead of starting over.
    virtual void play(const std::string &file) = 0;
    // Stops any sound and lets the player go; the next play() starts one again.
    virtual void release() {}
    // Whether a player plays now.
    virtual bool holdsPlayer() const { return false; }
    std::function<void(const std::string &message)> onFailure;
};

// The production form: `player --play-sound FILE` in a child process, player being the path of
// the TorvDetect program (the detector passes its own path; never looked up through PATH).
std::unique_ptr<Sound> makeMediaSound(const std::string &player);

// The child's side (TorvDetect --play-sound FILE): plays the file to its end with Qt Multimedia
// in an event loop of its own, without a window. Returns the exit code: 0 at the end of the
// sound; 1 when it cannot be played, with the reason on standard error as a line
// "TorvDetect: <reason>".
int playSoundToEnd(int argc, char **argv, const std::string &file);

} // namespace torv
