#include "backups/planned_tree.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/error.hpp"
#include "platform/hash.hpp"
#include "platform/text.hpp"

namespace cv::backups::detail {

namespace {

// The kernel gives up after 40 links in one lookup; a deeper chain here is no pack's business.
constexpr int kMaxFollows = 40;

}  // namespace

void refuse(std::string_view name, std::string_view why) {
  // A name built to be huge is named by its start.
  constexpr std::size_t kShown = 256;
  const std::string shown =
      name.size() > kShown ? std::string(name.substr(0, kShown)) + "…" : std::string(name);
  throw Error(fmt::format("unsafe archive entry \"{}\": {}", text::to_valid_utf8(shown), why));
}

// A place in the tree as "a/b/c", with where each component starts, to step up cheaply, the
// node of each level (none past the archive's entries), and the level from which on nothing
// stands in the target folder (none there, or below a file).
struct PlannedTree::Walk {
  static constexpr std::size_t kAll = SIZE_MAX;
  std::string path;
  std::vector<std::size_t> starts;
  std::vector<std::uint32_t> ids;
  std::size_t absent_from = kAll;
  bool empty() const { return starts.empty(); }
  std::size_t depth() const { return starts.size(); }
  std::uint32_t top() const { return ids.empty() ? 0 : ids.back(); }
  void push(std::string_view part, std::uint32_t id) {
    starts.push_back(path.size());
    if (!path.empty()) path += '/';
    path += part;
    ids.push_back(id);
  }
  void pop() {
    path.resize(starts.back());
    starts.pop_back();
    ids.pop_back();
    if (depth() < absent_from) absent_from = kAll;
  }
};

// Keyed by a secret of this process: the names come from the archive, and with a hash anyone can
// compute they could be chosen to share one bucket, making every lookup a scan of all before it.
std::size_t PlannedTree::ChildHash::operator()(const ChildKey& k) const {
  return hash::siphash13(hash::process_sip_key(), k.name) ^ (std::size_t(k.parent) * 0x9E3779B97F4A7C15ull);
}

std::size_t PlannedTree::largest_bucket() const {
  std::size_t most = 0;
  for (std::size_t b = 0; b < children_.bucket_count(); ++b) most = std::max(most, children_.bucket_size(b));
  return most;
}

PlannedTree::PlannedTree(const ExtractLimits& limits) : limits_(limits) {
  nodes_.push_back(Node{EntryKind::Folder, kNone, {}, {}});
}

std::uint32_t PlannedTree::child(std::uint32_t parent, std::string_view name) const {
  if (parent == kNone) return kNone;
  const auto it = children_.find(ChildKey{parent, name});
  return it == children_.end() ? kNone : it->second;
}

void PlannedTree::add(const std::string& name, const std::vector<std::string_view>& comps, EntryKind kind,
                      const std::string& link) {
  std::uint32_t at = 0;
  for (std::size_t k = 0; k < comps.size(); ++k) {
    const bool last = k + 1 == comps.size();
    std::uint32_t id = child(at, comps[k]);
    if (id == kNone) {
      if (nodes_.size() >= kNone) throw Error("the archive holds too many entries");
      id = std::uint32_t(nodes_.size());
      nodes_.push_back(Node{last ? kind : EntryKind::Folder, at, std::string(comps[k]), {}});
      children_.emplace(ChildKey{at, nodes_.back().name}, id);
      folders_ += !last || kind == EntryKind::Folder;
    } else if (!last && nodes_[id].kind != EntryKind::Folder) {
      refuse(name, "it passes through a link or a file");
    } else if (last && (nodes_[id].kind == EntryKind::Folder) != (kind == EntryKind::Folder)) {
      refuse(name,
             kind == EntryKind::Folder ? "it passes through a link or a file" : "a folder stands there");
    }
    at = id;
  }
  nodes_[at].kind = kind;
  nodes_[at].link = link;
  // Judged at once against the tree so far, so that a link out is named as such even when a
  // later entry passes through it; the whole tree is judged again at the end.
  if (kind == EntryKind::Link) check_link(at, -1);
}

void PlannedTree::check_links(int target) {
  for (std::size_t id = 1; id < nodes_.size(); ++id)
    if (nodes_[id].kind == EntryKind::Link) check_link(std::uint32_t(id), target);
}

// Counts what the check touches against the budget of the whole archive: every step, every
// lookup and every target read costs its path bytes and a step, so no shape of links costs more.
void PlannedTree::look(std::size_t bytes, const std::string& name, std::size_t step) {
  const std::uint64_t cost = std::uint64_t(bytes) + step;
  if (cost > limits_.max_link_check_bytes - looked_) refuse(name, "its links are tangled past following");
  looked_ += cost;
  if (limits_.link_check_bytes) *limits_.link_check_bytes = looked_;
}

void PlannedTree::check_link(std::uint32_t id, int disk) {
  std::vector<std::uint32_t> above;
  for (std::uint32_t n = nodes_[id].parent; n != 0; n = nodes_[n].parent) above.push_back(n);
  Walk at;
  for (auto it = above.rbegin(); it != above.rend(); ++it) at.push(nodes_[*it].name, *it);
  const std::string key = at.empty() ? nodes_[id].name : at.path + '/' + nodes_[id].name;
  look(key.size() + 1, key);
  int follows = 0;
  resolve(key, at, nodes_[id].link, follows, disk);
}

void PlannedTree::resolve(const std::string& name, Walk& at, const std::string& target, int& follows,
                          int disk) {
  if (target.empty() || target.front() == '/' || target.find('\0') != std::string::npos ||
      target.find('\\') != std::string::npos)
    refuse(name, "link leading out of the folder");
  look(target.size(), name);
  for (std::size_t start = 0; start <= target.size();) {
    const std::size_t slash = std::min(target.find('/', start), target.size());
    const std::string_view part = std::string_view(target).substr(start, slash - start);
    start = slash + 1;
    look(part.size() + 1, name);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) refuse(name, "link leading out of the folder");
      at.pop();
      continue;
    }
    const std::uint32_t parent = at.top();
    if (parent != kNone) look(part.size(), name);
    at.push(part, child(parent, part));
    const std::optional<std::string> link = link_at(name, at, disk);
    if (!link) continue;
    if (++follows > kMaxFollows) refuse(name, "its links are tangled past following");
    at.pop();
    resolve(name, at, *link, follows, disk);
  }
}

// The target of the link standing at `at` once the archive is extracted, if one does: the
// archive's own entries decide where they stand, the target folder's entries elsewhere.
std::optional<std::string> PlannedTree::link_at(const std::string& name, Walk& at, int disk) {
  if (const std::uint32_t id = at.ids.back(); id != kNone) {
    if (nodes_[id].kind == EntryKind::Link) return nodes_[id].link;
    if (nodes_[id].kind == EntryKind::File) {
      at.absent_from = std::min(at.absent_from, at.depth());  // nothing stands below a file
      return std::nullopt;
    }
  }
  if (disk < 0 || at.absent_from <= at.depth()) return std::nullopt;
  // Every level above is a folder of the target (links were followed, not entered), so the
  // relative path names what the kernel would reach.
  look(at.path.size(), name, kDiskStep);
  struct stat st {};
  if (::fstatat(disk, at.path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT && errno != ENOTDIR)
      throw Error(fmt::format("check the link \"{}\"", text::to_valid_utf8(name)), os_error(errno));
    at.absent_from = at.depth();
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) return std::nullopt;
  if (!S_ISLNK(st.st_mode)) {
    at.absent_from = at.depth();
    return std::nullopt;
  }
  std::string target(4096, '\0');
  const ssize_t n = ::readlinkat(disk, at.path.c_str(), target.data(), target.size());
  if (n < 0) throw Error(fmt::format("check the link \"{}\"", text::to_valid_utf8(name)), os_error(errno));
  if (std::size_t(n) == target.size()) refuse(name, "its links are tangled past following");
  target.resize(std::size_t(n));
  return target;
}

}  // namespace cv::backups::detail
