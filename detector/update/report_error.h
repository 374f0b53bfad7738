#pragma once

#include "common/runtime_error.h"

#include <cstdint>
#include <exception>
#include <string>

namespace torv {

// The identifiers that the detector's error traps pass to ReportError.
namespace ErrorId {
inline constexpr std::int16_t alarme_Click = 0;
inline constexpr std::int16_t cmdAPropos_Click = 1;
inline constexpr std::int16_t cmdCapture_Click = 2;
inline constexpr std::int16_t cmdStop_Click = 3;
inline constexpr std::int16_t CmdDetection_Click = 4;
inline constexpr std::int16_t CmdRAZImage_Click = 5;
inline constexpr std::int16_t Combo1_Click = 6;
inline constexpr std::int16_t Form_Load = 7;
inline constexpr std::int16_t Form_QueryUnload = 8;
inline constexpr std::int16_t Form_Resize = 9;
inline constexpr std::int16_t Form_Unload = 10;
inline constexpr std::int16_t mnuCompression_Click = 11;
inline constexpr std::int16_t mnuDisplay_Click = 12;
inline constexpr std::int16_t mnuDriver_Click = 13;
inline constexpr std::int16_t mnuFin_Click = 14;
inline constexpr std::int16_t mnuFormat_Click = 15;
inline constexpr std::int16_t mnuHelp_Click = 16;
inline constexpr std::int16_t mnuLangues_Click = 17;
inline constexpr std::int16_t mnumax_Click = 18;
inline constexpr std::int16_t mnumin_Click = 19;
inline constexpr std::int16_t mnuOptUpdate_Click = 20;
inline constexpr std::int16_t mnuSource_Click = 21;
inline constexpr std::int16_t mnuUpdate_Click = 22;
inline constexpr std::int16_t OptGrille_Click = 23;
inline constexpr std::int16_t Pichook_MouseDown = 24;
inline constexpr std::int16_t Retardateur_Timer = 25;
inline constexpr std::int16_t sonnerie_Click = 26;
inline constexpr std::int16_t Timer1_Timer = 27;
inline constexpr std::int16_t TimerAnalyse_Timer = 28;
inline constexpr std::int16_t Option1_Click = 29;
inline constexpr std::int16_t Option2_Click = 30;
inline constexpr std::int16_t Option3_Click = 31;
inline constexpr std::int16_t TxtDelai_LostFocus = 32;
inline constexpr std::int16_t TxtRate_LostFocus = 33;
inline constexpr std::int16_t txtResolution_GotFocus = 34;
inline constexpr std::int16_t txtResolution_LostFocus = 35;
inline constexpr std::int16_t TxtSeuilDeclanchement_LostFocus = 36;
inline constexpr std::int16_t frmAbout_Load = 38;
inline constexpr std::int16_t Label13_Click = 39;
inline constexpr std::int16_t Label14_Click = 40;
inline constexpr std::int16_t Label4_Click = 41;
inline constexpr std::int16_t Langueform_Load = 42;
inline constexpr std::int16_t List1_Click = 43;
inline constexpr std::int16_t GetSpecialFolderPath = 44;
inline constexpr std::int16_t ReadIniValue = 44;
inline constexpr std::int16_t FileInUse = 45;
inline constexpr std::int16_t CheckForUpdate = 46;
inline constexpr std::int16_t ReadWholeFile = 47;
inline constexpr std::int16_t mnuOptions_Click = 60;
inline constexpr std::int16_t mnuSources_Click = 61;
inline constexpr std::int16_t TimerSchedule_Timer = 70;
inline constexpr std::int16_t ZonesMask_Edited = 71;
inline constexpr std::int16_t MqttCommand = 72;
inline constexpr std::int16_t CmdClip_Click = 80;
inline constexpr std::int16_t TimerClips_Timer = 81;
} // namespace ErrorId

// Shows the pending run-time error with the language file's texts, offers to send a bug report
// and sends it on Yes; then clears the pending error. Does nothing when no error is pending.
// While one report box is open, further failures are not shown again (they are cleared).
void ReportError(std::int16_t id);

// Runs body under the error trap of the handler with this identifier: a RuntimeError (or any
// other exception, standard or not, as an internal error) skips the rest of the body, becomes the pending
// error and goes to ReportError(id). Returns true when the body ran to its end.
template <typename Body> bool trap(std::int16_t id, Body &&body)
{
    try {
        body();
        return true;
    } catch (const RuntimeError &e) {
        PendingError::current().set(e);
    } catch (const std::bad_alloc &) {
        PendingError::current().set(RuntimeError(7));
    } catch (const std::exception &e) {
        PendingError::current().set(RuntimeError(51, e.what()));
    } catch (...) {
        // Whatever a library throws, no handler ends the program.
        PendingError::current().set(RuntimeError(51));
    }
    ReportError(id);
    return false;
}

// The bug-report server and its access code, read from "BugReport.ini" in the program folder
// (section "BugReport", keys "Server" and "Access"); HTTPS by default.
struct BugReportServer {
    std::string server; // scheme and host, e.g. "https://bugs.example"
    std::string access;
    static BugReportServer load();
};

// The request of a bug report: the server, "/bug.php?acces=", the access code, then prog and bug,
// every value percent-encoded.
std::string bugReportUrl(const BugReportServer &server, std::int32_t number, const std::string &description,
                         const std::string &source, std::int16_t id);

} // namespace torv
