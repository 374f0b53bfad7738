/*
 * Gives the detector its texts from language ini files: LanguageFile holds the current file's
 * path, and LanguageText reads one value anew on each call through ReadIniValue and expandCrlf.
 * The fallback functions chain the current file, the shipped French file and a built-in English
 * table, and languageTextWith fills %1 to %9. systemLanguage and shippedLanguages offer the
 * choices; applyToolkitLanguage installs Qt's own translation for the chosen file.
 */
#include "language.h"

#include "common/ini.h"
#include "common/paths.h"
#include "common/text_encoding.h"
#include "detector/settings/language_keys.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace torv {

// One shared string for the whole program; start-up sets the language by assigning through the
// returned reference.
std::string &LanguageFile()
{
    static std::string file;
    return file;
}

std::string languageFileFor(const std::string &langue)
{
    // Joined with no separator of its own: a programFolder of "/opt/t/" and "Anglais" give
    // "/opt/t/Langues/Anglais.lng".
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
    // The French file is read even when no language is set yet, so this works before start-up
    // chooses one.
    if (text.empty())
        text = expandCrlf(ReadIniValue(languageFileFor("Francais"), section, key));
    return text;
}

std::string MainTextOrFallback(const std::string &key)
{
    std::string text = MainText(key);
    if (text.empty())
        text = expandCrlf(ReadIniValue(languageFileFor("Francais"), kMainSection, key));
    // Only fills a text still empty, so a key absent from the table stays empty.
    for (const BuiltInText &b : kBuiltInEnglish)
        if (text.empty() && key == b.key)
            text = b.text;
    return text;
}

std::string languageTextWith(const std::string &section, const std::string &key,
                             std::initializer_list<std::string> args)
{
    std::string text = LanguageTextOrFallback(section, key);
    if (text.empty())
        text = key;
    const std::vector<std::string> values(args);
    std::string out;
    // Example: "Saved %1 of %2" with {"3","5"} gives "Saved 3 of 5"; %3 with two values, %0 or %%
    // stay as written, and %12 gives the first value then "2".
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const auto n = static_cast<std::size_t>(text[i + 1] - '1');
            if (n < values.size()) {
                out += values[n];
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string systemLanguage()
{
    return QLocale::system().language() == QLocale::French ? "Francais" : "Anglais";
}

std::vector<std::string> shippedLanguages()
{
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms never throw: a missing folder gives an empty list, and an error part
    // way stops the listing.
    for (std::filesystem::directory_iterator it(Paths::current().programFolder + "Langues", ec), end;
         !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".lng")
            names.push_back(it->path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

void applyToolkitLanguage()
{
    // Kept alive here because the application only refers to an installed translator; the old one
    // is removed before it is destroyed, so a language without Locale leaves none installed.
    static std::unique_ptr<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    const std::string locale = LanguageText(kLangueSection, "Locale");
    if (locale.empty() || !QCoreApplication::instance())
        return;
    // For Locale "fr" the load looks for qtbase_fr in Qt's translations folder; the translator is
    // kept only when both loading and installing succeed, else it is destroyed on return.
    auto translator = std::make_unique<QTranslator>();
    // Qt's own words: qtbase's file of that locale, where the system keeps Qt's translations.
    if (translator->load(QLocale(QString::fromStdString(locale)), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator.get()))
        installed = std::move(translator);
}

} // namespace torv
