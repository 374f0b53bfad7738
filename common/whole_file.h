#pragma once

#include <string>

namespace torv {

// Writes a file whole or not at all: the content goes to a temporary file beside path (created
// with the given mode from the start), which is synced and renamed over path, and the folder is
// synced so that the rename itself survives a power cut. False when any step fails (errno says
// why); the temporary file is then removed and path is left as it was.
bool writeWholeFile(const std::string &path, const std::string &content, unsigned mode);

// Syncs a folder, so that the names made, renamed or removed in it are on the disk. A file
// system that cannot sync a folder (EINVAL) counts as done. False, with errno, on a failure.
bool syncFolder(const std::string &folder);
// Syncs the folder that holds path (the current folder for a bare name).
bool syncFolderOf(const std::string &path);

} // namespace torv
