#include "check_for_update.h"

#include "common/dialogs.h"
#include "common/download.h"
#include "common/ini.h"
#include "common/numbers.h"
#include "common/paths.h"
#include "common/runtime_error.h"
#include "common/text_encoding.h"
#include "detector/settings/files.h"
#include "detector/settings/language.h"
#include "detector/settings/settings.h"
#include "detector/update/launcher.h"
#include "detector/update/report_error.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <system_error>
#include <vector>

namespace torv {

namespace {

// The update information file is read only up to 1 MiB, within two minutes.
constexpr std::uint64_t kServerInfoLimit = 1024 * 1024;
constexpr long kServerInfoSeconds = 120;

// The text from its (prefix + 1)-th character on, counted in characters as the files' lines are:
// what follows a command word and its separator. A text shorter than its prefix is an error.
std::string afterPrefix(const std::string &text, std::size_t prefix)
{
    std::size_t chars = 0, i = 0;
    for (; i < text.size() && chars < prefix; ++i) {
        // Count the lead bytes of UTF-8 sequences only.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++chars;
    }
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
        ++i;
    if (chars < prefix)
        throw RuntimeError(5, "Line too short: \"" + text + "\"");
    return text.substr(i);
}

// The lines of a text file of the program folder; RuntimeError 53 when it cannot be read.
std::vector<std::string> readLines(const std::string &path)
{
    std::string bytes;
    if (!readFileBytes(path, bytes))
        throw RuntimeError(53, "File not found: " + path);
    return splitLines(decodeText(bytes));
}

// Line n (from 1) of a file's lines; reading past the end is error 62.
const std::string &line(const std::vector<std::string> &lines, std::size_t n)
{
    if (lines.size() < n)
        throw RuntimeError(62);
    return lines[n - 1];
}

void launchUpdater()
{
    const std::string program = updaterProgramPath();
    if (!Launcher::current().startDetached(program, {}, Paths::current().programFolder))
        throw RuntimeError(FileExists(program) ? 75 : 53, "Cannot start " + program);
}

} // namespace

std::string updaterProgramPath()
{
#ifdef _WIN32
    return Paths::current().programFolder + "Update.exe";
#else
    return Paths::current().programFolder + "Update";
#endif
}

std::int16_t versionNumber(std::string_view version)
{
    std::string digits;
    for (char c : version)
        if (c != '.')
            digits += c;
    return toInt16(digits);
}

bool CheckForUpdate()
{
    bool newer = false;
    trap(ErrorId::CheckForUpdate, [&] {
        const std::string folder = Paths::current().programFolder;
        const std::string config = folder + kUpdaterConfigFile;
        if (FileInUse(config))
            return;
        const auto configLines = readLines(config);
        const std::string &addressLine = line(configLines, 1);
        const std::string &versionFileLine = line(configLines, 2);

        const std::string versionFile = folder + nativeSeparators(afterPrefix(versionFileLine, 5));
        const std::int16_t installed = versionNumber(afterPrefix(ReadWholeFile(versionFile), 4));

        const std::string address = afterPrefix(addressLine, 4);
        const std::string serverInfo = folder + kServerInfoFile;
        DownloadOptions options;
        options.agent = "Velmora";
        options.maxBytes = kServerInfoLimit;
        options.totalTimeoutSeconds = kServerInfoSeconds;
        if (!DownloadFile(address, serverInfo, options))
            return;
        // The server's file never outlives the check, whatever way the check ends: no later run
        // of the updater may take it for one of the program's own files.
        struct RemoveAtEnd {
            const std::string &path;
            ~RemoveAtEnd()
            {
                std::error_code ignored;
                std::filesystem::remove(path, ignored);
            }
        } removeAtEnd{serverInfo};
        if (FileInUse(serverInfo))
            return;

        const auto infoLines = readLines(serverInfo);
        const std::string last = infoLines.empty() ? std::string() : infoLines.back();
        const std::string firstField = last.substr(0, last.find(';'));
        const std::int16_t offered = versionNumber(afterPrefix(firstField, 4));

        if (FileInUse(serverInfo))
            return;
        std::error_code ec;
        if (!std::filesystem::remove(serverInfo, ec) || ec)
            throw RuntimeError(75, "Cannot delete " + serverInfo);
        newer = installed < offered;
    });
    return newer;
}

bool OfferUpdate()
{
    const std::string text = MainText("UpdateMess1") + "\r\n\r\n" + MainText("UpdateMess2");
    const auto answer =
        Dialogs::current().messageBox(text, MainText("UpdateTitre"), Dialogs::Icon::Information,
                                      Dialogs::Buttons::YesNo, Dialogs::Answer::Yes);
    if (answer != Dialogs::Answer::Yes)
        return false;
    launchUpdater();
    return true;
}

bool StartUpdater()
{
    if (!FileExists(updaterProgramPath()))
        return false;
    launchUpdater();
    return true;
}

bool AskUpdateAtStart(DetectorSettings &settings)
{
    const auto answer =
        Dialogs::current().messageBox(MainText("OptUpd"), MainText("OptionsTitre"), Dialogs::Icon::None,
                                      Dialogs::Buttons::YesNo, Dialogs::Answer::Yes);
    settings.UpdateAtStart = answer == Dialogs::Answer::Yes;
    return settings.UpdateAtStart;
}

bool OpenHelp()
{
    // The language names its own page in the help folder; the French page otherwise.
    const std::string folder = Paths::current().programFolder;
    const std::string name = MainText("HelpPage");
    std::string page = folder + kHelpFolder + name;
    const bool plainName =
        !name.empty() && name.find_first_of("/\\") == std::string::npos && name != "." && name != "..";
    if (!plainName || !FileExists(page))
        page = folder + kHelpPage;
    if (!FileExists(page))
        return false;
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(page)))) {
        // No program shows the page (no browser set): the user is told which file it is.
        Dialogs::current().messageBox(MainTextOrFallback("HelpNotOpened") + "\r\n" + page, "Torv Detect",
                                      Dialogs::Icon::Warning, Dialogs::Buttons::Ok, Dialogs::Answer::Ok);
        return false;
    }
    return true;
}

} // namespace torv
