#pragma once
// The user's saved game servers, kept in servers.json in the data folder. The list is not cached:
// every call reads the file anew and every change writes the whole list back.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace cv::servers {

struct Server {
  std::string id;
  std::string name;
  std::string address;   // as typed: host or IP, optionally ":" and a port
  std::string instance;  // instance id to launch for this server; may be empty
  bool pinned = false;
};

// The maker's game server moved; saved entries that name the old host are brought along.
inline constexpr const char* kFormerMakerHost = "mc.corvane-client.invalid";
inline constexpr const char* kMakerHost = "smp.corvane-client.invalid";

std::filesystem::path servers_file();

// Reads one entry: an object whose five keys may each be missing; other keys are skipped. A wrong
// type throws the reader's "invalid type: ..." text.
Server server_from_json(const Json& value);
// The rule on keys given twice, in a text read as entries (ParseOptions::duplicate_error_if, depth
// counted from the entry: 1 is the entry itself): any key the entry object repeats is refused.
bool server_refuse_repeated_key(int depth, std::string_view key);
// The command result form, keys in the order id, name, address, instance, pinned.
OrderedJson server_to_json(const Server& server);

// The saved list, pinned entries first; an unreadable or invalid file reads as empty.
std::vector<Server> load_servers();
// Writes the whole list (temporary file and rename). A file that could not be read as a list is
// first set aside, so a save never silently replaces entries it could not see.
void save_servers(const std::vector<Server>& list);

// Stores `server` (a new random id when it has none) at the end of the list, replacing every entry
// with its id; returns it with its final id. Throws "Enter a server address" for a blank address.
Server save_server(Server server);
// Removes every entry with `id` and writes the list back (also when nothing matched).
void remove_server(const std::string& id);

}  // namespace cv::servers
