/*
 * Reads a jar into a sorted list of entry-name hashes plus its Fabric metadata, and shares the
 * result through one process-wide cache. A lookup stamps the path, asks the cache, and on a miss
 * reads the archive without holding the cache mutex, so two threads may read the same file at
 * once. Results are shared pointers to const facts, so one already handed out outlives its
 * eviction.
 */
#include "compat/jar_facts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "content/jar.hpp"
#include "platform/text.hpp"

namespace cv::compat {

namespace sfs = std::filesystem;

namespace {

// A mods folder of a few hundred jars fits many times over; the name bound keeps a folder of
// huge archives to a few megabytes.
constexpr size_t kMaxFiles = 4096;
constexpr size_t kMaxNames = size_t(1) << 20;

struct Stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  // The change time catches a rewrite that kept the size and put the old modification time back.
  bool operator==(const Stamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

std::optional<Stamp> stamp_of(const sfs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

uint64_t name_hash(std::string_view name) { return std::hash<std::string_view>{}(name); }

// An archive that can't be opened gives empty facts, not null, so callers can use the pointer
// unchecked.
std::shared_ptr<const JarFacts> read_facts(const sfs::path& path) {
  auto facts = std::make_shared<JarFacts>();
  auto jar = content::Jar::open(path);
  if (!jar) return facts;
  for (const std::string& n : jar->names()) facts->name_hashes.push_back(name_hash(n));
  std::sort(facts->name_hashes.begin(), facts->name_hashes.end());
  facts->name_hashes.erase(std::unique(facts->name_hashes.begin(), facts->name_hashes.end()),
                           facts->name_hashes.end());
  facts->info = read_fabric_mod_json(*jar);
  return facts;
}

// The map, the recency list and the name total must change together under the mutex; each slot
// keeps the iterator of its own list node.
class FactsCache {
 public:
  std::shared_ptr<const JarFacts> find(const std::string& key, const Stamp& stamp) {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(key);
    if (it == slots_.end()) return nullptr;
    if (!(it->second.stamp == stamp)) {
      drop(it);
      return nullptr;
    }
    // Splicing moves the node without invalidating the iterator kept in the slot.
    order_.splice(order_.begin(), order_, it->second.place);
    return it->second.facts;
  }

  void store(const std::string& key, const Stamp& stamp, std::shared_ptr<const JarFacts> facts) {
    std::lock_guard lock(mutex_);
    // Another thread may have stored the same key since the miss. Emplace would keep that old
    // slot, leaving a second list node and a name total counted twice.
    if (auto it = slots_.find(key); it != slots_.end()) drop(it);
    names_ += facts->name_hashes.size();
    order_.push_front(key);
    slots_.emplace(key, Slot{stamp, std::move(facts), order_.begin()});
    // The newest entry stays even if it alone exceeds the name bound: a jar with 2,000,000 names
    // pushes out the others, then the loop stops at one slot.
    while (slots_.size() > kMaxFiles || (names_ > kMaxNames && slots_.size() > 1))
      drop(slots_.find(order_.back()));
  }

  void forget(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (auto it = slots_.find(key); it != slots_.end()) drop(it);
  }

  void clear() {
    std::lock_guard lock(mutex_);
    slots_.clear();
    order_.clear();
    names_ = 0;
  }

 private:
  struct Slot {
    Stamp stamp;
    std::shared_ptr<const JarFacts> facts;
    std::list<std::string>::iterator place;
  };
  using Slots = std::unordered_map<std::string, Slot>;

  // The slot goes last, because the two lines before it still read through the iterator.
  void drop(Slots::iterator it) {
    names_ -= it->second.facts->name_hashes.size();
    order_.erase(it->second.place);
    slots_.erase(it);
  }

  std::mutex mutex_;
  Slots slots_;
  std::list<std::string> order_;  // most recently used first
  size_t names_ = 0;
};

FactsCache& cache() {
  static FactsCache c;
  return c;
}

}  // namespace

// Equal names hash alike, so a miss is certain, while a hit may be another name with the same
// hash.
bool JarFacts::may_hold(std::string_view name) const {
  return std::binary_search(name_hashes.begin(), name_hashes.end(), name_hash(name));
}

std::shared_ptr<const JarFacts> jar_facts(const sfs::path& path) {
  try {
    const std::string& key = path.native();
    const auto before = stamp_of(path);
    if (!before) {
      cache().forget(key);
      return read_facts(path);
    }
    if (auto hit = cache().find(key, *before)) return hit;
    auto facts = read_facts(path);
    // A file that changed while it was read is not kept: the next scan reads it again.
    if (const auto after = stamp_of(path); after && *after == *before) cache().store(key, *before, facts);
    return facts;
  } catch (const std::exception&) {
    return std::make_shared<const JarFacts>();
  }
}

void forget_jar_facts() { cache().clear(); }

}  // namespace cv::compat
