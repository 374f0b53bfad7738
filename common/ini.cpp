#include "ini.h"

#include "text_encoding.h"

#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace torv {

bool readFileBytes(const std::string &path, std::string &out)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string iniValueInText(const std::string &text, const std::string &section, const std::string &key)
{
    const std::string wantSection = lowerAscii(trimBlanks(section));
    const std::string wantKey = lowerAscii(trimBlanks(key));
    bool inSection = false;
    bool seenSection = false;
    for (const auto &raw : splitLines(text)) {
        const std::string line = trimBlanks(raw);
        if (!line.empty() && line.front() == '[') {
            if (inSection)
                return {}; // only the first matching section is searched
            const auto close = line.find(']');
            const std::string name =
                trimBlanks(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            inSection = !seenSection && lowerAscii(name) == wantSection;
            seenSection = seenSection || inSection;
            continue;
        }
        if (!inSection)
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        if (lowerAscii(trimBlanks(line.substr(0, eq))) != wantKey)
            continue;
        std::string value = trimBlanks(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return leftChars(value, 1023);
    }
    return {};
}

std::string ReadIniValue(const std::string &file, const std::string &section, const std::string &key)
{
    std::string bytes;
    if (!readFileBytes(file, bytes))
        return {};
    return iniValueInText(decodeText(bytes), section, key);
}

} // namespace torv
