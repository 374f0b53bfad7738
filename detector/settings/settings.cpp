#include "settings.h"

#include "common/ini.h"
#include "common/numbers.h"
#include "common/runtime_error.h"
#include "common/text_encoding.h"
#include "common/whole_file.h"
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace torv {

namespace {

// The keys in the order of the file's lines 9 to 15.
enum Key { kLangue, kUpdateAtStart, kAlarme, kCAR, kSeuil, kFrameRate, kResolution, kKeyCount };
constexpr const char *kKeyNames[kKeyCount] = {"Langue", "UpdateAtStart", "Alarme",    "CAR",
                                              "Seuil",  "FrameRate",     "Resolution"};
// The order in which start-up reads them.
constexpr Key kReadOrder[kKeyCount] = {kLangue, kUpdateAtStart, kAlarme,   kResolution,
                                       kSeuil,  kCAR,           kFrameRate};

// Calls f with the field of the key in the record.
template <typename Record, typename F> decltype(auto) withField(Record &s, Key k, F &&f)
{
    switch (k) {
    case kLangue:
        return f(s.Langue);
    case kUpdateAtStart:
        return f(s.UpdateAtStart);
    case kAlarme:
        return f(s.Alarme);
    case kCAR:
        return f(s.CAR);
    case kSeuil:
        return f(s.Seuil);
    case kFrameRate:
        return f(s.FrameRate);
    default:
        return f(s.Resolution);
    }
}

// A value as the file holds it.
std::string valueText(const std::string &text)
{
    return text;
}
std::string valueText(bool b)
{
    return b ? "True" : "False";
}
std::string valueText(std::int16_t n)
{
    return std::to_string(n);
}

// A text of the file as a value; throws the conversion's RuntimeError.
void convert(const std::string &text, std::string &out)
{
    out = text;
}
void convert(const std::string &text, bool &out)
{
    out = toBoolean(text);
}
void convert(const std::string &text, std::int16_t &out)
{
    out = toInt16(text);
}

// The value of a key as the file holds it, for one record.
std::string fieldText(const DetectorSettings &s, Key k)
{
    return withField(s, k, [](const auto &field) { return valueText(field.value()); });
}

// Converts a read value into its field; throws the conversion's RuntimeError.
void setField(DetectorSettings &s, Key k, const std::string &v)
{
    withField(s, k, [&v](auto &field) {
        std::remove_cvref_t<decltype(field.value())> value{};
        convert(v, value);
        field.setRead(std::move(value));
    });
}

// True when the run has set the field of the key.
bool changedByTheRun(const DetectorSettings &s, Key k)
{
    return withField(s, k, [](const auto &field) { return field.changed(); });
}

} // namespace

DetectorSettings DetectorSettings::defaults()
{
    return DetectorSettings{"Francais", false, false, 10, 30, 20, 30};
}

std::string settingsFilePath()
{
    return GetSpecialFolderPath(kAppDataFolder) + kSettingsFolderName + "/" + kSettingsFileName;
}

bool SettingsFile::readable() const
{
    // Only a plain file is read: a folder, a named pipe or a device never is (and never blocks).
    struct stat st {};
    if (::stat(m_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return !FileInUse(m_path);
}

void SettingsFile::load(DetectorSettings &settings)
{
    m_kept = {};
    for (int i = 0; i < kKeyCount; ++i) {
        const Key k = kReadOrder[i];
        const std::string value = expandCrlf(ReadIniValue(m_path, kSettingsSection, kKeyNames[k]));
        try {
            setField(settings, k, value);
        } catch (const RuntimeError &) {
            // Keep, for this key and the ones not read yet, what the file holds where it can be
            // read, and the default where it cannot, so that the next write does not replace the
            // user's values with start values.
            const DetectorSettings defaults = DetectorSettings::defaults();
            for (int j = i; j < kKeyCount; ++j) {
                const Key u = kReadOrder[j];
                const std::string stored = expandCrlf(ReadIniValue(m_path, kSettingsSection, kKeyNames[u]));
                DetectorSettings probe;
                try {
                    setField(probe, u, stored);
                    m_kept[u] = fieldText(probe, u);
                } catch (const RuntimeError &) {
                    m_kept[u] = fieldText(defaults, u);
                }
            }
            throw;
        }
    }
}

std::string SettingsFile::text(const DetectorSettings &settings) const
{
    static const char *kCrLf = "\r\n";
    std::string t;
    t += "# TorvDetect v2. Configuration";
    t += kCrLf;
    t += "# (c) Torv Duruvoziruda";
    t += kCrLf;
    t += "# https://www.torv-duruvoziruda.example";
    t += kCrLf;
    t += "#";
    t += kCrLf;
    t += "# please do not edit.";
    t += kCrLf;
    t += kCrLf;
    t += std::string("[") + kSettingsSection + "]";
    t += kCrLf;
    t += kCrLf;
    for (int k = 0; k < kKeyCount; ++k) {
        // A key left unread keeps its stored value unless the run has set its field since.
        const Key key = static_cast<Key>(k);
        const std::string value =
            m_kept[k] && !changedByTheRun(settings, key) ? *m_kept[k] : fieldText(settings, key);
        t += kKeyNames[k];
        t += '=';
        t += value;
        t += kCrLf;
    }
    return t;
}

namespace {

// The file a path leads to through its symbolic links (the path itself when it is none); the file
// may not exist yet. Throws RuntimeError 75 for a loop of links.
std::filesystem::path linkTarget(const std::filesystem::path &path)
{
    std::filesystem::path p = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec)) || ec)
            return p;
        const std::filesystem::path to = std::filesystem::read_symlink(p, ec);
        if (ec)
            break;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    throw RuntimeError(75, "Cannot write the settings file " + path.string() + ": too many symbolic links");
}

} // namespace

void SettingsFile::write(const DetectorSettings &settings) const
{
    // A link is written through: the file it leads to is replaced, the link stays.
    const std::filesystem::path target = linkTarget(m_path);
    const std::string targetPath = target.string();
    const std::string folder = target.parent_path().string();
    const auto cannotWrite = [&](const std::string &why) {
        return RuntimeError(75, "Cannot write the settings file " + m_path + ": " + why);
    };
    struct stat st {};
    if (::stat(targetPath.c_str(), &st) != 0) {
        MakeSureDirectoryPathExists(folder);
    } else {
        // Only a plain file is replaced, and only one the user may write: a file without write
        // permission is the user's choice to keep it as it is.
        if (!S_ISREG(st.st_mode))
            throw cannotWrite("it is not a plain file");
        if (::faccessat(AT_FDCWD, targetPath.c_str(), W_OK, AT_EACCESS) != 0)
            throw cannotWrite(std::strerror(errno));
    }
    // Another program holding the file keeps it from being written.
    if (FileInUse(targetPath))
        throw cannotWrite("another program holds it");

    const std::string content = text(settings);
    std::string tmp = folder + "/.settings-XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        throw cannotWrite(std::strerror(errno));
    int error = 0; // the first failure's errno
    const auto check = [&error](bool succeeded) {
        if (!succeeded && error == 0)
            error = errno ? errno : EIO;
    };
    std::size_t done = 0;
    while (error == 0 && done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        check(n > 0);
        if (n > 0)
            done += static_cast<std::size_t>(n);
    }
    if (error == 0)
        check(::fsync(fd) == 0);
    const mode_t mode = ::stat(targetPath.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    check(::fchmod(fd, mode) == 0);
    check(::close(fd) == 0);
    if (error == 0)
        check(std::rename(tmp.c_str(), targetPath.c_str()) == 0);
    if (error != 0) {
        std::remove(tmp.c_str());
        throw cannotWrite(std::strerror(error));
    }
    // The rename is on the disk only once the folder is.
    if (!syncFolderOf(targetPath))
        throw cannotWrite(std::strerror(errno));
}

} // namespace torv
