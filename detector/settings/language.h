#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace torv {

// The section of the detector's language files that holds the main window's texts.
inline constexpr const char *kMainSection = "Torv - TorvDetect - Main";

// The full path of the current language file: the program folder, "Langues/", the language,
// ".lng". Empty until start-up sets it.
std::string &LanguageFile();

// The language file's path for a language name.
std::string languageFileFor(const std::string &langue);

// One text of the current language file with the "%CRLF%" rule; empty when the file, the
// section or the key is missing. Read anew at every call.
std::string LanguageText(const std::string &section, const std::string &key);

// LanguageText of the main section.
inline std::string MainText(const std::string &key)
{
    return LanguageText(kMainSection, key);
}

// A text of the main section for a box that must never show without its words, even before
// start-up has set the language: the current language's text, else the shipped French file's,
// else the built-in English text of the keys that have one (the error report's, the help
// message's and the notification-area icon's).
std::string MainTextOrFallback(const std::string &key);

// The section of the analysis choices (the analysis mode, the full-size pictures).
inline constexpr const char *kAnalysisSection = "Torv - TorvDetect - Analysis";

// A text of any section that must never show empty: the current language's, else the shipped
// French file's (the texts of the dialogs and messages added to the window).
std::string LanguageTextOrFallback(const std::string &section, const std::string &key);

// LanguageTextOrFallback with %1 ... %9 replaced by args in order; the key itself when no file
// gives a text, so that a missing text shows what is missing rather than nothing.
std::string languageTextWith(const std::string &section, const std::string &key,
                             std::initializer_list<std::string> args = {});

// The language of the system's locale, as the shipped language files name it: Francais for a
// French locale, Anglais otherwise.
std::string systemLanguage();

// The names of the languages whose files are in the program folder, sorted.
std::vector<std::string> shippedLanguages();

// Installs the window toolkit's own translations (its file chooser, its standard buttons) for the
// current language file, as its key Locale of the Langue section names them ("fr"); none for a
// language without one. Replaces those of the language before.
void applyToolkitLanguage();

} // namespace torv
