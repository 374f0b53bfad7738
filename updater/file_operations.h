#pragma once

#include <string>
#include <vector>

namespace torv::updater {

// Appends the whole text of a file to a script buffer. The bytes are read as UTF-8, or as
// Windows-1252 where they are not valid UTF-8; line ends stay as they are. Throws RuntimeError
// 53 when the file cannot be read.
void LoadScriptFile(const std::string &path, std::string &buffer);

// A command line cut into the program and its arguments, without a shell: blanks separate the
// parts, double quotes group blanks into one part ("" inside quotes is one quote).
std::vector<std::string> splitCommandLine(const std::string &commandLine);

// Starts arguments[0] with the other arguments, never through a shell. With wait, waits until the
// process ends, letting the event loop run between short waits. True when the program started
// (and, with wait, has ended), whatever its exit code; false when it cannot be found or started.
// windowStyle is the style of the program's window where the platform has one (1: normal, with
// the focus).
bool LaunchAndWait(const std::vector<std::string> &arguments, bool wait, int windowStyle = 1);

// Deletes a folder with everything in it: hidden and read-only files and nested folders.
// Symbolic links are removed, never followed. True when the folder is gone. False for a folder
// that does not exist, for "/", or when an entry cannot be deleted (a file in use by another
// program included); what was deleted before stays deleted.
bool DeleteFolderTree(const std::string &path);

// True while another open file description holds a lock on the file (flock or a record lock).
bool fileLockedByOther(const std::string &path);

} // namespace torv::updater
