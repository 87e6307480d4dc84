#pragma once
// Whole folder trees: copying one (an instance's duplicate) and removing one.
#include <filesystem>
#include <functional>

namespace cv::fs {

struct CopyTreeOptions {
  // Entries to leave out, by their path relative to the source folder.
  std::function<bool(const std::filesystem::path& relative)> skip;
};

// Creates `dst` with its missing parents (mode 0777 before the umask), then copies every entry of
// `src` into it: folders by recursion, everything else as a file copy (links followed, file
// modes kept; copy-on-write file systems share the blocks). The first failure ends the copy and
// throws "copy {path}: {os error}" (or "list {path}: …", "create {path}: …"), leaving what was
// copied. A folder link that leads back into a folder being copied fails with the link-loop error
// instead of copying forever.
void copy_dir_recursive(const std::filesystem::path& src, const std::filesystem::path& dst,
                        const CopyTreeOptions& options = {});

// Makes everything written below `root` (a file or a folder) durable at once, before the tree is
// published: one sync of the file system that holds it, rather than one per file on the way.
// Throws "sync {root}: {os error}".
void sync_tree(const std::filesystem::path& root);

// Removes `path` and everything below it; links are removed, never followed. Works relative to
// each folder's parent, so a tree deeper than the system's path limit goes too. A missing path is
// no error. Never crosses into another mount (another file system, or a folder bound in): a folder
// mounted in the tree, or a `path` that is a mount itself, is left whole and fails with EXDEV.
// Throws "remove {path}: {os error}" for the first entry that cannot be removed.
void remove_tree(const std::filesystem::path& path);

}  // namespace cv::fs
