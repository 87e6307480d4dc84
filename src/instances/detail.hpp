#pragma once
// Internals shared by the files of this module.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "instances/instance.hpp"

namespace cv::instances::detail {

// load_instance for a folder already known (the scan computes the instances folder once).
Instance load_from(const std::filesystem::path& dir, std::string_view id);
// The record of instance `id` from the text of its instance.json, read as load_instance reads it.
Instance from_text(std::string_view text, std::string_view id);

// The page text of instance `id` straight from the text of its instance.json, appended to `out`, with
// the record's list key (the later of `created` and `lastPlayed`). This covers records as the launcher
// writes them; for anything else (escapes, repeated keys, fractions, nested values under unknown keys,
// values of the wrong kind, text that is no JSON) it returns false and leaves `out` as it was, and the
// caller reads the record through from_text.
bool append_stored_page_text(std::string& out, std::string_view text, const std::string& id, int64_t& key);

// The ids of instances being built in a staging folder (NewInstance). An id is reserved only while
// neither an entry of the instances folder nor another staged instance has it.
bool reserve_staged_id(const std::string& id, const std::filesystem::path& dir);
bool is_staged_id(std::string_view id);
void release_staged_id(std::string_view id);
// Renames the folder of staged `staged_id` to <instances>/<id> unless an entry or another staged
// instance has that id (false); then the id no longer leads to the staging folder.
bool place_staged(std::string_view staged_id, const std::string& id);

// A picture icon ("img:<path>") inside folder `from`, pointed at the same place below `to`; any
// other icon unchanged.
std::string moved_icon(const std::string& icon, const std::filesystem::path& from,
                       const std::filesystem::path& to);

// A reader's buffer is kept from record to record for its room; after an unusually large record
// the room is given back, so that pool threads do not keep it.
struct KeepSmall {
  std::string& buf;
  ~KeepSmall() {
    if (buf.capacity() > (size_t(1) << 20)) {
      buf.clear();
      buf.shrink_to_fit();
    }
  }
};

}  // namespace cv::instances::detail
