#include "detector/sources/source_wording.h"

#include "detector/sources/source_errors.h"

#include <string_view>

namespace torv {

QString sourceCauseText(const char *name, const QString &detail)
{
    // Each cause's text; all but "no video" take the detail.
    static constexpr struct {
        std::string_view cause;
        const char *key;
    } kTexts[] = {
        {cause::kNoAnswer, "SrcNoAnswer"},
        {cause::kRedirect, "SrcRedirect"},
        {cause::kRedirectLoop, "SrcRedirectLoop"},
        {cause::kHeadersTooLarge, "SrcHeaders"},
        {cause::kPartTooLarge, "SrcPartTooLarge"},
        {cause::kNoTcp, "SrcNoTcp"},
        {cause::kStatus, "SrcStatus"},
        {cause::kClosed, "SrcClosed"},
        {cause::kTlsUntrusted, "SrcTlsUntrusted"},
        {cause::kTlsName, "SrcTlsName"},
        {cause::kTlsHandshake, "SrcTlsHandshake"},
        {cause::kTlsCaFile, "SrcTlsCaFile"},
    };
    const std::string_view n(name);
    if (n == cause::kNoVideo)
        return sourceText("SrcNotVideo");
    for (const auto &t : kTexts)
        if (n == t.cause)
            return sourceText(t.key).arg(detail);
    return sourceText("SrcUnreadable").arg(detail);
}

} // namespace torv
