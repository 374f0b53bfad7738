#include "settings.h"

#include "common/ini.h"
#include "common/numbers.h"
#include "common/runtime_error.h"
#include "common/text_encoding.h"
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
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

std::string boolText(bool b)
{
    return b ? "True" : "False";
}

// The value of a key as the file holds it, for one record.
std::string fieldText(const DetectorSettings &s, Key k)
{
    switch (k) {
    case kLangue:
        return s.Langue;
    case kUpdateAtStart:
        return boolText(s.UpdateAtStart);
    case kAlarme:
        return boolText(s.Alarme);
    case kCAR:
        return std::to_string(s.CAR);
    case kSeuil:
        return std::to_string(s.Seuil);
    case kFrameRate:
        return std::to_string(s.FrameRate);
    case kResolution:
        return std::to_string(s.Resolution);
    default:
        return {};
    }
}

// Converts a read value into its field; throws the conversion's RuntimeError.
void setField(DetectorSettings &s, Key k, const std::string &v)
{
    switch (k) {
    case kLangue:
        s.Langue = v;
        break;
    case kUpdateAtStart:
        s.UpdateAtStart = toBoolean(v);
        break;
    case kAlarme:
        s.Alarme = toBoolean(v);
        break;
    case kCAR:
        s.CAR = toInt16(v);
        break;
    case kSeuil:
        s.Seuil = toInt16(v);
        break;
    case kFrameRate:
        s.FrameRate = toInt16(v);
        break;
    case kResolution:
        s.Resolution = toInt16(v);
        break;
    default:
        break;
    }
}

} // namespace

DetectorSettings DetectorSettings::defaults()
{
    DetectorSettings s;
    s.Langue = "Francais";
    s.UpdateAtStart = false;
    s.Alarme = false;
    s.CAR = 10;
    s.Seuil = 30;
    s.Resolution = 20;
    s.FrameRate = 30;
    return s;
}

std::string settingsFilePath()
{
    return GetSpecialFolderPath(kAppDataFolder) + kSettingsFolderName + "/" + kSettingsFileName;
}

bool SettingsFile::readable() const
{
    struct stat st {};
    if (::stat(m_path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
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
            m_startValues = settings;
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
        std::string value = fieldText(settings, static_cast<Key>(k));
        if (m_kept[k] && value == fieldText(m_startValues, static_cast<Key>(k)))
            value = *m_kept[k];
        t += kKeyNames[k];
        t += '=';
        t += value;
        t += kCrLf;
    }
    return t;
}

void SettingsFile::write(const DetectorSettings &settings) const
{
    const std::filesystem::path target(m_path);
    const std::string folder = target.parent_path().string();
    if (!FileExists(m_path))
        MakeSureDirectoryPathExists(folder);
    // Another program holding the file keeps it from being written.
    if (FileInUse(m_path))
        throw RuntimeError(75);

    const std::string content = text(settings);
    std::string tmp = folder + "/.settings-XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        throw RuntimeError(errno == EACCES ? 70 : 75);
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    struct stat st {};
    const mode_t mode = ::stat(m_path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    ok = ::fchmod(fd, mode) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && std::rename(tmp.c_str(), m_path.c_str()) != 0)
        ok = false;
    if (!ok) {
        std::remove(tmp.c_str());
        throw RuntimeError(75);
    }
}

} // namespace torv
