#pragma once

#include "updater/minisign.h"

#include "common/dialogs.h"
#include "common/download.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace torv::updater {

// The state of the updater's window: the script buffer, the log, the configuration members and
// the flags of an update.
struct UpdaterState {
    std::string Text1; // script buffer: the text still to be run
    std::string Text2; // the log, lines joined by CR LF
    std::string Text3; // the saved rest of the update information file during an update script
    std::string ServerInfoUrl;
    std::string LocalVersionFile;
    std::string UpdateTitle;
    std::string LocalVersion;
    bool UpdateAttempted = false;
    bool CloseAllowed = true;
    bool StopRequested = false;
    bool UpdateFailed = false;
    // While the update information is fetched and checked (nothing has been changed yet) a close
    // of the window cancels the check: the check then ends and closes the window.
    bool CancelAllowed = false;
    bool CancelRequested = false;
};

// The updater without its window: configuration and language files, the script interpreter and
// the update check. The window gives it hooks for what it shows.
class Updater {
  public:
    struct Hooks {
        std::function<void(const std::string &log)> logChanged;
        std::function<void(bool enabled)> setButtonsEnabled;
        std::function<void()> closeWindow;
        DownloadProgress progress;
        // Seams for the fuzz target: default to DownloadFile and LaunchAndWait. A download hook
        // hands every byte it stores to options.received, as DownloadFile does.
        std::function<bool(const std::string &url, const std::string &path, const DownloadOptions &options)>
            download;
        std::function<bool(const std::vector<std::string> &arguments, bool wait)> launch;
    };

    // programFolder ends with "/"; programName is the program file's name without extension,
    // which names the configuration file, the language file and its section.
    Updater(std::string programFolder, std::string programName, Hooks hooks = {});

    // The first steps of the window's load: the flags, the language file, then the
    // configuration file, run as a script. False when a file is missing (the message was
    // shown): the window must close.
    bool load();

    // The updater's text lookup: the key's value in the language file, without replacements.
    std::string UpdaterText(const std::string &key) const;

    // Runs the script buffer until it is empty or a command ends the run.
    void InterpreteScript();

    // Adds a line to the log.
    void AppendLog(const std::string &text);
    // Replaces the whole log.
    void setLog(const std::string &text);

    // The critical box of a failed script line: GenericErrorDialog with %CRLF%, %ERROR% and %CML%.
    void ShowCommandError(const std::string &errorText);

    // The Update button: the version check and, when the user agrees, the update.
    void updateCheck();

    // A close of the window during a check: true when the check can still be cancelled (the
    // update information is being fetched); it then ends and closes the window itself.
    bool requestCancel();

    UpdaterState &state() { return m_state; }
    const UpdaterState &state() const { return m_state; }
    const std::string &programFolder() const { return m_programFolder; }
    const std::string &programName() const { return m_programName; }
    std::string configurationFile() const { return m_programFolder + m_programName + ".cfg"; }
    std::string languageFile() const { return m_programFolder + m_programName + ".lng"; }
    // The signature time of the update information accepted last, in seconds (a decimal number).
    std::string timestampFile() const { return m_programFolder + m_programName + ".timestamp"; }
    // The key of the configuration's KEY line; without one nothing is installed.
    const std::optional<MinisignPublicKey> &updateKey() const { return m_key; }

    // A file or folder argument: one that begins with "\" lies below the program folder; any
    // other is used as written. "\" separates folders.
    std::string pathRule(const std::string &argument) const;

    // Where a script came from decides what it may do.
    enum class Trust {
        Configuration, // the configuration file: every command, KEY included
        Local,         // the local version file: every command but KEY
        Signed,        // verified against the update key: every command but KEY
        Unsigned,      // no key configured: nothing that changes files or starts programs
    };
    // Runs the buffer with the given trust, then restores the trust of the run around it.
    void runScript(Trust trust);

  private:
    bool runLine(const std::string &line);
    void failWith(const std::string &errorText);
    bool cmv(const std::string &argument);
    bool dwn(const std::string &argument);
    bool exe(const std::string &argument);
    void deleteFiles(const std::string &pattern);
    std::string signatureReason(SignatureCheck check) const;
    SignatureCheck checkSignature(const std::string &url, const std::string &data, const std::string &sigPath,
                                  std::optional<std::uint64_t> *timestamp = nullptr);
    std::string checkInformationSignature(const std::string &data, const std::string &sigPath);
    std::string textWith(const std::string &key,
                         const std::vector<std::pair<std::string, std::string>> &repl) const;
    bool download(const std::string &url, const std::string &path, DownloadOptions options);
    void showBox(const std::string &text, Dialogs::Icon icon);
    void yield();

    UpdaterState m_state;
    std::string m_programFolder;
    std::string m_programName;
    Hooks m_hooks;
    Trust m_trust = Trust::Local;
    std::string m_currentLine;
    std::optional<MinisignPublicKey> m_key;
};

// Every occurrence of from in text replaced by to.
std::string replaceAll(std::string text, const std::string &from, const std::string &to);

// True for an existing plain file that is not hidden (its name does not begin with ".").
bool isPlainFile(const std::string &path);

} // namespace torv::updater
