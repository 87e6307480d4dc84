#pragma once
// One job changes an instance's files at a time: a restore and the start's completion of one that
// an earlier run left, the compatibility fixer and crash repair, repair apply and undo, the
// optimizer, the launch's first look. The lock is this process's own, kept in memory, so nothing
// from outside can take or fake it; a restore's folders are locked on the file system besides,
// where another launcher process sees them (backups/restore.hpp).
#include <mutex>
#include <string>
#include <string_view>

namespace cv::instances {

using FilesLock = std::unique_lock<std::mutex>;

// Waits until no other job of this process holds the instance's files, and holds them for the
// whole of one job; never taken twice by one thread.
FilesLock lock_instance_files(std::string_view id);

// The lock above, once what an earlier restore of the instance left unfinished is finished
// (services().backups.finish_restores), so the job sees the instance whole, never half swapped.
// Throws when it cannot be finished now; nothing is then held.
FilesLock begin_files_change(const std::string& id);

// The same for a job that does not hold the lock for its whole run: it waits for a job in
// progress, finishes an unfinished restore, and lets go.
void finish_restores_first(const std::string& id);

}  // namespace cv::instances
