#pragma once

#include <functional>
#include <string>

namespace torv {

// One key of one section of an INI-format file, with the private-profile rules: section and key
// names match in any letter case; the first matching key of the first matching section wins;
// the value is the text after the first "=", blanks removed at both ends and one pair of
// enclosing single or double quotes removed; lines before the first section header belong to
// no section; a value is cut to 1023 characters. A section header is a line starting with "["
// whose name runs to the last "]" of the line (a "[" line without "]" is an ordinary line).
// Blanks are the space, the control characters tab to carriage return and the end-of-file mark
// 0x1A. A missing file, section or key, or a file that cannot be read, gives the empty text. The
// file is read as UTF-8, or Windows-1252 where it is not valid UTF-8.
std::string ReadIniValue(const std::string &file, const std::string &section, const std::string &key);

// The same lookup on a text already in memory.
std::string iniValueInText(const std::string &text, const std::string &section, const std::string &key);

// Changes a few keys of one section of an INI text and keeps every other line as it is: the lines
// of the first matching section whose key (its name with blanks removed, in lower case) `drop`
// accepts are taken out, and `lines` ("key=value\n" each) go where the first of them stood, or
// after the section's last line. The text's own line ending is kept. False, text unchanged, when
// no section matches.
bool replaceIniLines(std::string &text, const std::string &section,
                     const std::function<bool(const std::string &key)> &drop, const std::string &lines);

// The whole content of a file as bytes; false when it cannot be opened or read.
bool readFileBytes(const std::string &path, std::string &out);

} // namespace torv
