#pragma once

// The words of the headless watch, from the language files' own section, in the language of the
// run.

#include "detector/settings/language.h"
#include "detector/settings/language_keys.h"

#include <initializer_list>
#include <string>

namespace torv {

inline std::string headlessText(const char *key, std::initializer_list<std::string> args = {})
{
    return languageTextWith(kHeadlessSection, key, args);
}

} // namespace torv
