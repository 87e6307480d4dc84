// The page form of a record: as a value, as text written from the record, and as text written
// straight from a stored file for the list, which reads hundreds of records at once.
#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/raw_json.hpp"
#include "instances/detail.hpp"
#include "instances/instance.hpp"
#include "platform/text.hpp"

namespace cv::instances {

namespace {

// The page form's members in their order, each handed to `put(key, value)` with the key as a
// literal: the one list that the value, the text written from a record, and the reading and
// writing of a stored file all follow. `R` is the record or a view of a stored file with members
// of the same names.
template <class R, class Put>
void page_members(R& r, Put&& put) {
  put("id", r.id);
  put("name", r.name);
  put("icon", r.icon);
  put("group", r.group);
  put("mcVersion", r.mcVersion);
  put("loader", r.loader);
  put("loaderVersion", r.loaderVersion);
  put("installedId", r.installedId);
  put("ramMb", r.ramMb);
  put("javaPath", r.javaPath);
  put("jvmArgs", r.jvmArgs);
  put("width", r.width);
  put("height", r.height);
  put("created", r.created);
  put("lastPlayed", r.lastPlayed);
  put("playtimeSecs", r.playtimeSecs);
  put("template", r.template_);
  put("modProfile", r.modProfile);
  put("modProfiles", r.modProfiles);
  put("recordingMode", r.recordingMode);
  put("lightMode", r.lightMode);
  put("noCorvaneMod", r.noCorvaneMod);
}

using Profiles = std::map<std::string, std::vector<std::string>>;

OrderedJson page_value(std::string& v) { return std::move(v); }
OrderedJson page_value(const std::optional<uint32_t>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}
OrderedJson page_value(Profiles& profiles) {
  OrderedJson out = OrderedJson::object();
  for (auto& [name, files] : profiles) {
    OrderedJson list = OrderedJson::array();
    for (auto& f : files) list.push_back(std::move(f));
    out[name] = std::move(list);
  }
  return out;
}
template <class N>
OrderedJson page_value(N v) {
  return v;
}

// Text of a stored file that is already in compact form: a string's bytes between its quotes
// (no escapes, no control characters, valid UTF-8) or a whole compact value.
struct StoredText {
  std::string_view text;
};
struct StoredCompact {
  std::string_view text;
};

// A stored file's record as views into its text; the page text is written from it.
struct StoredRecord {
  std::string id;
  StoredText name, icon, group, mcVersion, loader, loaderVersion, installedId;
  std::optional<uint32_t> ramMb;
  StoredText javaPath, jvmArgs;
  std::optional<uint32_t> width, height;
  int64_t created = 0;
  int64_t lastPlayed = 0;
  uint64_t playtimeSecs = 0;
  StoredText template_, modProfile;
  StoredCompact modProfiles{"{}"};
  bool recordingMode = false;
  bool lightMode = false;
  bool noCorvaneMod = false;
};

void put_page_text(std::string& out, const std::string& v) { append_json_string(out, v); }
void put_page_text(std::string& out, StoredText v) {
  out += '"';
  out.append(v.text);
  out += '"';
}
void put_page_text(std::string& out, StoredCompact v) { out.append(v.text); }
void put_page_text(std::string& out, const std::optional<uint32_t>& v) {
  if (v)
    out += std::to_string(*v);
  else
    out += "null";
}
void put_page_text(std::string& out, bool v) { out += v ? "true" : "false"; }
void put_page_text(std::string& out, const Profiles& profiles) {
  out += '{';
  bool first = true;
  for (const auto& [name, files] : profiles) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, name);
    out += ":[";
    for (size_t i = 0; i < files.size(); ++i) {
      if (i) out += ',';
      append_json_string(out, files[i]);
    }
    out += ']';
  }
  out += '}';
}
template <class N>
void put_page_text(std::string& out, N v) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, size_t(end - buf));
}

template <class R>
void append_members(std::string& out, R& r) {
  out += '{';
  bool first = true;
  page_members(r, [&](const char* key, const auto& v) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += key;
    out += "\":";
    put_page_text(out, v);
  });
  out += '}';
}

// Reads a stored file the way the launcher writes it, into a StoredRecord of views into the text.
// Every refusal means "not in the form this reader takes", never "not a record": the full reader
// decides those. What it accepts, it reads exactly as parse_json and instance_from_json would.
class StoredReader {
 public:
  StoredReader(std::string_view s, std::string& profiles) : s_(s), profiles_(profiles) {}

  bool read(StoredRecord& r) {
    if (!take('{')) return false;
    skip_ws();
    if (more() && s_[i_] == '}') {
      ++i_;
      return at_end();
    }
    uint32_t seen = 0;
    for (;;) {
      std::string_view key;
      if (!take_text(key) || !take(':')) return false;
      skip_ws();
      if (!read_member(key, r, seen)) return false;
      skip_ws();
      if (!more()) return false;
      const char c = s_[i_++];
      if (c == '}') return at_end();
      if (c != ',') return false;
    }
  }

 private:
  // The value of the member named `key`, or of a key the record does not know.
  bool read_member(std::string_view key, StoredRecord& r, uint32_t& seen) {
    std::optional<bool> ok;  // unset while no member has the name
    int index = 0;
    page_members(r, [&](const auto& name, auto& member) {
      static_assert(std::is_array_v<std::remove_cvref_t<decltype(name)>>);  // a literal: its length is known
      if (!ok && std::string_view(name, sizeof name - 1) == key) {
        // A repeated member is left to the full reader, where the later one wins.
        ok = !(seen & (1u << index)) && take_member(member);
        seen |= 1u << index;
      }
      ++index;
    });
    return ok ? *ok : skip_scalar();
  }

  // The folder name is the id; the stored one must only be a text.
  bool take_member(std::string&) {
    std::string_view ignored;
    return take_text(ignored);
  }
  bool take_member(StoredText& v) { return take_text(v.text); }
  bool take_member(std::optional<uint32_t>& v) { return take_u32(v); }
  bool take_member(int64_t& v) { return take_integer(v); }
  bool take_member(uint64_t& v) {
    int64_t n;
    if (!take_integer(n) || n < 0) return false;
    v = uint64_t(n);
    return true;
  }
  bool take_member(bool& v) { return take_flag(v); }
  bool take_member(StoredCompact& v) { return take_profiles(v); }

  bool more() const { return i_ < s_.size(); }
  void skip_ws() {
    while (more() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  bool take(char c) {
    skip_ws();
    if (!more() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool at_end() {
    skip_ws();
    return !more();
  }

  // A string without escapes or control characters, whose bytes are then its own compact form.
  bool take_text(std::string_view& out) {
    if (!take('"')) return false;
    const size_t start = i_;
    unsigned char high = 0;
    for (; more(); ++i_) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') break;
      if (c == '\\' || c < 0x20) return false;
      high |= c;
    }
    if (!more()) return false;
    out = s_.substr(start, i_ - start);
    ++i_;
    return high < 0x80 || text::is_valid_utf8(out);
  }

  // A whole number of at most 18 digits (so it fits any field's reading), without a fraction or
  // an exponent, and without a leading zero the grammar refuses.
  bool take_integer(int64_t& v) {
    const bool negative = more() && s_[i_] == '-';
    if (negative) ++i_;
    const size_t start = i_;
    uint64_t u = 0;
    while (more() && s_[i_] >= '0' && s_[i_] <= '9') u = u * 10 + uint64_t(s_[i_++] - '0');
    const size_t digits = i_ - start;
    if (digits == 0 || digits > 18 || (digits > 1 && s_[start] == '0')) return false;
    if (more() && (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) return false;
    v = negative ? -int64_t(u) : int64_t(u);
    return true;
  }

  bool take_word(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool take_u32(std::optional<uint32_t>& out) {
    if (take_word("null")) return true;  // the field's default stands
    int64_t v;
    if (!take_integer(v) || v < 0 || v > int64_t(std::numeric_limits<uint32_t>::max())) return false;
    out = uint32_t(v);
    return true;
  }

  bool take_flag(bool& out) {
    if (take_word("true")) {
      out = true;
      return true;
    }
    out = false;
    return take_word("false");
  }

  // The profiles as stored: names in ascending order (as the map they come from keeps them), each
  // with a list of texts; rewritten compactly into `profiles_`.
  bool take_profiles(StoredCompact& out) {
    if (!take('{')) return false;
    profiles_.assign(1, '{');
    skip_ws();
    if (more() && s_[i_] == '}') {
      ++i_;
      profiles_ += '}';
      out.text = profiles_;
      return true;
    }
    std::string_view last;
    for (bool first = true;; first = false) {
      std::string_view name;
      if (!take_text(name) || (!first && !(last < name)) || !take(':') || !take('[')) return false;
      last = name;
      if (!first) profiles_ += ',';
      profiles_ += '"';
      profiles_.append(name);
      profiles_ += "\":[";
      skip_ws();
      if (more() && s_[i_] == ']') {
        ++i_;
      } else {
        for (bool first_file = true;; first_file = false) {
          std::string_view file;
          if (!take_text(file)) return false;
          if (!first_file) profiles_ += ',';
          profiles_ += '"';
          profiles_.append(file);
          profiles_ += '"';
          skip_ws();
          if (!more()) return false;
          const char c = s_[i_++];
          if (c == ']') break;
          if (c != ',') return false;
        }
      }
      profiles_ += ']';
      skip_ws();
      if (!more()) return false;
      const char c = s_[i_++];
      if (c == '}') break;
      if (c != ',') return false;
    }
    profiles_ += '}';
    out.text = profiles_;
    return true;
  }

  // The value of a key the record does not know: a text, a whole number, true, false or null.
  bool skip_scalar() {
    if (!more()) return false;
    std::string_view ignored;
    int64_t number;
    switch (s_[i_]) {
      case '"':
        return take_text(ignored);
      case 't':
        return take_word("true");
      case 'f':
        return take_word("false");
      case 'n':
        return take_word("null");
      default:
        return take_integer(number);
    }
  }

  std::string_view s_;
  std::string& profiles_;
  size_t i_ = 0;
};

}  // namespace

OrderedJson instance_to_page(const Instance& r) { return instance_to_page(Instance(r)); }

OrderedJson instance_to_page(Instance&& r) {
  OrderedJson j = OrderedJson::object();
  j.get_ref<OrderedJson::object_t&>().reserve(22);  // lists build hundreds of these
  page_members(r, [&](const char* key, auto& v) { j[key] = page_value(v); });
  return j;
}

void append_page_text(std::string& out, Instance&& r) { append_members(out, r); }

namespace detail {

bool append_stored_page_text(std::string& out, std::string_view stored, const std::string& id, int64_t& key) {
  thread_local std::string profiles;  // the compact profiles
  KeepSmall trim{profiles};
  StoredRecord r;
  if (!StoredReader(stored, profiles).read(r)) return false;
  r.id = id;
  key = std::max(r.created, r.lastPlayed);
  append_members(out, r);
  return true;
}

}  // namespace detail

}  // namespace cv::instances
