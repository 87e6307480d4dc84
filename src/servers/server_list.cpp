/*
 * Keeps the server list in a JSON file, with no copy in memory: a change loads the whole list,
 * edits it and writes it back. Loading is lenient and shows an unreadable file as an empty list,
 * so save_servers checks the file again and sets such a one aside before writing. Nothing here
 * locks, so these calls must run one after another.
 */
#include "servers/server_list.hpp"

#include <algorithm>
#include <optional>

#include "core/commands.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::servers {
namespace {

// server_to_json picks its keys by position, so the order here has to match the indexes there.
constexpr const char* kKeys[] = {"id", "name", "address", "instance", "pinned"};

std::string text_field(const Json& v) {
  if (!v.is_string()) throw Error(json_type_mismatch(v, "a string"));
  return v.get<std::string>();
}

// The file read as a list, or the reason it cannot be.
struct FileRead {
  std::vector<Server> list;
  std::optional<std::string> failure;  // set when the file exists but is not a list of entries
};

// A missing file gives an empty list without a failure. Reading is all or nothing: one bad entry
// fails the whole file, and the entries read before it are dropped.
FileRead read_file_list(const std::filesystem::path& path) {
  FileRead r;
  if (!fs::entry_exists(path)) return r;
  try {
    const std::string bytes = fs::read_file(path);
    if (!text::is_valid_utf8(bytes)) throw Error("stream did not contain valid UTF-8");
    ParseOptions options;
    // Entries are the objects one level inside the array.
    options.duplicate_error_if = [](int depth, std::string_view key) {
      // A key of an entry sits at depth 2 in the file and is passed on as 1, the depth at which a
      // repeat is refused.
      return server_refuse_repeated_key(depth - 1, key);
    };
    const Json value = parse_json(bytes, options);
    if (!value.is_array()) throw Error(json_type_mismatch(value, "a sequence"));
    for (const auto& element : value) r.list.push_back(server_from_json(element));
  } catch (...) {
    r.list.clear();
    r.failure = current_error().text();
  }
  return r;
}

Json file_form(const Server& s) {
  return Json{
      {"id", s.id}, {"name", s.name}, {"address", s.address}, {"instance", s.instance}, {"pinned", s.pinned}};
}

}  // namespace

std::filesystem::path servers_file() { return data_dir() / "servers.json"; }

bool server_refuse_repeated_key(int depth, std::string_view) { return depth == 1; }

// Unknown keys are ignored and absent ones keep the defaults of Server, but a known key with the
// wrong type throws.
Server server_from_json(const Json& value) {
  if (!value.is_object()) throw Error(json_type_mismatch(value, "struct Server"));
  Server s;
  for (const auto& [key, v] : value.items()) {
    if (key == "id")
      s.id = text_field(v);
    else if (key == "name")
      s.name = text_field(v);
    else if (key == "address")
      s.address = text_field(v);
    else if (key == "instance")
      s.instance = text_field(v);
    else if (key == "pinned") {
      if (!v.is_boolean()) throw Error(json_type_mismatch(v, "a boolean"));
      s.pinned = v.get<bool>();
    }
  }
  return s;
}

OrderedJson server_to_json(const Server& s) {
  OrderedJson o = OrderedJson::object();
  o[kKeys[0]] = s.id;
  o[kKeys[1]] = s.name;
  o[kKeys[2]] = s.address;
  o[kKeys[3]] = s.instance;
  o[kKeys[4]] = s.pinned;
  return o;
}

std::vector<Server> load_servers() {
  std::vector<Server> list = read_file_list(servers_file()).list;
  bool renamed = false;
  for (auto& s : list) {
    if (text::iequals_ascii(text::trim(s.address), kFormerMakerHost)) {
      s.address = kMakerHost;
      renamed = true;
    }
  }
  if (renamed) {
    try {
      // Saved before the sorting below, so the rename alone does not reorder the file.
      save_servers(list);
    } catch (...) {
      // The renamed address is shown anyway; the file catches up with the next change.
    }
  }
  // Pinned entries come first; a stable partition keeps the stored order within both groups.
  std::stable_partition(list.begin(), list.end(), [](const Server& s) { return s.pinned; });
  return list;
}

// Setting the old file aside comes before the write; if that throws, nothing is written.
void save_servers(const std::vector<Server>& list) {
  const auto path = servers_file();
  // A file that holds something we could not read is kept, not replaced by what we could see.
  if (auto previous = read_file_list(path); previous.failure) fs::set_aside_corrupt(path, *previous.failure);
  Json array = Json::array();
  for (const auto& s : list) array.push_back(file_form(s));
  write_json(path, array);
}

// Adds or replaces by id. The entry goes to the end of the list, so an edited server moves behind
// the others. The returned copy carries the new id when none was given.
Server save_server(Server server) {
  if (text::trim(server.address).empty()) throw Error(tr("Zadej adresu serveru", "Enter a server address"));
  std::vector<Server> list = load_servers();
  if (server.id.empty()) server.id = hash::uuid_v4();
  std::erase_if(list, [&](const Server& s) { return s.id == server.id; });
  list.push_back(server);
  save_servers(list);
  return server;
}

// An unknown id removes nothing, yet the list is still written.
void remove_server(const std::string& id) {
  std::vector<Server> list = load_servers();
  std::erase_if(list, [&](const Server& s) { return s.id == id; });
  save_servers(list);
}

}  // namespace cv::servers
