#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torv {

// Text read from a file: UTF-8 when the bytes are valid UTF-8 (a leading byte-order mark is
// dropped), otherwise Windows-1252, the code page of files written by older versions.
std::string decodeText(std::string_view bytes);

// True when the bytes are valid UTF-8.
bool isValidUtf8(std::string_view bytes);

// The lines of a text: CR LF, LF alone and CR alone each end a line. A final line end does not
// start a further, empty line.
std::vector<std::string> splitLines(std::string_view text);

// Replaces every "%CRLF%" (capitals only) by CR LF.
std::string expandCrlf(std::string_view text);

// Blanks (spaces and tabs) removed at both ends.
std::string trimBlanks(std::string_view text);

// ASCII letters folded to small letters; other bytes unchanged.
std::string lowerAscii(std::string_view text);

// The first n characters (code points) of a UTF-8 text.
std::string leftChars(std::string_view text, std::size_t n);

} // namespace torv
