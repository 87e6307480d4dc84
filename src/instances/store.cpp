#include "instances/store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/events.hpp"
#include "core/raw_json.hpp"
#include "core/runtime.hpp"
#include "core/services.hpp"
#include "instances/create.hpp"
#include "instances/detail.hpp"
#include "platform/clock.hpp"
#include "platform/cpus.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/fs.hpp"
#include "platform/scratch.hpp"
#include "platform/test_seam.hpp"
#include "platform/text.hpp"
#include "platform/tree.hpp"
#include "settings/settings.hpp"

namespace cv::instances {

namespace sfs = std::filesystem;

namespace {

constexpr uint64_t kMaxIconBytes = 8ull * 1024 * 1024;
constexpr std::string_view kCopySuffix = " (kopie)";  // the same in every language

// The text after the last dot of the file name; a name whose only dot leads it has none.
std::string extension_of(const std::string& path) {
  std::string name = sfs::path(path).filename().string();
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return text::to_lower(name.substr(dot + 1));
}

bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

std::string detail::moved_icon(const std::string& icon, const sfs::path& from, const sfs::path& to) {
  constexpr std::string_view kImg = "img:";
  if (!text::starts_with(icon, kImg)) return icon;
  const sfs::path picture(icon.substr(kImg.size()));
  if (!fs::is_within(from, picture)) return icon;
  return std::string(kImg) +
         (to / picture.lexically_normal().lexically_relative(from.lexically_normal())).string();
}

namespace {

// Reads <folder>/<id>/instance.json whole into `buf`, whose room is kept from record to record;
// the bytes read.
std::string_view read_record(int folder, const std::string& id, std::string& buf) {
  thread_local std::string rel;
  rel.assign(id);
  rel += "/instance.json";
  const Fd fd(::openat(folder, rel.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw os_error(errno);
  struct stat st {};
  // One byte more than the size lets the first read already meet the end.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && buf.size() <= size_t(st.st_size))
    buf.resize(size_t(st.st_size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == buf.size()) buf.resize(buf.size() * 2 + 4096);
    const ssize_t n = ::read(fd.get(), buf.data() + got, buf.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error(errno);
    }
    if (n == 0) return std::string_view(buf.data(), got);
    got += size_t(n);
  }
}

// What the scan keeps of a record: its list key and a form of it; nothing for a record that
// does not load.
template <class T>
using Loaded = std::optional<std::pair<int64_t, T>>;

// Loads every instance folder (newest first, as scan_instances tells) in the form `load` makes
// of its record. `load` runs where the record was read, so work on each record (the page's text
// of a long list) is shared by the readers and done while the record is fresh.
template <class T>
std::vector<T> scan_as(Loaded<T> (*load)(int folder, const std::string& id)) {
  const sfs::path root = instances_root();
  struct Shared {
    Fd folder;
    std::vector<std::string> ids;
    std::vector<Loaded<T>> loaded;
    Loaded<T> (*load)(int, const std::string&);
    std::atomic<size_t> next{0}, finished{0};
    std::mutex mu;
    std::condition_variable all_done;
  };
  auto sh = std::make_shared<Shared>();
  // The records are opened relative to the folder, which is looked up once.
  sh->folder = Fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (sh->folder.get() < 0) return {};
  {
    const int listing = ::dup(sh->folder.get());
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
      if (listing >= 0) ::close(listing);
      return {};
    }
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(dir);
      if (!e) break;  // the end, or a listing that fails part-way: what was listed is read
      std::string id = text::to_valid_utf8(e->d_name);
      if (is_valid_instance_id(id)) sh->ids.push_back(std::move(id));
    }
    ::closedir(dir);
  }

  // Each candidate is read and parsed on its own; several go at once on the blocking pool. The
  // calling thread takes its share too and waits only for candidates a helper already took, so
  // the scan finishes even when the pool is busy (or the caller is one of its threads).
  sh->loaded.resize(sh->ids.size());
  sh->load = load;
  auto work = [sh] {
    const size_t n = sh->ids.size();
    for (size_t i; (i = sh->next.fetch_add(1)) < n;) {
      try {
        sh->loaded[i] = sh->load(sh->folder.get(), sh->ids[i]);
      } catch (...) {
        // Not an instance, or one that cannot be read: the others are still listed.
      }
      if (sh->finished.fetch_add(1) + 1 == n) {
        std::lock_guard lock(sh->mu);
        sh->all_done.notify_all();
      }
    }
  };
  constexpr size_t kPerHelper = 32;
  // A helper per CPU this process may use; this thread reads too, over reads that wait on the disk.
  const size_t helpers = std::min<size_t>(usable_cpus(), sh->ids.size() / kPerHelper);
  for (size_t k = 0; k < helpers; ++k) spawn_blocking(work);
  work();
  {
    std::unique_lock lock(sh->mu);
    sh->all_done.wait(lock, [&] { return sh->finished.load() == sh->ids.size(); });
  }

  std::vector<std::pair<int64_t, T*>> found;
  found.reserve(sh->loaded.size());
  for (auto& r : sh->loaded)
    if (r) found.emplace_back(r->first, &r->second);
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<T> out;
  out.reserve(found.size());
  for (auto& [key, r] : found) out.push_back(std::move(*r));
  return out;
}

thread_local std::string record_bytes;  // each reader's file buffer

Loaded<Instance> load_record(int folder, const std::string& id) {
  detail::KeepSmall trim{record_bytes};
  Instance r = detail::from_text(read_record(folder, id, record_bytes), id);
  const int64_t key = std::max(r.created, r.lastPlayed);
  return std::pair{key, std::move(r)};
}

Loaded<std::string> load_page_text(int folder, const std::string& id) {
  detail::KeepSmall trim{record_bytes};
  const std::string_view bytes = read_record(folder, id, record_bytes);
  std::string out;
  out.reserve(bytes.size());  // the compact text is shorter than the stored, indented one
  int64_t key = 0;
  if (!detail::append_stored_page_text(out, bytes, id, key)) {
    Instance r = detail::from_text(bytes, id);
    key = std::max(r.created, r.lastPlayed);
    append_page_text(out, std::move(r));
  }
  return std::pair{key, std::move(out)};
}

}  // namespace

std::vector<Instance> scan_instances() { return scan_as(&load_record); }

OrderedJson scan_instance_pages() {
  const std::vector<std::string> pages = scan_as(&load_page_text);
  size_t length = 2 + pages.size();
  for (const auto& p : pages) length += p.size();
  // Joined straight into the answer value's own bytes.
  std::vector<std::uint8_t> out;
  out.reserve(length);
  const auto append = [&](std::string_view piece) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
    out.insert(out.end(), bytes, bytes + piece.size());  // same byte type: copied in bulk
  };
  append("[");
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i) append(",");
    append(pages[i]);
  }
  append("]");
  return raw_json(std::move(out));
}

Instance update_instance(const Instance& edit) {
  return modify_instance(edit.id, [&](Instance& r) {
    // Only a new name is held to the rule: a record made before it stands is saved as it is.
    // A missing instance is told first; a refused name writes nothing.
    if (edit.name != r.name) check_instance_name(edit.name);
    const bool setup_changed =
        edit.mcVersion != r.mcVersion || edit.loader != r.loader || edit.loaderVersion != r.loaderVersion;
    r.name = edit.name;
    r.icon = edit.icon;
    r.group = edit.group;
    r.mcVersion = edit.mcVersion;
    r.loader = edit.loader;
    r.loaderVersion = edit.loaderVersion;
    r.ramMb = edit.ramMb;
    r.javaPath = edit.javaPath;
    r.jvmArgs = edit.jvmArgs;
    r.width = edit.width;
    r.height = edit.height;
    r.recordingMode = edit.recordingMode;
    r.lightMode = edit.lightMode;
    r.noCorvaneMod = edit.noCorvaneMod;
    // The next launch installs the version and loader again.
    if (setup_changed) r.installedId.clear();
  });
}

bool instance_busy(std::string_view id) {
  const Services s = services();
  return contains(s.instances.running_ids(), id) || contains(s.instances.launching_ids(), id);
}

void delete_instance(std::string_view id) {
  const sfs::path dir = instance_dir(id);
  if (instance_busy(id))
    throw PlainError(tr("Hra této instance běží nebo se spouští. Nejdřív ji zavři.",
                        "This instance's game is running or starting. Close it first."));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return;
  if (S_ISLNK(st.st_mode)) {
    // An instance kept elsewhere through a link: the link goes, the folder it names stays.
    if (::unlink(dir.c_str()) != 0) throw os_error(errno);
    return;
  }
  // The folder leaves the instances folder whole by one rename into a locked staging folder and is
  // removed there: a run cut short part-way leaves no record-less remains under the instance's id,
  // only a staging folder that the next start removes.
  fs::ScratchDir gone(instances_root(), NewInstance::kStagingPrefix);
  if (::rename(dir.c_str(), (gone.path() / "instance").c_str()) != 0) {
    if (errno == ENOENT) return;
    if (errno != EXDEV) throw os_error(errno);
    // A folder mounted from elsewhere cannot be moved: its record goes first, then the rest.
    const sfs::path record = dir / "instance.json";
    if (::unlink(record.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) throw os_error(errno);
    fs::remove_tree(dir);
    return;
  }
  test_pause_point("instance-removing");
  gone.remove();
}

Instance duplicate_instance(std::string_view id) {
  Instance r = load_instance(id);
  const sfs::path from = instance_dir(id);
  r.name += kCopySuffix;
  // The copy is made out of sight and put in place whole by one rename, so neither a failure nor a
  // run cut short leaves half a copy in the instances folder (the next start removes the staging
  // folder of the latter).
  NewInstance copy(r, NewInstance::Empty{});
  fs::copy_dir_recursive(from, instance_dir(copy.id()),
                         {.skip = [](const sfs::path& rel) { return rel == "instance.json"; }});
  test_pause_point("instance-copied");
  r.icon = detail::moved_icon(r.icon, from, instances_root() / copy.id());
  r.id = copy.id();
  r.created = unix_now();
  r.lastPlayed = 0;
  r.playtimeSecs = 0;
  save_instance(r);
  copy.set_record(r);
  return copy.commit();
}

void repoint_icons_after_move(const sfs::path& old_data, const sfs::path& new_data) {
  std::error_code ec;
  sfs::directory_iterator it(new_data / "instances", ec);
  if (ec) return;
  for (; it != sfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!is_valid_instance_id(it->path().filename().string())) continue;
    const sfs::path file = it->path() / "instance.json";
    Json doc;
    try {
      doc = read_json(file);
    } catch (const Error&) {
      continue;
    }
    // Only the icon changes; every other key of the file stays as it was.
    if (!doc.is_object() || !doc.contains("icon") || !doc["icon"].is_string()) continue;
    const std::string icon = doc["icon"].get<std::string>();
    const std::string moved = detail::moved_icon(icon, old_data, new_data);
    if (moved == icon) continue;
    doc["icon"] = moved;
    write_json(file, doc);
  }
}

sfs::path instance_path(std::string_view id, const std::optional<std::string>& sub) {
  const sfs::path game = game_dir(id);
  sfs::path out = game;
  if (sub && !sub->empty()) {
    auto refuse = [&] {
      return Error(fmt::format("{} \"{}\"",
                               tr("Neplatná cesta v instanci", "Invalid path inside the instance"), *sub));
    };
    const sfs::path rel(*sub);
    if (!rel.is_relative() || sub->find('\0') != std::string::npos) throw refuse();
    for (const auto& part : rel)
      if (part == "..") throw refuse();
    out = game / rel;
    // Nor may a link inside the game directory lead the folder out of it.
    std::error_code e1, e2;
    const sfs::path real_game = sfs::weakly_canonical(game, e1);
    const sfs::path real_out = sfs::weakly_canonical(out, e2);
    if (e1 || e2 || !fs::is_within(real_game, real_out)) throw refuse();
  }
  try {
    fs::create_dirs(out);
  } catch (const Error&) {
    // The page still gets the path; opening it shows what is wrong.
  }
  return out;
}

Instance set_instance_icon(std::string_view id, const std::string& picture) {
  const std::string ext = extension_of(picture);
  if (ext != "png" && ext != "jpg" && ext != "jpeg" && ext != "webp" && ext != "gif")
    throw Error(tr("Ikona musí být obrázek (png, jpg, webp, gif)",
                   "The icon must be a picture (png, jpg, webp, gif)"));
  check_user_file(picture, PickPurpose::Icon);
  const std::string too_big = tr("Obrázek je moc velký (max 8 MB)", "The picture is too big (max 8 MB)");
  struct stat st {};
  if (::stat(picture.c_str(), &st) == 0 && uint64_t(st.st_size) > kMaxIconBytes) throw Error(too_big);
  (void)load_instance(id);

  // Read at most one byte past the limit: a file that grows, or a device, cannot flood memory.
  std::string data;
  fs::read_chunks(picture, [&](std::string_view piece) {
    data.append(piece);
    return data.size() <= kMaxIconBytes;
  });
  if (data.size() > kMaxIconBytes) throw Error(too_big);

  const sfs::path dir = instance_dir(id);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(wall_now().time_since_epoch()).count();
  const std::string file_name = fmt::format("icon-{}.{}", ms, ext);
  const sfs::path target = dir / file_name;
  fs::write_file_atomic(target, data);
  Instance r;
  try {
    r = modify_instance(id, [&](Instance& rec) { rec.icon = "img:" + target.string(); });
  } catch (...) {
    ::unlink(target.c_str());
    throw;
  }
  // Only now are the earlier pictures given up.
  std::error_code ec;
  for (sfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (text::starts_with(name, "icon-") && name != file_name) {
      std::error_code ignored;
      sfs::remove(it->path(), ignored);
    }
  }
  return r;
}

void emit_instances_changed() {
  try {
    emit_event("instances-changed", nullptr);
  } catch (...) {
    // A failed broadcast is not the caller's problem.
  }
}

}  // namespace cv::instances
