#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

namespace torv {

// A field of the settings record that remembers whether the run has set it, so that shutdown
// can tell a value the user chose (even 0, false or empty) from a start value left unread.
template <typename T> class SettingField {
  public:
    SettingField() = default;
    template <typename U>
    requires(!std::same_as<std::remove_cvref_t<U>, SettingField> && std::convertible_to<U, T>)
        SettingField(U &&value)
        : m_value(std::forward<U>(value))
    {
    }
    // Assigning a value is a change of the run.
    template <typename U>
    requires(!std::same_as<std::remove_cvref_t<U>, SettingField> && std::convertible_to<U, T>) SettingField &
    operator=(U &&value)
    {
        m_value = std::forward<U>(value);
        m_changed = true;
        return *this;
    }
    operator const T &() const { return m_value; }
    const T &value() const { return m_value; }
    bool changed() const { return m_changed; }
    // Takes a value read from the settings file: not a change of the run.
    void setRead(T value)
    {
        m_value = std::move(value);
        m_changed = false;
    }

    // Records compare by value. (Numbers and Booleans compare through the conversion.)
    template <typename U>
    requires std::same_as<U, SettingField>
    friend bool operator==(const U &a, const U &b) { return a.m_value == b.m_value; }
    friend bool operator==(const SettingField &a, const T &b) requires(!std::is_arithmetic_v<T>)
    {
        return a.m_value == b;
    }
    friend std::ostream &operator<<(std::ostream &out, const SettingField &f) { return out << f.m_value; }

  private:
    T m_value{};
    bool m_changed = false;
};

// The detector's seven user choices, alive for the whole run, written to disk once at shutdown.
struct DetectorSettings {
    SettingField<std::string> Langue;
    SettingField<bool> UpdateAtStart = false;
    SettingField<bool> Alarme = false;
    SettingField<std::int16_t> CAR = 0;        // start delay, seconds
    SettingField<std::int16_t> Seuil = 0;      // trigger threshold
    SettingField<std::int16_t> Resolution = 0; // zones per side
    SettingField<std::int16_t> FrameRate = 0;  // preview period, milliseconds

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
    // load(), a key that was not read and whose field the run has not set since is written with
    // the value stored in the file (or the default where the stored value cannot be read); a
    // field the run has set is written with its value, whatever it is.
    std::string text(const DetectorSettings &settings) const;

    // Writes text(settings) as a whole: the folder is created when missing, the text goes to a
    // temporary file beside the file that replaces it. A symbolic link is written through: the
    // file it leads to is replaced and the link stays. Throws RuntimeError 75 (naming the
    // settings file and why) for a file without write permission, one that is not a plain file
    // or is held by another program, and any failed step; 76 when the folder cannot be made. The
    // earlier file is then left as it was.
    void write(const DetectorSettings &settings) const;

  private:
    std::string m_path;
    // After a failed load: for each key in file order (Langue .. Resolution) that was not read,
    // the value to keep unless the run sets the field.
    std::array<std::optional<std::string>, 7> m_kept;
};

} // namespace torv
