// The words of source_wording.h that the program itself uses (the sources dialog, the check of a
// source before it is opened, the capture's failures); the media module takes them from it.
#include "detector/sources/source_wording.h"

#include "common/ini.h"
#include "detector/settings/language.h"

#include <string>

namespace torv {

QString sourceText(const char *key)
{
    static constexpr const char *kSection = "Torv - TorvDetect - Sources";
    std::string t = LanguageText(kSection, key);
    if (t.empty())
        t = ReadIniValue(languageFileFor("Anglais"), kSection, key);
    return QString::fromStdString(t);
}

QString sourceFailureText(const QString &label, const QString &cause)
{
    return sourceText("SrcLabelCause").arg(label, cause);
}

} // namespace torv
