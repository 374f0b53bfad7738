#pragma once

#include <string>

namespace torv {

// Writes a file whole or not at all: the content goes to a temporary file beside path (created
// with the given mode from the start), which is synced and renamed over path. False when any
// step fails; the temporary file is then removed and path is left as it was.
bool writeWholeFile(const std::string &path, const std::string &content, unsigned mode);

} // namespace torv
