#pragma once

#include <cstdint>
#include <string>

namespace torv {

// The special folder of the user's application data (the configuration folder here).
inline constexpr std::int32_t kAppDataFolder = 26;

// The special folder's path ending with one separator, or the empty text when it has none.
std::string GetSpecialFolderPath(std::int32_t folder);

// True for an existing plain file that is not hidden (name starting with "."); false for a
// folder, a hidden file, a missing path or any failure. Read-only files count.
bool FileExists(const std::string &path);

// True while another process holds a lock on the file; false for a missing file. An unexpected
// failure is reported with identifier 45 and answers false.
bool FileInUse(const std::string &path);

// The whole content of a file as text (UTF-8, or Windows-1252 where not valid UTF-8). A file that
// cannot be opened or read is reported with identifier 47; what was read before is returned.
std::string ReadWholeFile(const std::string &path);

// Creates every missing folder of the path of a folder. Throws RuntimeError 76 when it cannot.
void MakeSureDirectoryPathExists(const std::string &folder);

} // namespace torv
