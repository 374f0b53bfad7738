#pragma once

// Mending the clips a crash or a power cut left unfinished. A clip is a fragmented MP4 written
// fragment by fragment; a process killed, or a disk that lost its last writes, can leave a
// fragment cut short at the end of the file, which some players (browsers) refuse to play past
// the fragment before it. Such a clip is cut back to its last whole fragment; one that holds no
// whole fragment (nothing to see) is removed. No media framework here: the boxes are read as
// bytes.

#include <string>
#include <vector>

namespace torv {

enum class ClipRepair {
    Whole,   // nothing to mend (or not a clip of ours, left alone)
    Trimmed, // cut back to its last whole fragment
    Removed, // it held no whole fragment
    Busy,    // being written (a writer holds its lock): left alone
    Failed,  // could not be read or mended (errno)
};

// Looks at one clip and mends it. A clip being written holds a lock (flock) on its file, which
// the mending waits for nowhere: that clip is left alone.
ClipRepair repairClip(const std::string &path);

// Mends the clips (Intrus<n>.mp4, Intrus<n>-<k>.mp4) of one folder; answers those it trimmed or
// removed.
std::vector<std::string> repairClipsIn(const std::string &folder);

// The same for every folder directly inside root (the dated folders of the pictures).
std::vector<std::string> repairClipsUnder(const std::string &root);

} // namespace torv
