#include "core/json.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "core/json_members.hpp"
#include "core/raw_json.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace cv {

namespace {

// A strict reader of exactly one JSON value. Written by hand (rather than nlohmann's own parser)
// for the nesting limit, the duplicate-key rule, a refused byte-order mark and messages that
// end with " at line L column C".
template <class J>
class Parser {
 public:
  Parser(std::string_view s, const ParseOptions& o) : s_(s), o_(o) {}

  J run() {
    if (o_.repeated) *o_.repeated = {};
    skip_ws();
    if (eof()) throw peek_error("EOF while parsing a value");
    J v = value(0);
    skip_ws();
    if (!eof()) throw peek_error("trailing characters");
    if (o_.repeated) drop_replaced();
    return v;
  }

 private:
  bool eof() const { return i_ >= s_.size(); }
  char cur() const { return s_[i_]; }

  Error at(const std::string& msg, size_t offset) const {
    offset = std::min(offset, s_.size());
    size_t line_start = 0;
    size_t line = 1;
    for (size_t k = 0; k < offset; ++k)
      if (s_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    return Error(fmt::format("{} at line {} column {}", msg, line, offset - line_start));
  }
  // The offending byte is the next one (counted as read), or the end of the input.
  Error peek_error(const std::string& msg) const { return at(msg, i_ + 1); }

  void skip_ws() {
    while (!eof() && (cur() == ' ' || cur() == '\t' || cur() == '\n' || cur() == '\r')) ++i_;
  }

  J value(int depth) {
    switch (cur()) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"': {
        return J(string());
      }
      case 't':
        ident("true");
        return J(true);
      case 'f':
        ident("false");
        return J(false);
      case 'n':
        ident("null");
        return J(nullptr);
      default:
        if (cur() == '-' || (cur() >= '0' && cur() <= '9')) return number();
        throw peek_error("expected value");
    }
  }

  void ident(std::string_view word) {
    ++i_;
    for (size_t k = 1; k < word.size(); ++k) {
      if (eof()) throw peek_error("EOF while parsing a value");
      if (cur() != word[k]) throw peek_error("expected ident");
      ++i_;
    }
  }

  void enter(int depth) {
    if (depth >= o_.max_depth) throw peek_error("recursion limit exceeded");
    ++i_;
  }

  J array(int depth) {
    enter(depth);
    J arr = J::array();
    skip_ws();
    if (eof()) throw peek_error("EOF while parsing a list");
    if (cur() == ']') {
      ++i_;
      return arr;
    }
    for (;;) {
      skip_ws();
      if (eof()) throw peek_error("EOF while parsing a value");
      if (o_.repeated) {
        path_.push_back(Step{{}, arr.size(), true, kNoPlace});
        arr.push_back(value(depth));
        path_.pop_back();
      } else {
        arr.push_back(value(depth));
      }
      skip_ws();
      if (eof()) throw peek_error("EOF while parsing a list");
      if (cur() == ']') {
        ++i_;
        return arr;
      }
      if (cur() != ',') throw peek_error("expected `,` or `]`");
      ++i_;
      skip_ws();
      if (!eof() && cur() == ']') throw peek_error("trailing comma");
    }
  }

  J object(int depth) {
    enter(depth);
    J obj = J::object();
    skip_ws();
    if (eof()) throw peek_error("EOF while parsing an object");
    if (cur() == '}') {
      ++i_;
      return obj;
    }
    // With `repeated`: for each member whose value held repeats, where they lie in the list, so
    // that a later member of the same key drops them without a search.
    std::unordered_map<std::string, std::pair<size_t, size_t>> inner;
    for (;;) {
      skip_ws();
      if (eof()) throw peek_error("EOF while parsing an object");
      if (cur() != '"') throw peek_error("key must be a string");
      std::string key = string();
      if (obj.contains(key)) {
        if (o_.duplicate_is_error || (o_.duplicate_error_if && o_.duplicate_error_if(depth, key)))
          throw at(fmt::format("duplicate field `{}`", key), i_);
        if (o_.repeated) note_repeated(key, inner);
      }
      skip_ws();
      if (eof()) throw peek_error("EOF while parsing an object");
      if (cur() != ':') throw peek_error("expected `:`");
      ++i_;
      skip_ws();
      if (eof()) throw peek_error("EOF while parsing a value");
      if (o_.repeated) {
        const size_t first = o_.repeated->repeats.size();
        path_.push_back(Step{key, 0, false, kNoPlace});
        obj[key] = value(depth);
        path_.pop_back();
        if (o_.repeated->repeats.size() > first) inner[key] = {first, o_.repeated->repeats.size()};
      } else {
        obj[key] = value(depth);
      }
      skip_ws();
      if (eof()) throw peek_error("EOF while parsing an object");
      if (cur() == '}') {
        ++i_;
        return obj;
      }
      if (cur() != ',') throw peek_error("expected `,` or `}`");
      ++i_;
      skip_ws();
      if (!eof() && cur() == '}') throw peek_error("trailing comma");
    }
  }

  unsigned hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) throw peek_error("EOF while parsing a string");
      char c = cur();
      unsigned d;
      if (c >= '0' && c <= '9')
        d = unsigned(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = unsigned(c - 'A' + 10);
      else
        throw peek_error("invalid escape");
      v = v * 16 + d;
      ++i_;
    }
    return v;
  }

  static void put_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  std::string string() {
    ++i_;  // opening quote
    std::string out;
    size_t run = i_;
    for (;;) {
      if (eof()) throw peek_error("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(cur());
      if (c == '"') {
        out.append(s_.substr(run, i_ - run));
        ++i_;
        break;
      }
      if (c < 0x20) throw peek_error("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        ++i_;
        continue;
      }
      out.append(s_.substr(run, i_ - run));
      ++i_;
      if (eof()) throw peek_error("EOF while parsing a string");
      char e = cur();
      ++i_;
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (s_.substr(i_, 2) != "\\u") throw at("lone leading surrogate in hex escape", i_);
            i_ += 2;
            unsigned lo = hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) throw at("lone leading surrogate in hex escape", i_);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            throw at("invalid unicode code point", i_);
          }
          put_utf8(out, char32_t(cp));
          break;
        }
        default:
          --i_;
          throw peek_error("invalid escape");
      }
      run = i_;
    }
    if (!text::is_valid_utf8(out)) throw at("invalid unicode code point", i_);
    return out;
  }

  J number() {
    size_t start = i_;
    bool neg = false;
    if (cur() == '-') {
      neg = true;
      ++i_;
    }
    auto digit = [&] { return !eof() && cur() >= '0' && cur() <= '9'; };
    if (eof()) throw peek_error("EOF while parsing a value");
    if (!digit()) throw peek_error("invalid number");
    size_t int_start = i_;
    if (cur() == '0') {
      ++i_;
      if (digit()) throw peek_error("invalid number");
    } else {
      while (digit()) ++i_;
    }
    size_t int_end = i_;
    bool is_float = false;
    int64_t exp_value = 0;
    size_t frac_start = i_, frac_end = i_;
    if (!eof() && cur() == '.') {
      is_float = true;
      ++i_;
      if (eof()) throw peek_error("EOF while parsing a value");
      if (!digit()) throw peek_error("invalid number");
      frac_start = i_;
      while (digit()) ++i_;
      frac_end = i_;
    }
    if (!eof() && (cur() == 'e' || cur() == 'E')) {
      is_float = true;
      ++i_;
      bool eneg = false;
      if (!eof() && (cur() == '+' || cur() == '-')) {
        eneg = cur() == '-';
        ++i_;
      }
      if (eof()) throw peek_error("EOF while parsing a value");
      if (!digit()) throw peek_error("invalid number");
      while (digit()) {
        // Saturates far beyond any length of digits a text can hold.
        if (exp_value < int64_t(1e17)) exp_value = exp_value * 10 + (cur() - '0');
        ++i_;
      }
      if (eneg) exp_value = -exp_value;
    }
    std::string_view digits = s_.substr(int_start, int_end - int_start);
    if (!is_float) {
      uint64_t u = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
      if (ec == std::errc() && p == digits.data() + digits.size()) {
        if (!neg) return J(u);
        if (u <= uint64_t(1) << 63) return J(u == uint64_t(1) << 63 ? INT64_MIN : -int64_t(u));
      }
      // Integers beyond 64 bits are read as floating values.
    }
    std::string_view all = s_.substr(start, i_ - start);
    double d = 0;
    auto [p, ec] = std::from_chars(all.data(), all.data() + all.size(), d);
    if (ec == std::errc::result_out_of_range) {
      // Overflow or underflow, told apart by the decimal magnitude m of 0.d1d2... x 10^m: the
      // significant integer digits, or minus the fraction's leading zeros, plus the exponent.
      // m > 0 means at least 0.1, so too large; otherwise the value is too small and reads as 0.
      int64_t magnitude = exp_value;
      if (size_t lead = digits.find_first_not_of('0'); lead != std::string_view::npos) {
        magnitude += int64_t(digits.size() - lead);
      } else {
        std::string_view fraction = s_.substr(frac_start, frac_end - frac_start);
        size_t zeros = fraction.find_first_not_of('0');
        magnitude -= int64_t(zeros == std::string_view::npos ? fraction.size() : zeros);
      }
      if (magnitude > 0) throw at("number out of range", i_);
      d = neg ? -0.0 : 0.0;
    } else if (ec != std::errc()) {
      throw at("invalid number", i_);
    }
    return J(d);
  }

  // Records `key`, met again in the object at path_. What the replaced member's value held is
  // gone with it: `inner` (that object's own) says which of the list it was.
  void note_repeated(const std::string& key,
                     std::unordered_map<std::string, std::pair<size_t, size_t>>& inner) {
    RepeatedKeys& out = *o_.repeated;
    if (auto it = inner.find(key); it != inner.end()) {
      for (size_t k = it->second.first; k < it->second.second; ++k) dropped_[k] = true;
      inner.erase(it);
    }
    out.repeats.push_back(RepeatedKeys::Repeat{current_place(), key});
    dropped_.push_back(false);
  }

  // The place of the value at path_, made with those of its ancestors that have none yet. Places
  // are made from the outside in, so a step that has one has ancestors that have theirs.
  size_t current_place() {
    RepeatedKeys& out = *o_.repeated;
    if (root_place_ == kNoPlace) {
      root_place_ = out.places.size();
      out.places.push_back(RepeatedKeys::Place{RepeatedKeys::kOutermost, {}, 1});
    }
    size_t from = path_.size();
    while (from > 0 && path_[from - 1].place == kNoPlace) --from;
    size_t parent = from == 0 ? root_place_ : path_[from - 1].place;
    for (size_t k = from; k < path_.size(); ++k) {
      Step& step = path_[k];
      step.place = out.places.size();
      out.places.push_back(RepeatedKeys::Place{
          parent, step.is_index ? std::to_string(step.index) : std::string(step.key), int(k) + 2});
      parent = step.place;
    }
    return parent;
  }

  // Removes the repeats that a replaced member took with it, keeping the others' order.
  void drop_replaced() {
    auto& repeats = o_.repeated->repeats;
    size_t kept = 0;
    for (size_t k = 0; k < repeats.size(); ++k)
      if (!dropped_[k]) {
        if (kept != k) repeats[kept] = std::move(repeats[k]);
        ++kept;
      }
    repeats.resize(kept);
  }

  static constexpr size_t kNoPlace = size_t(-1);

  // One step from the outermost value to the one being read: a member name (viewing the key string
  // of the enclosing object() call) or an array index, with the place of the value it leads to once
  // a repeat below needed one. Kept only for `repeated`.
  struct Step {
    std::string_view key;
    size_t index;
    bool is_index;
    size_t place;
  };

  std::string_view s_;
  const ParseOptions& o_;
  size_t i_ = 0;
  std::vector<Step> path_;
  size_t root_place_ = kNoPlace;
  std::vector<bool> dropped_;  // beside `repeated`'s list: taken with a replaced member
};

template <class To, class From>
To convert(const From& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      To out = To::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = convert<To>(it.value());
      return out;
    }
    case nlohmann::json::value_t::array: {
      To out = To::array();
      for (const auto& e : v) out.push_back(convert<To>(e));
      return out;
    }
    case nlohmann::json::value_t::string:
      return To(v.template get_ref<const std::string&>());
    case nlohmann::json::value_t::boolean:
      return To(v.template get<bool>());
    case nlohmann::json::value_t::number_unsigned:
      return To(v.template get<uint64_t>());
    case nlohmann::json::value_t::number_integer:
      return To(v.template get<int64_t>());
    case nlohmann::json::value_t::number_float:
      return To(v.template get<double>());
    case nlohmann::json::value_t::binary:
      return To::binary(v.get_binary());
    default:
      return To(nullptr);
  }
}

}  // namespace

std::vector<std::string> RepeatedKeys::path(size_t place) const {
  std::vector<std::string> out;
  for (size_t p = place; p != kOutermost && places[p].parent != kOutermost; p = places[p].parent)
    out.push_back(places[p].step);
  std::reverse(out.begin(), out.end());
  return out;
}

RepeatedKeys RepeatedKeys::below(std::string_view name) && {
  // Parents come before their children, so one pass maps every place inside the member.
  RepeatedKeys out;
  std::vector<size_t> moved(places.size(), kOutermost);
  for (size_t p = 0; p < places.size(); ++p) {
    Place& place = places[p];
    if (place.parent == kOutermost) continue;
    const bool top = places[place.parent].parent == kOutermost;
    if (top ? place.step != name : moved[place.parent] == kOutermost) continue;
    moved[p] = out.places.size();
    out.places.push_back(top ? Place{kOutermost, {}, 1}
                             : Place{moved[place.parent], std::move(place.step), place.depth - 1});
  }
  for (Repeat& r : repeats)
    if (moved[r.place] != kOutermost) out.repeats.push_back(Repeat{moved[r.place], std::move(r.key)});
  return out;
}

Json parse_json(std::string_view text, const ParseOptions& options) {
  return Parser<Json>(text, options).run();
}

OrderedJson parse_ordered_json(std::string_view text, const ParseOptions& options) {
  return Parser<OrderedJson>(text, options).run();
}

std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}
std::string dump_pretty(const OrderedJson& value) {
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}
namespace {

// Marks the bytes of a raw_json value.
constexpr std::uint64_t kRawTextSubtype = 0x7261;

// The compact form of nlohmann's serializer, written in bulk: valid UTF-8 text is copied in runs
// between the bytes that need an escape. Text that is not valid UTF-8 and floating numbers are
// left to the library, whose replacement and number forms are the reference. A first pass
// measures the exact length, so that a large answer is written into one buffer instead of being
// copied as it grows.
struct Measure {
  size_t n = 0;
  void add(char) { ++n; }
  void add(std::string_view s) { n += s.size(); }
};

struct Write {
  std::string& out;
  void add(char c) { out.push_back(c); }
  void add(std::string_view s) { out.append(s); }
};

bool is_ascii(std::string_view v) {
  unsigned char any = 0;
  for (char c : v) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

template <class Out>
void put_text(Out& out, const std::string& s) {
  const std::string_view v(s);
  if (!is_ascii(v) && !text::is_valid_utf8(v)) {
    out.add(nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return;
  }
  out.add('"');
  size_t run = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(v[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.add(v.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out.add("\\\"");
        break;
      case '\\':
        out.add("\\\\");
        break;
      case '\b':
        out.add("\\b");
        break;
      case '\t':
        out.add("\\t");
        break;
      case '\n':
        out.add("\\n");
        break;
      case '\f':
        out.add("\\f");
        break;
      case '\r':
        out.add("\\r");
        break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out.add(std::string_view(buf, 6));
      }
    }
  }
  out.add(v.substr(run));
  out.add('"');
}

template <class Out, class N>
void put_integer(Out& out, N n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.add(std::string_view(buf, size_t(end - buf)));
}

template <class Out, class J>
void put_value(Out& out, const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      out.add("null");
      return;
    case nlohmann::json::value_t::boolean:
      out.add(v.template get<bool>() ? "true" : "false");
      return;
    case nlohmann::json::value_t::number_unsigned:
      put_integer(out, v.template get<uint64_t>());
      return;
    case nlohmann::json::value_t::number_integer:
      put_integer(out, v.template get<int64_t>());
      return;
    case nlohmann::json::value_t::string:
      put_text(out, v.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::array: {
      out.add('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.add(',');
        first = false;
        put_value(out, e);
      }
      out.add(']');
      return;
    }
    case nlohmann::json::value_t::object: {
      out.add('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.add(',');
        first = false;
        put_text(out, it.key());
        out.add(':');
        put_value(out, it.value());
      }
      out.add('}');
      return;
    }
    case nlohmann::json::value_t::binary:
      if (v.get_binary().has_subtype() && v.get_binary().subtype() == kRawTextSubtype) {
        const auto& bytes = v.get_binary();
        out.add(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return;
      }
      [[fallthrough]];
    default:
      out.add(v.dump(-1, ' ', false, J::error_handler_t::replace));
      return;
  }
}

template <class J>
std::string compact_text(const J& value) {
  Measure m;
  put_value(m, value);
  std::string out;
  out.reserve(m.n);
  Write w{out};
  put_value(w, value);
  return out;
}

}  // namespace

OrderedJson raw_json(std::string_view text) {
  // Bytes of the same type as the vector's are copied in bulk, not one by one.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return OrderedJson::binary(std::vector<std::uint8_t>(bytes, bytes + text.size()), kRawTextSubtype);
}

OrderedJson raw_json(std::vector<std::uint8_t>&& text) {
  return OrderedJson::binary(std::move(text), kRawTextSubtype);
}

void append_json_string(std::string& out, const std::string& text) {
  Write w{out};
  put_text(w, text);
}

std::string dump_compact(const Json& value) { return compact_text(value); }
std::string dump_compact(const OrderedJson& value) { return compact_text(value); }

const Json* find_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string text_of(const Json& obj, const char* key) { return string_member(obj, key).value_or(""); }

const Json& member_or_null(const Json& obj, const char* key) {
  static const Json& null = *new Json;  // never freed: read from task threads until the end
  const Json* v = find_member(obj, key);
  return v ? *v : null;
}

std::optional<uint64_t> non_negative(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return uint64_t(v.get<int64_t>());
  return std::nullopt;
}

std::optional<uint64_t> unsigned_of(const Json& obj, const char* key) {
  const Json* v = find_member(obj, key);
  return v ? non_negative(*v) : std::nullopt;
}

OrderedJson to_ordered(const Json& value) { return convert<OrderedJson>(value); }
Json to_sorted(const OrderedJson& value) { return convert<Json>(value); }

void write_json(const std::filesystem::path& path, const Json& value, unsigned mode) {
  std::string text = dump_pretty(value);
  // An existing regular file that no longer parses is kept aside rather than overwritten.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    std::string reason;
    try {
      (void)read_json(path);
    } catch (const Error& e) {
      reason = e.text();
    }
    // A file written only for its owner may hold secrets: its kept copy stays private too.
    if (!reason.empty()) fs::set_aside_corrupt(path, reason, (mode & 077) == 0);
  }
  fs::write_file_atomic(path, text, mode);
}

Json read_json(const std::filesystem::path& path) {
  std::string text = with_context("read " + path.string(), [&] {
    std::string bytes = fs::read_file(path);
    if (!text::is_valid_utf8(bytes)) throw Error("stream did not contain valid UTF-8");
    return bytes;
  });
  return parse_json(text);
}

}  // namespace cv
