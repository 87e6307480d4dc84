/*
 * Reads and checks the arguments of the page's commands, keeps the table of registered commands,
 * and turns a failed command into its answer text. The typed readers of Args reach a present
 * argument through need(), which refuses byte payloads, missing keys, keys given twice and texts
 * holding a NUL, and then check the type themselves. A failed check becomes an ArgError whose
 * reason is worded by json_type_mismatch. log_command_error sits at the other end: it sorts
 * whatever the body threw and logs only what is neither a PlainError nor an ArgError.
 */
#include "core/commands.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/json_members.hpp"
#include "logger/log.hpp"

namespace cv {

// The text is built once here because what() is noexcept and hands out a pointer into it.
ArgError::ArgError(std::string key, std::string command, std::string reason)
    : text_(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason)) {}

namespace {

// A text in the quoted, escaped form the JSON reader's messages use.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  // Read as unsigned char: with a signed char, the bytes of non-ASCII UTF-8 text would be
  // negative, fall below 0x20 and be escaped instead of copied.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += char(c);
    }
  }
  return out + "\"";
}

// Keeps a whole-valued float recognisable as a float: 3.0 formats as "3" and becomes "3.0", while
// 1e+30 already has an "e" and stays. NaN and infinity go first, or they would gain a ".0" too.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Describes the value found for an error message. Scalars are quoted with their value, arrays and
// objects named by kind only, so a large argument does not fill the message.
std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case Json::value_t::string:
      return "string " + quoted(v.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "byte array";
  }
}

// The first text (a string, or a member name) holding a NUL anywhere in `v`. Walks with its own
// stack: the page decides how deep a value nests.
const std::string* text_with_nul(const Json& v) {
  auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  std::vector<const Json*> todo{&v};
  while (!todo.empty()) {
    // The pop drops only the pointer; x still refers to the value inside `v`. The returned pointer
    // likewise points into `v` and lives no longer than it.
    const Json& x = *todo.back();
    todo.pop_back();
    if (x.is_string()) {
      if (has_nul(x.get_ref<const std::string&>())) return &x.get_ref<const std::string&>();
    } else if (x.is_object()) {
      for (auto it = x.begin(); it != x.end(); ++it) {
        if (has_nul(it.key())) return &it.key();
        todo.push_back(&it.value());
      }
    } else if (x.is_array()) {
      for (const auto& e : x) todo.push_back(&e);
    }
  }
  return nullptr;
}

// The expected names for which a whole number can be of the right type yet out of range.
bool names_integer(std::string_view expected) {
  return expected == "u8" || expected == "u16" || expected == "u32" || expected == "u64" ||
         expected == "i32" || expected == "i64";
}

}  // namespace

// An integer that does not fit an integer type is a wrong value; everything else is a wrong type.
// For "u32", -1 gives "invalid value: integer `-1`, expected u32", while 1.5 gives "invalid type:
// floating point `1.5`, expected u32".
std::string json_type_mismatch(const Json& found, std::string_view expected) {
  bool integer = found.is_number_integer();  // signed or unsigned, not floating
  return fmt::format("invalid {}: {}, expected {}", integer && names_integer(expected) ? "value" : "type",
                     unexpected(found), expected);
}

Args::Args(std::string command, Json args, bool raw_payload, RepeatedKeys repeated)
    : command_(std::move(command)),
      args_(std::move(args)),
      raw_payload_(raw_payload),
      repeated_(std::move(repeated)) {}

// The common gate of the readers. It checks presence and form but not type, and returns a
// reference into args_, valid as long as this Args.
const Json& Args::need(const char* key) const {
  if (raw_payload_)
    throw ArgError(key, command_,
                   fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                               command_, key));
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end()) {
      // Given twice, the argument leaves open which was meant; the parsed value holds the later.
      for (const RepeatedKeys::Repeat& r : repeated_.repeats)
        if (r.key == key && repeated_.places[r.place].parent == RepeatedKeys::kOutermost)
          throw ArgError(key, command_, fmt::format("duplicate field `{}`", r.key));
      // A NUL ends the text for the file system and C libraries, so a path or name holding one
      // would act as a shorter one than the checks saw; no argument needs one, so none may hold one.
      if (const std::string* bad = text_with_nul(*it))
        throw ArgError(key, command_,
                       fmt::format("invalid value: {}, expected text without NUL", unexpected(Json(*bad))));
      return *it;
    }
  }
  // Reached when the key is absent or the arguments are not an object. A null counts as present
  // and is left to the reader to judge.
  throw ArgError(key, command_, fmt::format("command {} missing required key {}", command_, key));
}

namespace {

// Never returns, which lets the readers use the value straight after a failed check has been
// handled, without a branch of their own.
[[noreturn]] void mismatch(const char* key, const std::string& command, const Json& v,
                           std::string_view expected) {
  throw ArgError(key, command, json_type_mismatch(v, expected));
}

}  // namespace

std::string Args::text(const char* key) const {
  const Json& v = need(key);
  if (!v.is_string()) mismatch(key, command_, v, "a string");
  return v.get<std::string>();
}

// Absent and null both give nothing; any other value that is not a string is still an error.
std::optional<std::string> Args::opt_text(const char* key) const {
  auto v = opt_value(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) mismatch(key, command_, *v, "a string");
  return v->get<std::string>();
}

uint32_t Args::u32(const char* key) const {
  const Json& v = need(key);
  auto n = non_negative(v);
  // The range is checked in 64 bits before narrowing: 4294967296 is refused here, where the cast
  // alone would turn it into 0.
  if (!n || *n > std::numeric_limits<uint32_t>::max()) mismatch(key, command_, v, "u32");
  return uint32_t(*n);
}

uint64_t Args::u64(const char* key) const {
  const Json& v = need(key);
  auto n = non_negative(v);
  if (!n) mismatch(key, command_, v, "u64");
  return *n;
}

int64_t Args::i64(const char* key) const {
  const Json& v = need(key);
  // Unsigned values are handled first because is_number_integer() is true for them too.
  // 9223372036854775808, one above the int64_t maximum, is refused here instead of wrapping to a
  // negative number.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) mismatch(key, command_, v, "i64");
    return int64_t(v.get<uint64_t>());
  }
  if (!v.is_number_integer()) mismatch(key, command_, v, "i64");
  return v.get<int64_t>();
}

bool Args::boolean(const char* key) const {
  const Json& v = need(key);
  if (!v.is_boolean()) mismatch(key, command_, v, "a boolean");
  return v.get<bool>();
}

std::vector<std::string> Args::texts(const char* key) const {
  const Json& v = need(key);
  if (!v.is_array()) mismatch(key, command_, v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    // One wrong element fails the whole argument. The message describes the element but carries
    // the array's key: ["a", 5] reports integer `5`.
    if (!e.is_string()) mismatch(key, command_, e, "a string");
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<double> Args::opt_number(const char* key) const {
  auto v = opt_value(key);
  if (!v) return std::nullopt;
  // Whole numbers are accepted as well and converted; beyond 2^53 the conversion may round.
  if (!v->is_number()) mismatch(key, command_, *v, "f64");
  return v->get<double>();
}

const Json& Args::value(const char* key) const { return need(key); }

// Checks the keys repeated inside one argument, at any depth, and leaves it to `refused` which of
// them matter. Repeats inside other arguments are not put to it.
const Json& Args::record(const char* key,
                         const std::function<bool(int depth, std::string_view key)>& refused) const {
  const Json& v = need(key);
  if (repeated_.repeats.empty()) return v;
  // Which places lie inside the argument: one pass, as a parent comes before its children.
  const auto& places = repeated_.places;
  std::vector<bool> inside(places.size(), false);
  for (size_t p = 0; p < places.size(); ++p) {
    const size_t parent = places[p].parent;
    if (parent == RepeatedKeys::kOutermost) continue;
    // A direct member of the argument object is inside when its step is the key; deeper places
    // copy their parent's answer. For key "updates", the place of "updates" is marked true, and so
    // are its elements and whatever they contain.
    inside[p] = places[parent].parent == RepeatedKeys::kOutermost ? places[p].step == key : inside[parent];
  }
  for (const RepeatedKeys::Repeat& r : repeated_.repeats) {
    // Depth 1 is the argument's own value, one below the argument object.
    if (inside[r.place] && refused(places[r.place].depth - 1, r.key))
      throw ArgError(key, command_, fmt::format("duplicate field `{}`", r.key));
  }
  return v;
}

std::optional<Json> Args::opt_value(const char* key) const {
  // A byte payload is deliberately not treated as absent: it goes on to need(), which throws. The
  // presence test comes first because need() would also throw for a missing key, which is allowed
  // here.
  if (!raw_payload_ && (!args_.is_object() || !args_.contains(key))) return std::nullopt;
  const Json& v = need(key);
  if (v.is_null()) return std::nullopt;
  return v;
}

void CommandRegistry::add(std::string name, RunsOn runs_on, CommandBody body) {
  // Checked before the insertion, as emplace would silently keep the first body and drop the
  // second.
  if (commands_.count(name)) throw std::logic_error("command registered twice: " + name);
  commands_.emplace(std::move(name), Command{runs_on, std::move(body)});
}

// Gives null for an unknown name. The pointer refers to the registry's own entry, and map entries
// do not move, so later registrations leave it valid.
const Command* CommandRegistry::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

// The names come in the map's byte order, not in the order of registration.
std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, cmd] : commands_) out.push_back(name);
  return out;
}

std::string log_command_error(const Error& e) {
  log::write_log_line("ERROR", "corvane_client_lib", e.text());
  return e.text();
}

std::string log_command_error() {
  try {
    // Rethrows the exception being handled so that the clauses below can sort it by type. With
    // none being handled, this statement ends the program.
    throw;
  } catch (const PlainError& e) {
    return e.text();
  } catch (const ArgError& e) {
    return e.text();
  } catch (...) {
    // Everything else is converted to an Error while still being handled, then logged and answered
    // by the overload above.
    return log_command_error(current_error());
  }
}

}  // namespace cv
