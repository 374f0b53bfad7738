#pragma once

// The disk's syncs, watched and held by the tests and benchmarks built with disk_calls.cpp: that
// file defines fsync() itself, so every fsync of the program (its static libraries' included)
// comes there first, then goes to the system's. Nothing changes until a test asks.

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace torv::test::disk {

// Every fsync waits this long before it syncs (0: not at all): a disk that is slow to sync.
void setFsyncDelay(std::chrono::milliseconds delay);

// While held, every fsync waits until release(): a disk that does not answer.
void hold();
void release();
// Waits until `count` fsyncs wait in hold(); false after `limit`.
bool waitUntilHeld(int count, std::chrono::seconds limit = std::chrono::seconds(60));

// A folder synced: its path, and the names it held at that moment.
struct FolderSync {
    std::string folder;
    std::set<std::string> names;
};
// Every folder synced since the last clearFolderSyncs(), in order.
std::vector<FolderSync> folderSyncs();
void clearFolderSyncs();
// Whether a sync of this folder saw this name in it (so came after the name was made).
bool folderSyncedWith(const std::string &folder, const std::string &name);

} // namespace torv::test::disk
