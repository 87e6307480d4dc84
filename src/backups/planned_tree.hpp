#pragma once
// The tree an archive leaves behind, planned before anything is written, so that its links are
// judged against the whole of it.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backups/zip.hpp"

namespace cv::backups::detail {

enum class EntryKind { File, Folder, Link };

// Throws the refusal of an archive entry, naming it by its start when it is huge.
[[noreturn]] void refuse(std::string_view name, std::string_view why);

// A link judged alone may stay inside while a chain of links (one pointing at "..", the next
// passing through it) leads out, so every link is resolved against the whole tree, through the
// links it meets, those of the archive and those already standing in the target folder.
// Each place is a node found by its parent and its own name, so a name costs its own bytes once,
// however deep it lies.
class PlannedTree {
 public:
  explicit PlannedTree(const ExtractLimits& limits);

  // Records an entry in archive order (`comps` not empty); refuses one the extraction could not
  // place (a folder through a link or a file, a file or link where a folder stands).
  void add(const std::string& name, const std::vector<std::string_view>& comps, EntryKind kind,
           const std::string& link);

  // Entries and the folders they imply, each counted once.
  std::uint64_t size() const { return nodes_.size() - 1; }
  std::uint64_t folders() const { return folders_; }

  // Refuses the archive when a link in it, followed through every link on its way, leads out.
  // `target` is the target folder when it exists (-1 otherwise): the links standing in it that
  // the archive leaves in place are followed too.
  void check_links(int target);

  // The most places that share one bucket of the lookup by name: what a lookup may have to
  // compare, however the names were chosen.
  std::size_t largest_bucket() const;

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  // What a step of the link check costs beside the path bytes it touches: a step over a one-byte
  // name still takes a lookup and its bookkeeping, so the budget bounds steps as well as bytes. A
  // look at the target folder is a system call, some thirty steps' worth.
  static constexpr std::size_t kStep = 64;
  static constexpr std::size_t kDiskStep = 2048;
  struct Node {
    EntryKind kind;
    std::uint32_t parent;
    std::string name;
    std::string link;
  };
  struct ChildKey {
    std::uint32_t parent;
    std::string_view name;  // the node's own name: nodes never move
    bool operator==(const ChildKey&) const = default;
  };
  struct ChildHash {
    std::size_t operator()(const ChildKey& k) const;
  };
  struct Walk;

  std::uint32_t child(std::uint32_t parent, std::string_view name) const;
  // Charges a step over `bytes` path bytes that costs `step` beside them.
  void look(std::size_t bytes, const std::string& name, std::size_t step = kStep);
  void check_link(std::uint32_t id, int disk);
  void resolve(const std::string& name, Walk& at, const std::string& target, int& follows, int disk);
  std::optional<std::string> link_at(const std::string& name, Walk& at, int disk);

  const ExtractLimits& limits_;
  std::deque<Node> nodes_;  // [0] is the target folder itself
  std::unordered_map<ChildKey, std::uint32_t, ChildHash> children_;
  std::uint64_t folders_ = 0;
  std::uint64_t looked_ = 0;
};

}  // namespace cv::backups::detail
