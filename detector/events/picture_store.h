#pragma once

// Where intrusion pictures go and how they are written: never over an earlier picture, never a
// cut file, never below a free-space reserve, and a folder that cannot take them said once per
// change of its condition.

#include <QByteArray>
#include <QDate>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace torv {

// The folder name of a day's intrusion pictures: "MM-DD-YYYY".
std::string datedFolderName(int year, int month, int day);

// The file name of intrusion picture n: "Intrus<n>.bmp".
std::string intruderFileName(std::int64_t n);

// Why pictures cannot be saved, or Ok.
enum class FolderState { Ok, CannotCreate, NoPermission, ReadOnly, DiskFull, BelowReserve, Failed };

struct FolderCondition {
    FolderState state = FolderState::Ok;
    std::string folder; // with a trailing separator
    std::string cause;  // the plain words of the cause ("permission denied", "the disk is full" ...)
    std::string detail; // CannotCreate: the words of why; Failed: the system's words
    std::uint64_t freeMiB = 0, reserveMiB = 0; // BelowReserve: what is free, and the reserve

    // One line naming the folder and the cause, or saying that pictures are saved again.
    std::string text() const;
    bool operator==(const FolderCondition &) const = default;
};

// The folder under which the dated picture folders are made: the program folder when it can be
// written, else the user's pictures folder ($XDG_PICTURES_DIR, else ~/Pictures) + "Torv Detect/".
// fellBack is set when the program folder could not be used.
std::string defaultPicturesRoot(bool *fellBack = nullptr);

class PictureStore {
  public:
    static constexpr std::uint64_t DefaultReserve = 1024ull * 1024 * 1024;

    // Free bytes for an unprivileged user on the disk of a path; nullopt when unknown.
    using FreeSpace = std::function<std::optional<std::uint64_t>(const std::string &path)>;

    PictureStore();

    void setReserve(std::uint64_t bytes) { m_reserve = bytes; }
    std::uint64_t reserve() const { return m_reserve; }
    void setFreeSpace(FreeSpace f) { m_freeSpace = std::move(f); }

    // The folder of the next pictures (ending with a separator). Creating it is tried at once;
    // the numbering starts above every Intrus<n>.bmp already in it.
    void setFolder(const std::string &folder);
    const std::string &folder() const { return m_folder; }

    // Writes a whole picture file (its bytes) under the next free name Intrus<n>.bmp: a temporary
    // file, then renamed to a name no other file has (a name taken meanwhile, by another
    // instance, moves on to the next number). Answers the path, or nullopt when the folder cannot
    // take it (condition() says why; nothing is left behind).
    std::optional<std::string> save(const QByteArray &bytes);
    // Writes the full-size copy of the picture saved as `bitmap` (Intrus<n>.bmp) beside it as
    // Intrus<n>.jpg, whole, never over another file, above the reserve. The path, or nullopt.
    std::optional<std::string> saveBeside(const std::string &bitmap, const QByteArray &bytes);

    const FolderCondition &condition() const { return m_condition; }
    // Called when condition() changes (the first failure, a different cause, saving again).
    std::function<void(const FolderCondition &)> onConditionChanged;

  private:
    void setCondition(FolderCondition next);
    // The condition of a failed file-system call on the folder.
    FolderCondition conditionOf(int error) const;
    bool makeFolder();
    std::optional<std::string> writeWhole(const QByteArray &bytes);
    std::optional<std::string> writeTemporary(const QByteArray &bytes); // its path
    static bool renameNoReplace(const std::string &from, const std::string &to);
    bool aboveReserve(const QByteArray &bytes);

    std::string m_folder;
    std::int64_t m_next = 0;
    bool m_scanned = false;
    std::uint64_t m_reserve = DefaultReserve;
    FreeSpace m_freeSpace;
    FolderCondition m_condition;
};

// The highest n of the Intrus<n>.bmp files (their Intrus<n>.jpg copies, their clips) in a folder,
// or -1.
std::int64_t highestPictureNumber(const std::string &folder);

// The date of a dated folder's name "MM-DD-YYYY", or an invalid date.
QDate datedFolderDate(const std::string &name);

// True for a folder this program made: a "MM-DD-YYYY" name of a real date, holding nothing but
// Intrus<n>.bmp files, their Intrus<n>.jpg copies, the clips Intrus<n>.mp4 and Intrus<n>-<k>.mp4
// (and the temporary files of pictures being written), no sub-folder.
bool isPictureDayFolder(const std::string &path);

// Keeps the last keepDays days of dated picture folders under root (today included) and removes
// the older ones that this program made, oldest day first. keepDays 0 keeps everything. Answers
// the folders removed.
std::vector<std::string> removeOldDayFolders(const std::string &root, const QDate &today, int keepDays);

// Removes the oldest dated folders this program made under root, days before today only, until
// the files of every dated folder (pictures and clips) take at most capBytes. 0: no cap. Answers
// the folders removed.
std::vector<std::string> removeDaysOverCap(const std::string &root, const QDate &today, std::uint64_t capBytes);

} // namespace torv
