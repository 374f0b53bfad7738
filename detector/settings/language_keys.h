#pragma once

#include "detector/settings/language.h"

#include <array>
#include <cstddef>

namespace torv {

// The sections of the detector's language files besides the main one.
inline constexpr const char *kAboutSection = "Torv - TorvDetect - About";
inline constexpr const char *kLangueSection = "Torv - TorvDetect - Langue";
inline constexpr const char *kSourcesSection = "Torv - TorvDetect - Sources dialog";
inline constexpr const char *kOptionsSection = "Torv - TorvDetect - Options dialog";
inline constexpr const char *kMessagesSection = "Torv - TorvDetect - Messages";

// One text that the detector reads from its language files.
struct LanguageKey {
    const char *section;
    const char *key;
};

// One text that `langues` puts on the main window: its key in the main section, the object name
// of the control that shows it and, for the three panels, the option button that then takes the
// panel's caption. "frmChien_de_garde" is the window's caption ("Torv Detect - " and the text);
// the two "Combo1" texts are the mode box's entries 0 and 1.
struct MainWindowText {
    const char *key;
    const char *control;
    const char *alsoControl = nullptr;
};

// The texts of the main window, in the order `langues` reads them. The window's text loading and
// the tests of the language files both take their keys from this list.
inline constexpr std::array<MainWindowText, 40> kMainWindowTexts = {{
    {"Fichier", "fichier"},
    {"Quitter", "mnuFin"},
    {"Minimiser", "mnumin"},
    {"Agrandir", "mnumax"},
    {"Fonctions", "mnuFonctions"},
    {"Format", "mnuFormat"},
    {"Source", "mnuSource"},
    {"Display", "mnuDisplay"},
    {"Compression", "mnuCompression"},
    {"Options", "options"},
    {"Langues", "mnuLangues"},
    {"UpdateAtStart", "mnuOptUpdate"},
    {"ModeSonnerie", "sonnerie"},
    {"ModeAlarme", "alarme"},
    {"Aide", "help"},
    {"Help", "mnuHelp"},
    {"Update", "mnuUpdate"},
    {"About", "cmdAPropos"},
    {"Capture", "cmdCapture"},
    {"StartDetection", "CmdDetection"},
    {"Stop", "cmdStop"},
    {"RAZImage", "CmdRAZImage"},
    {"ImActuelle", "Label1"},
    {"ImPrecedente", "Label2"},
    {"Cible", "Label3"},
    {"Zones", "Label4"},
    {"Zoom", "Label5"},
    {"Resolution", "Label6"},
    {"StartDetect", "Label7"},
    {"ImIntrus", "Label8"},
    {"FrameRate", "Label9"},
    {"Seuil", "Label10"},
    {"Voir", "Frame1"},
    {"Video", "FrameVideo", "Option1"},
    {"Analyse", "FrameAnalyse", "Option2"},
    {"Detection", "FrameDetection", "Option3"},
    {"Grille", "OptGrille"},
    {"Titre", "frmChien_de_garde"},
    {"Alarme", "Combo1"},
    {"Sonnerie", "Combo1"},
}};

// The main section's keys read outside `langues`: the update offer and question, the error
// report, the help page of the language and the message when it cannot be opened, and the
// notification-area icon's words on detection.
inline constexpr std::array<const char *, 15> kMainMessageKeys = {
    "UpdateMess1", "UpdateMess2", "UpdateTitre",   "OptUpd",        "OptionsTitre",
    "Bug1",        "Bug2",        "Bug3",          "Bug4",          "Bug5",
    "MsgErreur",   "HelpPage",    "HelpNotOpened", "TrayDetecting", "TrayStopped",
};

// The texts of the sources dialog and of its menu entry.
inline constexpr std::array<const char *, 16> kSourcesDialogKeys = {
    "Menu",    "Titre",   "Intro",    "Nom",       "Adresse", "Exemple", "Fichier",      "MotDePasse",
    "Nouveau", "Ajouter", "Modifier", "Supprimer", "OK",      "Annuler", "ChoixFichier", "FiltreFichier",
};

// The texts of the options dialog and of its menu entry; the labels' keys are the options' keys
// of the options file (see optionRules()).
inline constexpr std::array<const char *, 47> kOptionsDialogKeys = {
    "Menu",
    "Titre",
    "OK",
    "Annuler",
    "PicturesFolder",
    "PicturesFolderVide",
    "ReserveMiB",
    "ReserveMiBUnite",
    "KeepDays",
    "KeepDaysUnite",
    "KeepDaysTous",
    "QuietSeconds",
    "QuietSecondsUnite",
    "Notify",
    "MqttHost",
    "MqttHostVide",
    "MqttPort",
    "MqttUser",
    "MqttPasswordFile",
    "MqttPasswordFileVide",
    "MqttCaFile",
    "MqttCaFileVide",
    "MqttId",
    "MqttIdVide",
    "MqttTopic",
    "MqttDiscovery",
    "Plage",
    "PasUnNombre",
    "HorsPlage",
    "AvantOK",
    "Attendu01",
    "AttenduCameraAnalysis",
    "AttenduMqttTopic",
    "AttenduMqttCommands",
    "AttenduSchedule",
    "AttenduMask",
    "AttenduValeur",
    "NonValide",
    "TotalSizeCapMB",
    "TotalSizeCapMBUnite",
    "TotalSizeCapMBAucune",
    "Clips",
    "ClipPreRoll",
    "ClipPostRoll",
    "ClipMaxLength",
    "SecondesUnite",
    "AttenduClips",
};

// The messages of the window: a source's signal, the driver menu's notes, the pictures' folder
// and its causes, the notification, the options file, the password file, the CA file, the last
// clip's button.
inline constexpr std::array<const char *, 34> kWindowMessageKeys = {
    "SignalPerdu",          "SignalPerduApercu", "SignalRevenu",      "SourceEchec",    "SourceEchecBox",
    "CamerasIndisponibles", "NonListes",         "DossierOk",         "DossierEchec",   "CauseDroits",
    "CauseLectureSeule",    "CausePlein",        "CauseCreation",     "CauseReserve",   "DossierRepli",
    "Notification",         "NotificationImage", "OptionsNonEcrites", "OptionsFichier", "MdpAbsent",
    "MdpIlisible",          "MdpPartage",        "MdpDossier",        "ImagesAbandonnees", "CaAbsent",
    "CaDossier",            "CaIlisible",        "CaPasPem",          "ClipOuvrir",     "ClipAucun",
    "ClipEnCours",          "ClipFini",          "ClipAbsent",        "ClipNonOuvert",
};

// The analysis choices of the sources and options dialogs (kAnalysisSection).
inline constexpr std::array<const char *, 6> kAnalysisKeys = {
    "SourceAnalysis", "CameraAnalysis", "Robust", "Classic", "AnalysisTip", "FullSizePictures",
};

// The set-up dialogs and notes of the cameras and the demo camera (kCameraDialogsSection).
inline constexpr const char *kCameraDialogsSection = "Torv - TorvDetect - Camera dialogs";
inline constexpr std::array<const char *, 40> kCameraDialogKeys = {
    "FormatTitle",
    "SourceTitle",
    "Format",
    "FormatLine",
    "NoFormat",
    "NoSourceSetting",
    "WhiteBalance",
    "Exposure",
    "ExposureCompensation",
    "Focus",
    "Zoom",
    "ModeAuto",
    "ModeManual",
    "ModeSunlight",
    "ModeCloudy",
    "ModeShade",
    "ModeTungsten",
    "ModeFluorescent",
    "ModeFlash",
    "ModeSunset",
    "ModeNight",
    "ModeSports",
    "ModeBeach",
    "ModeSnow",
    "ModeNear",
    "ModeFar",
    "ModeInfinity",
    "NoDisplaySetting",
    "NoCompression",
    "DemoFormat",
    "DemoObject",
    "DemoNoise",
    "DemoSpeed",
    "DemoSlow",
    "DemoNormal",
    "DemoFast",
    "NoFormatToChoose",
    "MediaUnavailable",
    "OK",
    "Annuler",
};

// The lines of the headless watch (kHeadlessSection).
inline constexpr const char *kHeadlessSection = "Torv - TorvDetect - Headless";
inline constexpr std::array<const char *, 66> kHeadlessKeys = {
    "Watching",
    "WatchDriver",
    "WatchSource",
    "ModeAlarm",
    "ModeRing",
    "Defaults",
    "AnalysisClassic",
    "AnalysisRobust",
    "StartsIn",
    "ArmedWhen",
    "MaskFromFile",
    "MaskWithSource",
    "MaskForCamera",
    "MaskSavedUnread",
    "Movement1",
    "MovementN",
    "Saved",
    "NotSaved",
    "FullSize",
    "AlarmSound",
    "DetectionStarted",
    "ScheduleArmed",
    "ScheduleDisarmed",
    "ScheduleWaiting",
    "SignalLost",
    "SignalBack",
    "CannotWatch",
    "NoCameras",
    "NotListed",
    "NoDriver",
    "CannotOpen",
    "SettingsUnread",
    "Error",
    "Sound",
    "Stopped",
    "Pictures1",
    "PicturesN",
    "WhyTime",
    "WhySignal",
    "WhySource",
    "RemovedOld",
    "RemovedOld1",
    "ConfigError",
    "NoSuchSource",
    "NoSavedSources",
    "BadSource",
    "BadLanguage",
    "SettingsWritten",
    "SourceSaved",
    "NotWritten",
    "UnknownOption",
    "NeedsValue",
    "NeedsHeadless",
    "DriverAndSource",
    "ExpectDriver",
    "ExpectSource",
    "ExpectSeconds",
    "ExpectMode",
    "ExpectMask",
    "ExpectDelay",
    "ExpectThreshold",
    "ExpectResolution",
    "ExpectName",
    "SaveSourceAlone",
    "SeeHelp",
    "Boxed",
};

namespace detail {
constexpr auto allLanguageKeys()
{
    std::array<LanguageKey, kMainWindowTexts.size() + kMainMessageKeys.size() + 3 +
                                kSourcesDialogKeys.size() + kOptionsDialogKeys.size() +
                                kWindowMessageKeys.size() + kAnalysisKeys.size() + kCameraDialogKeys.size() +
                                kHeadlessKeys.size() + 1>
        all{};
    std::size_t n = 0;
    for (const MainWindowText &t : kMainWindowTexts)
        all[n++] = {kMainSection, t.key};
    for (const char *k : kMainMessageKeys)
        all[n++] = {kMainSection, k};
    all[n++] = {kAboutSection, "Titre"};
    all[n++] = {kLangueSection, "Langue"};
    all[n++] = {kLangueSection, "SelLangue"};
    all[n++] = {kLangueSection, "Locale"};
    for (const char *k : kSourcesDialogKeys)
        all[n++] = {kSourcesSection, k};
    for (const char *k : kOptionsDialogKeys)
        all[n++] = {kOptionsSection, k};
    for (const char *k : kWindowMessageKeys)
        all[n++] = {kMessagesSection, k};
    for (const char *k : kAnalysisKeys)
        all[n++] = {kAnalysisSection, k};
    for (const char *k : kCameraDialogKeys)
        all[n++] = {kCameraDialogsSection, k};
    for (const char *k : kHeadlessKeys)
        all[n++] = {kHeadlessSection, k};
    return all;
}
} // namespace detail

// Every (section, key) that the detector reads: a complete language file holds each of them.
inline constexpr auto kLanguageKeys = detail::allLanguageKeys();

} // namespace torv

namespace torv {

// Masks and the arming schedule: the zones view, the options and sources dialogs, the status line.
inline constexpr const char *kMasksSection = "Torv - TorvDetect - Masks";
inline constexpr std::array<const char *, 27> kMasksKeys = {
    "MaskHint",    "MaskClearAll",  "MaskOfSource",     "MaskNone",      "MaskShare",      "MaskClear",
    "MaskLoad",    "MaskLoadTitle", "MaskLoadFailed",   "ScheduleGroup", "ScheduleAlways", "ScheduleBetween",
    "ScheduleAnd", "ScheduleArmed", "ScheduleDisarmed", "DayMon",        "DayTue",         "DayWed",
    "DayThu",      "DayFri",        "DaySat",           "DaySun",        "ScheduleNoDay",  "MaskFileUnreadable",
    "MaskFilePicture", "MaskFileNotFour", "MaskFileEmptySide",
};

// A text of that section.
inline std::string MaskText(const char *key)
{
    return LanguageText(kMasksSection, key);
}

} // namespace torv
