/*
 * Runs the updater's script language: lines whose first three characters name a command, read from
 * the configuration file, the local version file, a downloaded update information file and update
 * scripts. What a line may do depends on the Trust of the run it belongs to. load runs the
 * configuration, which can set the key (KEY) and the local version file (LOC) that updateCheck
 * reads next. updateCheck runs that file, fetches the information file, checks its minisign
 * signature and signing time when a key is set, and then runs it. A CMV line can download an
 * update script, verify it and run it as a nested run. All runs share the Text1 buffer, which is
 * consumed line by line, and m_trust, which is saved and restored around each nested run.
 */
#include "updater.h"

#include "updater/file_operations.h"

#include "common/ini.h"
#include "common/numbers.h"
#include "common/paths.h"
#include "common/runtime_error.h"
#include "common/text_encoding.h"
#include "common/yield.h"

#include <QString>
#include <QUrl>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fnmatch.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace torv::updater {

namespace {

// What the server sends is bounded before it is verified: the update information file and an
// update script at most 1 MiB, a signature at most 4 KiB, each within two minutes.
constexpr std::uint64_t kScriptLimit = 1024 * 1024;
// A .minisig file has only four short lines, so 4 KiB leaves plenty of room.
constexpr std::uint64_t kSignatureLimit = 4 * 1024;
constexpr long kSmallFileSeconds = 120;

// Options for small fetches: a byte cap plus the two-minute total timeout, with every other field
// at its default.
DownloadOptions bounded(std::uint64_t limit)
{
    DownloadOptions options;
    options.maxBytes = limit;
    options.totalTimeoutSeconds = kSmallFileSeconds;
    return options;
}

constexpr const char *kMissingLanguageFile = "Error :\r\n\r\nCan not find the language file.\r\n\r\n\r\n"
                                             "Please contact technical support of software.";

// The line after its fourth character; a line of fewer characters holds no argument.
std::string argumentOf(const std::string &line)
{
    // i counts bytes but the loop steps by UTF-8 characters: after each lead byte it skips the
    // continuation bytes (10xxxxxx). With "TIT é" the argument starts after "TIT " at byte 4. A
    // line of exactly three characters also throws, because the fourth step finds no byte.
    std::size_t i = 0;
    for (int n = 0; n < 4; ++n) {
        if (i >= line.size())
            throw RuntimeError(5);
        ++i;
        while (i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80)
            ++i;
    }
    return line.substr(i);
}

// Turns a dotted version into one string of digits, e.g. "1.2.10" becomes "1210", before isNumeric
// and the comparison in cmv.
std::string withoutDots(std::string text)
{
    std::erase(text, '.');
    return text;
}

bool isNumeric(const std::string &text)
{
    try {
        (void)toDouble(text);
        return true;
    } catch (const RuntimeError &) {
        return false;
    }
}

// Hex digits of either case pass here; callers lowercase the hash first so that it can be compared
// with Sha256::hex text.
bool isSha256(const std::string &text)
{
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The commands that change files or start programs.
bool changesSystem(std::string_view command)
{
    return command == "MKD" || command == "RMD" || command == "EXE" || command == "ERD" || command == "DEL" ||
           command == "DWN";
}

// The commands an unsigned script may run: they only show things (CMV compares and shows what is
// new but installs nothing without a key). The others would change files, start programs, or set
// what a later check reads and trusts (LOC, ADR, VER).
bool onlyShows(std::string_view command)
{
    return command == "CMV" || command == "MSG" || command == "TIT" || command == "OFF";
}

// Writes text as the whole content of path, through a file beside it renamed over it.
bool replaceFile(const std::string &path, const std::string &text)
{
    // The text is written fully to "<path>.new" first, so a failed write never leaves path holding
    // half its content; on any failure the temporary file is removed and path is left as it was.
    const std::string temp = path + ".new";
    std::FILE *f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !written || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

std::string folderOf(const std::string &path)
{
    // Keeps the trailing "/", so callers can append a bare name: "/a/b/c.txt" gives "/a/b/", and
    // "c.txt" gives "./".
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return "./";
    return path.substr(0, slash + 1);
}

} // namespace

std::string replaceAll(std::string text, const std::string &from, const std::string &to)
{
    // An empty from would match at every position and never end the loop, so the text is returned
    // unchanged.
    if (from.empty())
        return text;
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // The scan resumes after the inserted text, so a replacement that contains from is not
        // replaced again: replacing "a" by "aa" in "aa" gives "aaaa" and the loop stops.
        pos += to.size();
    }
    return text;
}

bool isPlainFile(const std::string &path)
{
    // stat follows symbolic links, so a link to a regular file counts as plain; only the name of
    // the path itself is tested for a leading dot.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() || name.front() != '.';
}

Updater::Updater(std::string programFolder, std::string programName, Hooks hooks)
    : m_programFolder(std::move(programFolder)), m_programName(std::move(programName)),
      m_hooks(std::move(hooks))
{
    // Every path is built by plain concatenation onto m_programFolder, so the trailing "/" must be
    // present.
    if (m_programFolder.empty() || m_programFolder.back() != '/')
        m_programFolder += '/';
}

std::string Updater::UpdaterText(const std::string &key) const
{
    // The language file's section is named after the program, so each program reads its own texts
    // from a shared file; the value comes back with its placeholders still in it.
    return ReadIniValue(languageFile(), m_programName, key);
}

std::string Updater::textWith(const std::string &key,
                              const std::vector<std::pair<std::string, std::string>> &replacements) const
{
    std::string text = UpdaterText(key);
    // Replacements are applied in order, each to the result of the one before, so text brought in
    // by an earlier value can still be replaced by a later pair.
    for (const auto &[from, to] : replacements)
        text = replaceAll(std::move(text), from, to);
    return text;
}

std::string Updater::pathRule(const std::string &argument) const
{
    // The program folder's trailing "/" is dropped because the argument brings its own leading
    // separator: with folder "/opt/app/", "\bin\x" is appended to "/opt/app".
    if (!argument.empty() && argument.front() == '\\')
        return m_programFolder.substr(0, m_programFolder.size() - 1) + nativeSeparators(argument);
    return nativeSeparators(argument);
}

void Updater::setLog(const std::string &text)
{
    m_state.Text2 = text;
    if (m_hooks.logChanged)
        m_hooks.logChanged(m_state.Text2);
}

void Updater::AppendLog(const std::string &text)
{
    // Each addition rebuilds the whole log and hands all of it to the logChanged hook through
    // setLog.
    setLog(m_state.Text2 + "\r\n" + text);
}

void Updater::showBox(const std::string &text, Dialogs::Icon icon)
{
    Dialogs::current().messageBox(text, m_programName, icon, Dialogs::Buttons::Ok, Dialogs::Answer::Ok);
}

void Updater::ShowCommandError(const std::string &errorText)
{
    std::string text = UpdaterText("GenericErrorDialog");
    text = replaceAll(std::move(text), "%CRLF%", "\r\n");
    text = replaceAll(std::move(text), "%ERROR%", errorText);
    // %CML% is the script line being run, which InterpreteScript stores before each line and cmv
    // restores after a nested run.
    text = replaceAll(std::move(text), "%CML%", m_currentLine);
    showBox(text, Dialogs::Icon::Error);
}

void Updater::failWith(const std::string &errorText)
{
    // Marks the update both attempted and failed, so updateCheck's closing log names a failure and
    // not "no update available".
    m_state.UpdateAttempted = true;
    m_state.UpdateFailed = true;
    ShowCommandError(errorText);
}

void Updater::yield()
{
    Yield();
}

bool Updater::download(const std::string &url, const std::string &path, DownloadOptions options)
{
    // options is a copy, so these settings never reach the caller's DownloadOptions.
    options.agent = "Pellam Ruredu Update";
    options.progress = m_hooks.progress;
    // Only the fetch of the update information (and its signature) can be cancelled.
    options.cancelled = [this] { return m_state.CancelRequested; };
    if (m_hooks.download)
        return m_hooks.download(url, path, options);
    return DownloadFile(url, path, options);
}

bool Updater::load()
{
    m_state.CloseAllowed = true;
    m_state.StopRequested = false;
    // The language file is checked first because every other message is read from it; when it is
    // missing, only the built-in English text can be shown.
    if (!isPlainFile(languageFile())) {
        showBox(kMissingLanguageFile, Dialogs::Icon::Error);
        return false;
    }
    if (!isPlainFile(configurationFile())) {
        showBox(textWith("ConfigurationFileError", {{"%CRLF%", "\r\n"}}), Dialogs::Icon::Error);
        return false;
    }
    m_state.Text1.clear();
    try {
        LoadScriptFile(configurationFile(), m_state.Text1);
    } catch (const RuntimeError &) {
        showBox(textWith("ConfigurationFileError", {{"%CRLF%", "\r\n"}}), Dialogs::Icon::Error);
        return false;
    }
    // The configuration is the only source that runs with Trust::Configuration, so it alone can
    // set the key.
    runScript(Trust::Configuration);
    return true;
}

void Updater::runScript(Trust trust)
{
    // Saving and restoring the trust lets cmv run a signed update script in the middle of an
    // unsigned or signed run without changing the trust of the lines that follow it.
    const Trust outer = m_trust;
    m_trust = trust;
    InterpreteScript();
    m_trust = outer;
}

void Updater::InterpreteScript()
{
    // Lines are taken from the front of the shared buffer, so anything a command appends to Text1
    // or replaces in it is what the loop reads next.
    std::string &buffer = m_state.Text1;
    while (!buffer.empty()) {
        // A line ends at CR LF, at LF alone or at CR alone.
        std::size_t end = 0;
        while (end < buffer.size() && buffer[end] != '\r' && buffer[end] != '\n')
            ++end;
        std::string line = buffer.substr(0, end);
        std::size_t next = end;
        if (next < buffer.size())
            next += (buffer[next] == '\r' && next + 1 < buffer.size() && buffer[next + 1] == '\n') ? 2 : 1;
        buffer.erase(0, next);
        if (line.empty())
            continue;
        m_currentLine = std::move(line);
        bool goOn = false;
        try {
            goOn = runLine(m_currentLine);
        } catch (const std::exception &e) {
            // Every failure of a line is reported and ends the run.
            failWith(e.what());
        }
        // A command returns false, or throws, to end the whole run; whatever is left in the buffer
        // stays unread.
        if (!goOn)
            return;
    }
}

bool Updater::runLine(const std::string &line)
{
    // The command is the first three bytes; a shorter line becomes an unknown command, unless it
    // is a short "OFF".
    const std::string command = line.substr(0, 3);
    auto &s = m_state;
    // OFF is handled before the trust check, so a script of any trust can stop the run;
    // StopRequested then tells updateCheck and cmv to close.
    if (command == "OFF") {
        s.StopRequested = true;
        return false;
    }
    // KEY gets past this check but is refused below, because an unsigned run is never the
    // configuration.
    if (m_trust == Trust::Unsigned && command != "KEY" && !onlyShows(command)) {
        AppendLog(UpdaterText("UnsignedCommandError") + " " + line);
        failWith(UpdaterText("UnsignedCommandError"));
        return false;
    }
    // A NUL character would cut a path, a URL or a command line short: a bad file name.
    if (line.find('\0') != std::string::npos &&
        (changesSystem(command) || command == "LOC" || command == "ADR" || command == "CMV"))
        throw RuntimeError(52);
    // ADR, LOC and VER only set state here; updateCheck and cmv read those values later.
    if (command == "ADR") {
        s.ServerInfoUrl = argumentOf(line);
    } else if (command == "LOC") {
        s.LocalVersionFile = pathRule(argumentOf(line));
    } else if (command == "TIT") {
        s.UpdateTitle = argumentOf(line);
    } else if (command == "VER") {
        s.LocalVersion = argumentOf(line);
    } else if (command == "KEY") {
        const std::string argument = argumentOf(line);
        // The argument is parsed before the trust test, so a KEY line that is too short throws
        // instead of reporting KeyOutsideConfigurationError.
        if (m_trust != Trust::Configuration) {
            failWith(UpdaterText("KeyOutsideConfigurationError"));
            return false;
        }
        auto key = parseMinisignPublicKey(argument);
        if (!key) {
            failWith(UpdaterText("InvalidKeyError"));
            return false;
        }
        m_key = *key;
    } else if (command == "CMV") {
        return cmv(argumentOf(line));
    } else if (command == "MKD") {
        const std::string folder = pathRule(argumentOf(line));
        AppendLog(UpdaterText("CreateDirectory"));
        yield();
        // errno is read right after the failed call, before any other call can change it.
        if (::mkdir(folder.c_str(), 0777) != 0)
            throw RuntimeError(errno == ENOENT ? 76 : 75);
    } else if (command == "RMD") {
        const std::string folder = pathRule(argumentOf(line));
        AppendLog(UpdaterText("DeleteMessage"));
        yield();
        if (::rmdir(folder.c_str()) != 0)
            throw RuntimeError(errno == ENOENT || errno == ENOTDIR ? 76 : 75);
        AppendLog(UpdaterText("EndDeleteMessage"));
    } else if (command == "EXE") {
        return exe(argumentOf(line));
    } else if (command == "ERD") {
        std::string folder = argumentOf(line);
        // A trailing separator is added whenever the argument has none, so "\cache" becomes
        // "\cache\" before pathRule.
        if (folder.empty() || (folder.back() != '\\' && folder.back() != '/'))
            folder += '\\';
        AppendLog(UpdaterText("DeleteMessage"));
        yield();
        if (!DeleteFolderTree(pathRule(folder))) {
            failWith(UpdaterText("EraseDirectoryError"));
            return false;
        }
        AppendLog(UpdaterText("EndDeleteMessage"));
    } else if (command == "DEL") {
        const std::string pattern = pathRule(argumentOf(line));
        AppendLog(UpdaterText("DeleteMessage"));
        yield();
        deleteFiles(pattern);
        AppendLog(UpdaterText("EndDeleteMessage"));
    } else if (command == "MSG") {
        showBox(replaceAll(argumentOf(line), "%CRLF%", "\r\n"), Dialogs::Icon::Information);
    } else if (command == "DWN") {
        return dwn(argumentOf(line));
    } else {
        failWith(UpdaterText("UnknownCommand"));
        return false;
    }
    return true;
}

bool Updater::exe(const std::string &argument)
{
    // A "WAIT:" prefix asks the launcher to wait for the program to end; only the first word, the
    // program, goes through pathRule, and its arguments are passed as written.
    const bool wait = argument.rfind("WAIT:", 0) == 0;
    std::vector<std::string> arguments = splitCommandLine(wait ? argument.substr(5) : argument);
    if (!arguments.empty())
        arguments.front() = pathRule(arguments.front());
    const bool started = !arguments.empty() && (m_hooks.launch ? m_hooks.launch(arguments, wait)
                                                               : LaunchAndWait(arguments, wait, 1));
    if (!started) {
        failWith(UpdaterText("LaunchError"));
        return false;
    }
    return true;
}

void Updater::deleteFiles(const std::string &pattern)
{
    const std::string folder = folderOf(pattern);
    // name is everything after the last "/", or the whole pattern when there is none; the
    // directory is the one folderOf gives.
    std::string name =
        pattern.substr(pattern.find_last_of('/') == std::string::npos ? 0 : pattern.find_last_of('/') + 1);
    auto removeOne = [](const std::string &path) {
        // A file that another process holds is refused with the same error as a failed unlink, and
        // the first failure stops the deletion of later matches.
        if (fileLockedByOther(path) || ::unlink(path.c_str()) != 0)
            throw RuntimeError(75);
    };
    // Without wildcards the path is one file: lstat refuses a missing path or a directory, and a
    // symbolic link is unlinked itself, not its target.
    if (name.find_first_of("*?") == std::string::npos) {
        struct stat st {};
        if (name.empty() || ::lstat(pattern.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            throw RuntimeError(53);
        removeOne(pattern);
        return;
    }
    if (name == "*.*")
        name = "*"; // every file, with or without an extension
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        throw RuntimeError(76);
    // Matches are collected before any removal, so the directory is not changed while readdir is
    // still walking it.
    std::vector<std::string> matches;
    while (const dirent *e = ::readdir(dir)) {
        const std::string entry = e->d_name;
        // FNM_PERIOD keeps wildcards from matching a leading dot, so hidden files are never
        // deleted by a pattern.
        if (entry == "." || entry == ".." || ::fnmatch(name.c_str(), entry.c_str(), FNM_PERIOD) != 0)
            continue;
        struct stat st {};
        if (::lstat((folder + entry).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            matches.push_back(folder + entry);
    }
    ::closedir(dir);
    if (matches.empty())
        throw RuntimeError(53);
    for (const auto &path : matches)
        removeOne(path);
}

bool Updater::dwn(const std::string &argument)
{
    // The argument is "url;file[;sha256[;...]]": a missing first ";" throws, and anything after a
    // third ";" is ignored. The hash is trimmed and lowercased, so " ABC…" becomes "abc…".
    const auto semi1 = argument.find(';');
    if (semi1 == std::string::npos)
        throw RuntimeError(5);
    const std::string url = argument.substr(0, semi1);
    const auto semi2 = argument.find(';', semi1 + 1);
    const std::string file =
        argument.substr(semi1 + 1, semi2 == std::string::npos ? std::string::npos : semi2 - semi1 - 1);
    std::string hash;
    if (semi2 != std::string::npos) {
        const auto semi3 = argument.find(';', semi2 + 1);
        hash = lowerAscii(trimBlanks(
            argument.substr(semi2 + 1, semi3 == std::string::npos ? std::string::npos : semi3 - semi2 - 1)));
    }
    const std::string target = pathRule(file);
    // Once a key is configured, every download must name its SHA-256; a hash given in the wrong
    // form is refused whether or not a key is set.
    if ((!hash.empty() && !isSha256(hash)) || (hash.empty() && m_key)) {
        failWith(UpdaterText("DownloadHashMissingError"));
        return false;
    }
    AppendLog(textWith("DownloadMessage", {{"%CRLF%", "\r\n"}}));
    yield();

    bool ok;
    if (hash.empty()) {
        ok = download(url, target, {});
    } else {
        // Into a file of its own beside the target, which it replaces only when its hash is right.
        std::string temp = folderOf(target) + ".dwn-XXXXXX";
        const int fd = ::mkstemp(temp.data());
        ok = fd >= 0;
        if (fd >= 0)
            ::close(fd);
        // Hashed on its way to the disk: a large file is never held whole.
        Sha256 streamed;
        DownloadOptions options;
        options.received = [&streamed](const char *data, std::size_t size) { streamed.add(data, size); };
        ok = ok && download(url, temp, options);
        // Calling hex ends the hash, so it is called once, only after a completed download; a
        // wrong hash removes the temporary file and leaves the target untouched.
        if (ok && streamed.hex() != hash) {
            std::remove(temp.c_str());
            failWith(UpdaterText("DownloadHashError"));
            return false;
        }
        // The temporary file takes the mode newFileMode gives for the target before it is renamed
        // over it.
        ok = ok && ::chmod(temp.c_str(), newFileMode(target)) == 0 &&
             std::rename(temp.c_str(), target.c_str()) == 0;
        if (!ok && fd >= 0)
            std::remove(temp.c_str());
    }
    if (!ok) {
        failWith(UpdaterText("DownloadError"));
        return false;
    }
    AppendLog(UpdaterText("EndDownloadMessage"));
    return true;
}

std::string Updater::signatureReason(SignatureCheck check) const
{
    switch (check) {
    case SignatureCheck::Valid:
        return {};
    case SignatureCheck::Missing:
        return UpdaterText("SignatureMissing");
    case SignatureCheck::Malformed:
        return UpdaterText("SignatureMalformed");
    case SignatureCheck::OtherKey:
        return UpdaterText("SignatureOtherKey");
    case SignatureCheck::Invalid:
        return UpdaterText("SignatureInvalid");
    case SignatureCheck::OtherFile:
        return UpdaterText("SignatureOtherFile");
    case SignatureCheck::NoFile:
        return UpdaterText("SignatureNoFile");
    }
    return {};
}

SignatureCheck Updater::checkSignature(const std::string &url, const std::string &data,
                                       const std::string &sigPath, std::optional<std::uint64_t> *timestamp)
{
    std::string sigText;
    // The signature is fetched into sigPath and read into memory; the file is removed at once,
    // whether or not the fetch worked.
    const bool fetched =
        download(url + ".minisig", sigPath, bounded(kSignatureLimit)) && readFileBytes(sigPath, sigText);
    std::remove(sigPath.c_str());
    if (!fetched)
        return SignatureCheck::Missing;
    const std::string name = QUrl(QString::fromStdString(url)).fileName().toStdString();
    const SignatureCheck check = verifyMinisign(*m_key, sigText, data, name);
    if (check == SignatureCheck::Valid && timestamp)
        *timestamp = trustedTimestamp(parseMinisignSignature(sigText)->trustedComment);
    return check;
}

std::string Updater::checkInformationSignature(const std::string &data, const std::string &sigPath)
{
    std::optional<std::uint64_t> signedAt;
    const SignatureCheck check = checkSignature(m_state.ServerInfoUrl, data, sigPath, &signedAt);
    if (check != SignatureCheck::Valid)
        return signatureReason(check);
    if (!signedAt)
        return UpdaterText("SignatureNoTime");
    // An information file signed before the one accepted last is an old one served again.
    std::string stored;
    std::uint64_t last = 0;
    // A missing or unreadable timestamp file leaves last at 0, so the first signed file is always
    // accepted; trailing blanks and the newline written by replaceFile are trimmed first.
    if (readFileBytes(timestampFile(), stored)) {
        while (!stored.empty() && std::isspace(static_cast<unsigned char>(stored.back())))
            stored.pop_back();
        if (const auto value = trustedTimestamp("timestamp:" + stored))
            last = *value;
    }
    // With a saved time of 500, a file signed at 400 is refused, one signed at 500 is accepted
    // without rewriting the file, and one signed at 600 is accepted and 600 is saved.
    if (*signedAt < last)
        return UpdaterText("SignatureOlder");
    if (*signedAt > last && !replaceFile(timestampFile(), std::to_string(*signedAt) + "\n"))
        return UpdaterText("SignatureTimeNotSaved");
    return {};
}

bool Updater::cmv(const std::string &argument)
{
    auto &s = m_state;
    const auto semi1 = argument.find(';');
    if (semi1 == std::string::npos)
        throw RuntimeError(5);
    const auto semi2 = argument.find(';', semi1 + 1);
    if (semi2 == std::string::npos)
        throw RuntimeError(5);
    const auto semi3 = argument.find(';', semi2 + 1);
    // The fields are "version;description;scriptUrl[;sha256]"; the first two ";" are required.
    const std::string field1 = argument.substr(0, semi1);
    const std::string field2 = argument.substr(semi1 + 1, semi2 - semi1 - 1);
    const std::string scriptUrl =
        argument.substr(semi2 + 1, semi3 == std::string::npos ? std::string::npos : semi3 - semi2 - 1);
    // The SHA-256 of the update script binds the signed line to one script: an older script,
    // validly signed too, served again at the same address is refused.
    std::string scriptHash;
    if (semi3 != std::string::npos) {
        const auto semi4 = argument.find(';', semi3 + 1);
        scriptHash = lowerAscii(trimBlanks(
            argument.substr(semi3 + 1, semi4 == std::string::npos ? std::string::npos : semi4 - semi3 - 1)));
    }
    // The description cannot contain ";" since ";" splits the fields, so %PTV% stands for it.
    const std::string description = replaceAll(replaceAll(field2, "%CRLF%", "\r\n"), "%PTV%", ";");

    // The local version is compared in its dotless form and is stored back that way, so a later
    // CMV in the same run finds it already without dots.
    s.LocalVersion = withoutDots(s.LocalVersion);
    if (!isNumeric(s.LocalVersion)) {
        s.UpdateAttempted = true;
        s.UpdateFailed = true;
        showBox(textWith("InvalidVersionNumberInVersionFileError", {{"%CRLF%", "\r\n"}}),
                Dialogs::Icon::Error);
        return false;
    }
    const std::string offered = withoutDots(field1);
    if (!isNumeric(offered)) {
        failWith(UpdaterText("InvalidVersionNumberError"));
        return false;
    }
    // Versions compare as texts, character by character.
    if (!(offered > s.LocalVersion))
        return true;

    s.UpdateAttempted = true;
    AppendLog(textWith("UpdateFound", {{"%TITLE%", s.UpdateTitle}}));
    showBox(textWith("UpdateFoundDescriptionDialog",
                     {{"%CRLF%", "\r\n"}, {"%TITLE%", s.UpdateTitle}, {"%DESCRIPTION%", description}}),
            Dialogs::Icon::Information);
    if (!m_key) {
        // Nothing unsigned is installed: without the maker's key no update can be verified.
        s.UpdateFailed = true;
        const std::string refusal =
            textWith("NoKeyInstallRefused", {{"%CRLF%", "\r\n"}, {"%TITLE%", s.UpdateTitle}});
        AppendLog(refusal);
        showBox(refusal, Dialogs::Icon::Error);
        return false;
    }
    // The user is asked before the script hash is checked, so a missing hash is reported only
    // after a yes.
    const auto answer =
        Dialogs::current().messageBox(UpdaterText("InstallUpdate"), m_programName, Dialogs::Icon::Question,
                                      Dialogs::Buttons::YesNo, Dialogs::Answer::Yes);
    if (answer != Dialogs::Answer::Yes) {
        AppendLog(UpdaterText("UpdateCanceledByUser"));
        return false;
    }
    if (!isSha256(scriptHash)) {
        failWith(UpdaterText("ScriptHashMissingError"));
        return false;
    }
    AppendLog(textWith("Updating", {{"%CRLF%", "\r\n"}}));
    yield();

    // The script goes to a fixed name in the program folder and is removed on every path out of
    // this method.
    const std::string script = m_programFolder + "Script.ups";
    std::string bytes;
    if (!download(scriptUrl, script, bounded(kScriptLimit)) || !readFileBytes(script, bytes)) {
        std::remove(script.c_str());
        s.UpdateFailed = true;
        ShowCommandError(UpdaterText("DownloadUpdateScriptError"));
        return false;
    }
    if (const auto check = checkSignature(scriptUrl, bytes, script + ".minisig");
        check != SignatureCheck::Valid) {
        std::remove(script.c_str());
        s.UpdateFailed = true;
        ShowCommandError(textWith("ScriptSignatureError", {{"%REASON%", signatureReason(check)}}));
        return false;
    }
    // Signed by the maker, but perhaps an older script of theirs served again.
    if (sha256Hex(bytes) != scriptHash) {
        std::remove(script.c_str());
        failWith(UpdaterText("ScriptHashError"));
        return false;
    }

    // The update script runs in a run of its own; the rest of this file waits in Text3 (and here,
    // should the update script hold a CMV of its own).
    s.Text3 = s.Text1;
    // The rest of the information file is kept in a local as well as in Text3, so a CMV inside the
    // update script, which overwrites Text3, cannot lose it.
    const std::string rest = s.Text1;
    s.Text1.clear();
    s.Text1 += decodeText(bytes);
    const std::string cmvLine = m_currentLine;
    // The update script runs with Trust::Signed whatever the trust of the line that started it,
    // since it has just passed its signature and hash checks.
    runScript(Trust::Signed);
    // Restored so that later error boxes name this CMV line instead of the update script's last
    // line.
    m_currentLine = cmvLine;
    std::remove(script.c_str());
    // A stop or failure inside the update script also ends the information file; its rest is not
    // run.
    if (s.StopRequested || s.UpdateFailed)
        return false;
    s.Text3 = rest;
    s.Text1 = s.Text3;
    AppendLog(UpdaterText("UpdateFinished"));
    return true;
}

bool Updater::requestCancel()
{
    // The flag is only set here; updateCheck notices it at its next checkpoint and closes the
    // window itself.
    if (!m_state.CancelAllowed)
        return false;
    m_state.CancelRequested = true;
    return true;
}

void Updater::updateCheck()
{
    auto &s = m_state;
    auto buttons = [this](bool enabled) {
        if (m_hooks.setButtonsEnabled)
            m_hooks.setButtonsEnabled(enabled);
    };
    auto closeWindow = [this] {
        m_state.CloseAllowed = true;
        if (m_hooks.closeWindow)
            m_hooks.closeWindow();
    };

    // Text1 is emptied first because the local version file and the information file are both
    // appended to the shared buffer.
    s.Text1.clear();
    s.UpdateFailed = false;
    s.UpdateAttempted = false;
    s.CloseAllowed = false;
    s.CancelRequested = false;
    buttons(false);

    if (!isPlainFile(s.LocalVersionFile)) {
        s.CloseAllowed = true;
        showBox(textWith("VersionFileError", {{"%CRLF%", "\r\n"}}), Dialogs::Icon::Error);
        closeWindow();
        return;
    }
    try {
        LoadScriptFile(s.LocalVersionFile, s.Text1);
        // The local version file runs with Trust::Local and usually sets the version (VER) and the
        // information URL (ADR) used below.
        runScript(Trust::Local);
    } catch (const RuntimeError &) {
        s.CloseAllowed = true;
        showBox(textWith("VersionFileError", {{"%CRLF%", "\r\n"}}), Dialogs::Icon::Error);
        closeWindow();
        return;
    }

    // Until the update information runs, nothing has been changed: a close cancels the check.
    const std::string tmp = s.LocalVersionFile + ".tmp";
    s.CancelAllowed = true;
    auto cancelled = [this, &tmp, &closeWindow] {
        if (!m_state.CancelRequested)
            return false;
        std::remove(tmp.c_str());
        std::remove((tmp + ".minisig").c_str());
        m_state.CancelAllowed = false;
        m_state.CancelRequested = false;
        closeWindow();
        return true;
    };
    setLog(UpdaterText("UpdateInformationsFileResearchMessage"));
    yield();
    // Cancel checkpoints come after the yield, after the fetch and after the signature check,
    // because those are the moments when a close of the window can have been handled.
    if (cancelled())
        return;

    const bool fetched = download(s.ServerInfoUrl, tmp, bounded(kScriptLimit));
    if (cancelled())
        return;
    if (!fetched) {
        s.CancelAllowed = false;
        AppendLog(textWith("UdpateInformationsFileErrorMessage", {{"%CRLF%", "\r\n"}}));
        s.CloseAllowed = true;
        buttons(true);
        return;
    }
    AppendLog(UpdaterText("UpdateInformationsFileFoundAndDownloadedMessage"));
    yield();

    std::string bytes;
    std::string refusal;
    if (!readFileBytes(tmp, bytes))
        refusal = signatureReason(SignatureCheck::Missing);
    else if (m_key)
        refusal = checkInformationSignature(bytes, tmp + ".minisig");
    if (cancelled())
        return;
    // From here the information file may run and change files, so a close can no longer cancel the
    // check.
    s.CancelAllowed = false;
    if (!refusal.empty()) {
        // Not one line of an update information file that fails its signature runs.
        s.UpdateAttempted = true;
        s.UpdateFailed = true;
        const std::string text =
            textWith("InformationsFileSignatureError", {{"%CRLF%", "\r\n"}, {"%REASON%", refusal}});
        AppendLog(text);
        showBox(text, Dialogs::Icon::Error);
    } else {
        s.Text1 += decodeText(bytes);
        AppendLog(UpdaterText("UpdateInformationsFileScanMessage"));
        yield();
        // Without a key the file runs as Unsigned, which lets it only show things; with a key it
        // has already passed checkInformationSignature.
        runScript(m_key ? Trust::Signed : Trust::Unsigned);
    }

    if (s.StopRequested) {
        // tmp is removed on both paths; after OFF the window is closed without the closing log
        // lines.
        std::remove(tmp.c_str());
        closeWindow();
        return;
    }
    std::remove(tmp.c_str());
    if (!s.UpdateAttempted)
        AppendLog(UpdaterText("NoUpdateAvailableMessage"));
    AppendLog(
        UpdaterText(s.UpdateFailed ? "UpdateFailedErrorMessage" : "UpdateInformationsFileEndScanMessage"));
    s.CloseAllowed = true;
    buttons(true);
}

} // namespace torv::updater
