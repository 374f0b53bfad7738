#pragma once

// The texts of the dialogs and messages added to the window, from the sections of the language
// files that hold them (the current language, else the shipped French file).

#include "detector/settings/language.h"
#include "detector/settings/language_keys.h"

#include <QString>

namespace torv {

inline QString sourcesText(const char *key)
{
    return QString::fromStdString(LanguageTextOrFallback(kSourcesSection, key));
}

inline QString optionsText(const char *key)
{
    return QString::fromStdString(LanguageTextOrFallback(kOptionsSection, key));
}

inline QString messageText(const char *key)
{
    return QString::fromStdString(LanguageTextOrFallback(kMessagesSection, key));
}

} // namespace torv
