#include "detector/sources/source_wording.h"

#include "common/ini.h"
#include "detector/settings/language.h"
#include "detector/sources/source_errors.h"

#include <string>
#include <string_view>

namespace torv {

QString sourceText(const char *key)
{
    static constexpr const char *kSection = "Torv - TorvDetect - Sources";
    std::string t = LanguageText(kSection, key);
    if (t.empty())
        t = ReadIniValue(languageFileFor("Anglais"), kSection, key);
    return QString::fromStdString(t);
}

QString sourceCauseText(const char *name, const QString &detail)
{
    const std::string_view n(name);
    if (n == cause::kNoAnswer)
        return sourceText("SrcNoAnswer").arg(detail);
    if (n == cause::kRedirect)
        return sourceText("SrcRedirect").arg(detail);
    if (n == cause::kRedirectLoop)
        return sourceText("SrcRedirectLoop").arg(detail);
    if (n == cause::kHeadersTooLarge)
        return sourceText("SrcHeaders").arg(detail);
    if (n == cause::kPartTooLarge)
        return sourceText("SrcPartTooLarge").arg(detail);
    if (n == cause::kNoVideo)
        return sourceText("SrcNotVideo");
    if (n == cause::kNoTcp)
        return sourceText("SrcNoTcp").arg(detail);
    if (n == cause::kStatus)
        return sourceText("SrcStatus").arg(detail);
    if (n == cause::kClosed)
        return sourceText("SrcClosed").arg(detail);
    if (n == cause::kTlsUntrusted)
        return sourceText("SrcTlsUntrusted").arg(detail);
    if (n == cause::kTlsName)
        return sourceText("SrcTlsName").arg(detail);
    if (n == cause::kTlsHandshake)
        return sourceText("SrcTlsHandshake").arg(detail);
    if (n == cause::kTlsCaFile)
        return sourceText("SrcTlsCaFile").arg(detail);
    return sourceText("SrcUnreadable").arg(detail);
}

} // namespace torv
