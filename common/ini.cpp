/*
 * Reads INI values with the private-profile matching rules and rewrites chosen keys of one section
 * in place. ReadIniValue reads the raw bytes with readFileBytes, decodes them to text and hands
 * them to iniValueInText, which scans line by line. replaceIniLines splits the text so that each
 * line keeps its own ending, which lets every unchanged line come back byte for byte. Both
 * functions find section headers and trim blanks the same way, through trimProfileBlanks.
 */
#include "ini.h"

#include "text_encoding.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace torv {

bool readFileBytes(const std::string &path, std::string &out)
{
    // Only a plain file is read; opened without blocking, so that a named pipe never waits.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st {};
    // Anything but a regular file, such as a directory or a pipe, fails here, and out is cleared
    // even then.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    out.clear();
    char buf[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried. A result of 0 is the end of the file and a
        // success, and any other error fails the whole read.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

namespace {

// The blanks of the private-profile rules: space, the control characters from tab to carriage
// return, and the end-of-file mark 0x1A.
bool isProfileBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r') || c == '\x1A';
}

std::string trimProfileBlanks(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isProfileBlank(text[begin]))
        ++begin;
    while (end > begin && isProfileBlank(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

} // namespace

std::string iniValueInText(const std::string &text, const std::string &section, const std::string &key)
{
    const std::string wantSection = lowerAscii(trimProfileBlanks(section));
    const std::string wantKey = lowerAscii(trimProfileBlanks(key));
    bool inSection = false;
    bool seenSection = false;
    for (const auto &raw : splitLines(text)) {
        const std::string line = trimProfileBlanks(raw);
        // A section header is "[" up to the last "]" of its line; a "[" line without "]" is an
        // ordinary line of the section it stands in.
        const auto close = line.rfind(']');
        if (!line.empty() && line.front() == '[' && close != std::string::npos) {
            // A key missing from the first matching section gives the empty text, even when a
            // later section of the same name holds it.
            if (inSection)
                return {}; // only the first matching section is searched
            // The name is what lies between the "[" and the last "]": "[ Main ] x]" gives "Main ]
            // x" after trimming.
            const std::string name = trimProfileBlanks(std::string_view(line).substr(1, close - 1));
            inSection = !seenSection && lowerAscii(name) == wantSection;
            seenSection = seenSection || inSection;
            continue;
        }
        if (!inSection)
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        if (lowerAscii(trimProfileBlanks(std::string_view(line).substr(0, eq))) != wantKey)
            continue;
        std::string value = trimProfileBlanks(std::string_view(line).substr(eq + 1));
        // Only a matching pair of quotes is stripped. "\"a\"" becomes a, while "\"a'" and a lone
        // quote stay as they are.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return leftChars(value, 1023);
    }
    return {};
}

bool replaceIniLines(std::string &text, const std::string &section,
                     const std::function<bool(const std::string &key)> &drop, const std::string &lines)
{
    const std::string wantSection = lowerAscii(trimProfileBlanks(section));
    // The text counts as CRLF when any line uses it, and the inserted lines then follow that
    // choice.
    const bool crlf = text.find("\r\n") != std::string::npos;
    // The lines with their own endings.
    std::vector<std::string> kept;
    // Each piece ends just after its "\n", so "a\r\nb" splits into "a\r\n" and "b", the last piece
    // possibly without an ending.
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = text.find('\n', from);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        kept.push_back(text.substr(from, next - from));
        from = next;
    }
    std::vector<std::string> out;
    std::size_t insertAt = std::string::npos, afterLast = std::string::npos;
    bool inSection = false, found = false;
    for (const std::string &raw : kept) {
        const std::string line = trimProfileBlanks(raw);
        const auto close = line.rfind(']');
        if (!line.empty() && line.front() == '[' && close != std::string::npos) {
            // Any header ends the matching section. Only headers before the first match are
            // compared, and a later header with the same name is copied as an ordinary line.
            inSection = false;
            if (!found) {
                const std::string name = trimProfileBlanks(std::string_view(line).substr(1, close - 1));
                inSection = found = lowerAscii(name) == wantSection;
                out.push_back(raw);
                // Here afterLast points just below the header, so a section without keys gets the
                // new lines right under it.
                afterLast = out.size();
                continue;
            }
        }
        if (inSection) {
            const auto eq = line.find('=');
            // A dropped line is not copied, and insertAt keeps the place in out where the first
            // dropped line would have stood.
            if (eq != std::string::npos && drop(lowerAscii(trimProfileBlanks(std::string_view(line).substr(0, eq))))) {
                if (insertAt == std::string::npos)
                    insertAt = out.size();
                continue;
            }
            // Blank lines do not move afterLast, so new lines go after the section's last
            // non-blank line and before any blank line that separates it from the next header.
            if (!line.empty())
                afterLast = out.size() + 1;
        }
        out.push_back(raw);
    }
    if (!found)
        return false;
    if (insertAt == std::string::npos)
        insertAt = afterLast;
    std::string added = lines;
    // In CRLF text each "\n" of lines becomes "\r\n".
    if (crlf) {
        added.clear();
        for (char c : lines)
            added += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    // A last line without its ending gets one before what follows it.
    if (insertAt > 0 && !out[insertAt - 1].empty() && out[insertAt - 1].back() != '\n' && !added.empty())
        out[insertAt - 1] += crlf ? "\r\n" : "\n";
    text.clear();
    // The loop runs one step past the end, so an insertAt equal to out.size() appends at the very
    // end of the text.
    for (std::size_t i = 0; i <= out.size(); ++i) {
        if (i == insertAt)
            text += added;
        if (i < out.size())
            text += out[i];
    }
    return true;
}

std::string ReadIniValue(const std::string &file, const std::string &section, const std::string &key)
{
    std::string bytes;
    if (!readFileBytes(file, bytes))
        return {};
    return iniValueInText(decodeText(bytes), section, key);
}

} // namespace torv
