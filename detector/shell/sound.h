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

// The child's side (TorvDetect --play-sound FILE) is in the media module (play_sound.h). It says
// why it failed on a line of its standard error starting with this; the rest of its standard
// error is the media framework's chatter (no sound server, no sound card ...).
inline constexpr char SoundFailurePrefix[] = "TorvDetect: ";

} // namespace torv
