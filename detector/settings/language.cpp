#include "language.h"

#include "common/ini.h"
#include "common/paths.h"
#include "common/text_encoding.h"

namespace torv {

std::string &LanguageFile()
{
    static std::string file;
    return file;
}

std::string languageFileFor(const std::string &langue)
{
    return Paths::current().programFolder + "Langues/" + langue + ".lng";
}

namespace {

// The English texts built into the program, for boxes shown when no language file can give them.
struct BuiltInText {
    const char *key;
    const char *text;
};
constexpr BuiltInText kBuiltInEnglish[] = {
    {"Bug1", "Error number "},
    {"Bug2", "Description: "},
    {"Bug3", "Source: "},
    {"Bug4", "An unexpected error occurred. Torv Detect keeps running."},
    {"Bug5", "Do you want to send an error report to Velmora? Only the error's number, description and "
             "source, the identifier and the program's version are sent."},
    {"MsgErreur", "Torv Detect - Error"},
    {"HelpNotOpened", "The help could not be opened: no program is set to show this file."},
    {"TrayDetecting", "Detection running"},
    {"TrayStopped", "Detection stopped"},
};

} // namespace

std::string LanguageText(const std::string &section, const std::string &key)
{
    if (LanguageFile().empty())
        return {};
    return expandCrlf(ReadIniValue(LanguageFile(), section, key));
}

std::string LanguageTextOrFallback(const std::string &section, const std::string &key)
{
    std::string text = LanguageText(section, key);
    if (text.empty())
        text = expandCrlf(ReadIniValue(languageFileFor("Francais"), section, key));
    return text;
}

std::string MainTextOrFallback(const std::string &key)
{
    std::string text = MainText(key);
    if (text.empty())
        text = expandCrlf(ReadIniValue(languageFileFor("Francais"), kMainSection, key));
    for (const BuiltInText &b : kBuiltInEnglish)
        if (text.empty() && key == b.key)
            text = b.text;
    return text;
}

} // namespace torv
