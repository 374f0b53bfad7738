#pragma once

#include <string>

namespace torv {

// The sound player's side (TorvDetect --play-sound FILE, sound.h): plays the file to its end with
// Qt Multimedia in an event loop of its own, without a window. Returns the exit code: 0 at the
// end of the sound; 1 when it cannot be played, with the reason on standard error as a line
// "TorvDetect: <reason>".
int playSoundToEnd(int argc, char **argv, const std::string &file);

} // namespace torv
