#pragma once

#include "detector/settings/language.h"

#include <array>
#include <cstddef>

namespace torv {

// The sections of the detector's language files besides the main one.
inline constexpr const char *kAboutSection = "Torv - TorvDetect - About";
inline constexpr const char *kLangueSection = "Torv - TorvDetect - Langue";

// One text that the detector reads from its language files.
struct LanguageKey {
    const char *section;
    const char *key;
};

// The keys that `langues` puts on the main window, in the order it reads them.
inline constexpr std::array<const char *, 40> kMainWindowKeys = {
    "Fichier",     "Quitter",     "Minimiser",    "Agrandir", "Fonctions",     "Format",         "Source",
    "Display",     "Compression", "Options",      "Langues",  "UpdateAtStart", "ModeSonnerie",   "ModeAlarme",
    "Aide",        "Help",        "Update",       "About",    "Capture",       "StartDetection", "Stop",
    "RAZImage",    "ImActuelle",  "ImPrecedente", "Cible",    "Zones",         "Zoom",           "Resolution",
    "StartDetect", "ImIntrus",    "FrameRate",    "Seuil",    "Voir",          "Video",          "Analyse",
    "Detection",   "Grille",      "Titre",        "Alarme",   "Sonnerie",
};

// The main section's keys read outside `langues`: the update offer and question, the error report.
inline constexpr std::array<const char *, 11> kMainMessageKeys = {
    "UpdateMess1", "UpdateMess2", "UpdateTitre", "OptUpd", "OptionsTitre", "Bug1",
    "Bug2",        "Bug3",        "Bug4",        "Bug5",   "MsgErreur",
};

namespace detail {
constexpr auto allLanguageKeys()
{
    std::array<LanguageKey, kMainWindowKeys.size() + kMainMessageKeys.size() + 3> all{};
    std::size_t n = 0;
    for (const char *k : kMainWindowKeys)
        all[n++] = {kMainSection, k};
    for (const char *k : kMainMessageKeys)
        all[n++] = {kMainSection, k};
    all[n++] = {kAboutSection, "Titre"};
    all[n++] = {kLangueSection, "Langue"};
    all[n++] = {kLangueSection, "SelLangue"};
    return all;
}
} // namespace detail

// Every (section, key) that the detector reads: a complete language file holds each of them.
inline constexpr auto kLanguageKeys = detail::allLanguageKeys();

} // namespace torv
