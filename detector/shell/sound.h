#pragma once

#include <functional>
#include <memory>
#include <string>

namespace torv {

// Plays the alarm sound without holding the caller; a file that cannot be played is reported
// through onFailure, possibly later, from the event loop.
class Sound {
  public:
    virtual ~Sound() = default;
    // Starts playing the file; a file still playing goes on instead of starting over.
    virtual void play(const std::string &file) = 0;
    std::function<void(const std::string &message)> onFailure;
};

// The production form: Qt Multimedia.
std::unique_ptr<Sound> makeMediaSound();

} // namespace torv
