#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace torv {

struct DetectorSettings;

// The files of the update check, in the program folder.
inline constexpr const char *kUpdaterConfigFile = "Update.cfg";
inline constexpr const char *kServerInfoFile = "ver.tmp";
inline constexpr const char *kHelpFolder = "Aide/";
inline constexpr const char *kHelpPage = "Aide/index.html";

// The updater's program file in the program folder ("Update", "Update.exe" on Windows).
std::string updaterProgramPath();

// A version as the detector compares it: the text with every "." removed, read as a 16-bit
// number (2.0.0.1 gives 2001). Throws RuntimeError 13 for a text that is not a number, 6 beyond
// 16 bits.
std::int16_t versionNumber(std::string_view version);

// True when the update server offers a newer version than the installed one, false in every
// other case. Reads lines 1 (address of the update information file) and 2 (the local version
// file) of Update.cfg, the installed version, downloads the update information file as ver.tmp
// (at most 1 MiB) and reads the offered version from its last line. ver.tmp is deleted on every
// path once downloaded. A failure is reported with identifier 46 and answers false; a failed
// download, or Update.cfg or ver.tmp held by another program, answers false without a report.
bool CheckForUpdate();

// The start-up offer after CheckForUpdate answered true: asks with the texts UpdateMess1,
// UpdateMess2 and UpdateTitre. On Yes starts the updater and answers true: the caller then ends
// the detector at once, without writing the settings. On No answers false. Throws RuntimeError
// when the updater cannot be started.
bool OfferUpdate();

// "Mettre à jour": when the updater exists, starts it and answers true (the caller then runs the
// whole shutdown); when it does not, does nothing and answers false. Throws RuntimeError when
// it exists but cannot be started.
bool StartUpdater();

// "Update au lancement": asks OptUpd (caption OptionsTitre, Yes/No, no icon) and sets
// settings.UpdateAtStart to the answer; returns the new value for the menu's check mark.
bool AskUpdateAtStart(DetectorSettings &settings);

// "Aide": opens the help page of the current language (its text HelpPage, a file of Aide/), or
// Aide/index.html when the language names none or its page is missing, with the desktop's
// handler and answers true. When no page exists, does nothing and answers false. When no program
// can show the page, says so in a plain message naming the file and answers false.
bool OpenHelp();

} // namespace torv
