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

std::string LanguageText(const std::string &section, const std::string &key)
{
    if (LanguageFile().empty())
        return {};
    return expandCrlf(ReadIniValue(LanguageFile(), section, key));
}

} // namespace torv
