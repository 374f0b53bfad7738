#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace torv {

// The detector's seven user choices, alive for the whole run, written to disk once at shutdown.
struct DetectorSettings {
    std::string Langue;
    bool UpdateAtStart = false;
    bool Alarme = false;
    std::int16_t CAR = 0;        // start delay, seconds
    std::int16_t Seuil = 0;      // trigger threshold
    std::int16_t Resolution = 0; // zones per side
    std::int16_t FrameRate = 0;  // preview period, milliseconds

    // The values taken when no settings file is read: Francais, false, false, 10, 30, 20, 30.
    static DetectorSettings defaults();
    bool operator==(const DetectorSettings &) const = default;
};

inline constexpr const char *kSettingsSection = "Torv - TorvDetect v2.0 - Config";
inline constexpr const char *kSettingsFolderName = "Torv Duruvoziruda";
inline constexpr const char *kSettingsFileName = "TorvDetect v2.ini";

// The settings file: the user's configuration folder, "Torv Duruvoziruda/TorvDetect v2.ini".
std::string settingsFilePath();

// Reads and writes the settings file, and remembers what a failed read left unread so that the
// next write keeps the user's stored values of those keys.
class SettingsFile {
  public:
    explicit SettingsFile(std::string path) : m_path(std::move(path)) {}

    const std::string &path() const { return m_path; }

    // True when the file exists, is not a folder and is not held by another program: then load()
    // reads it; otherwise the defaults apply.
    bool readable() const;

    // Reads the seven keys in the start-up order (Langue, UpdateAtStart, Alarme, Resolution,
    // Seuil, CAR, FrameRate) into settings, applying the "%CRLF%" rule to each value. Throws the
    // conversion's RuntimeError at the first value that does not convert; the keys read before
    // it keep what was read, the rest are left as they were.
    void load(DetectorSettings &settings);

    // The 15 lines of the file for these settings, each ending with CR LF. After a failed
    // load(), a key that was not read and still holds its value from before the load is written
    // with the value stored in the file (or the default where the stored value cannot be read).
    std::string text(const DetectorSettings &settings) const;

    // Writes text(settings) as a whole: the folder is created when missing, the text goes to a
    // temporary file that replaces the settings file. Throws RuntimeError (75 or 76) on failure;
    // the earlier file is then left as it was.
    void write(const DetectorSettings &settings) const;

  private:
    std::string m_path;
    // After a failed load: for each key in file order (Langue .. Resolution), the value to keep
    // when the record still holds its start value.
    std::array<std::optional<std::string>, 7> m_kept;
    DetectorSettings m_startValues;
};

} // namespace torv
