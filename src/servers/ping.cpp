/*
 * Asks a game server for its status and turns the reply into the page's answer. ping_server splits
 * the typed address, looks up an SRV record when no port was given, then drives one
 * StatusConnection through connect, send and the reads, and passes the parsed JSON to ping_result.
 * The connection wraps asynchronous operations so that they read as blocking calls sharing one
 * deadline. A failed SRV lookup falls back to the typed host, while a failure in the exchange or
 * in parsing the reply throws.
 */
#include "servers/ping.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <map>

#include "core/json_members.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::servers {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// A resolver reply is a few hundred bytes; anything far larger is not one.
constexpr uint64_t kMaxResolverReply = 64 * 1024;
constexpr const char* kPngDataUrl = "data:image/png;base64,";

// A name that can be put into the resolver's query: printable, no blanks, within DNS's length.
bool lookup_name_ok(std::string_view host) {
  // Bytes from 0x80 up pass the test below, so a name with accented letters is still looked up;
  // the query percent-encodes it.
  if (host.empty() || host.size() > 253 || !text::is_valid_utf8(host)) return false;
  return std::none_of(host.begin(), host.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

// Holds the named colours only. A value outside the table, such as a hex colour, adds no code and
// its text is still kept.
const std::map<std::string, char, std::less<>>& colour_codes() {
  static const std::map<std::string, char, std::less<>> codes = {
      {"black", '0'},     {"dark_blue", '1'},    {"dark_green", '2'}, {"dark_aqua", '3'},
      {"dark_red", '4'},  {"dark_purple", '5'},  {"gold", '6'},       {"gray", '7'},
      {"dark_gray", '8'}, {"blue", '9'},         {"green", 'a'},      {"aqua", 'b'},
      {"red", 'c'},       {"light_purple", 'd'}, {"yellow", 'e'},     {"white", 'f'},
  };
  return codes;
}

// Walks the component depth first: its own codes, its text, then its `extra` children in order.
// The colour goes before bold because a legacy colour code resets the formatting before it. A
// gold, bold "Hi" becomes "§6§lHi".
void flatten_into(const Json& c, std::string& out) {
  if (c.is_string()) {
    out += c.get_ref<const std::string&>();
  } else if (c.is_array()) {
    for (const auto& e : c) flatten_into(e, out);
  } else if (c.is_object()) {
    if (auto colour = string_member(c, "color")) {
      auto it = colour_codes().find(*colour);
      if (it != colour_codes().end()) (out += "\u00a7") += it->second;
    }
    if (const Json* bold = find_member(c, "bold"); bold && bold->is_boolean() && bold->get<bool>())
      out += "\u00a7l";
    if (auto t = string_member(c, "text")) out += *t;
    if (const Json* extra = find_member(c, "extra")) flatten_into(*extra, out);
  }
}

// The end of the stream is asio's own error, not a system one, so it is tested first. System
// errors get the program's own wording; others, such as a failed name lookup, keep their
// category's message.
std::string io_error_text(const error_code& ec) {
  if (ec == asio::error::eof) return "unexpected end of file";
  if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
  return ec.message();
}

// One status exchange on a private io_context. Every operation runs until the shared deadline;
// when it passes, the socket is closed and the exchange fails as not responding.
class StatusConnection {
 public:
  explicit StatusConnection(std::chrono::steady_clock::time_point deadline) : deadline_(deadline) {}

  // A literal IP address connects directly. Otherwise the name is resolved first and the endpoints
  // found are tried in turn until one accepts.
  void connect(const HostPort& target) {
    error_code ec;
    const auto address = asio::ip::make_address(target.host, ec);
    if (!ec) {
      run([&](auto done) { socket_.async_connect(tcp::endpoint(address, target.port), done); });
      return;
    }
    tcp::resolver::results_type found;
    run([&](auto done) {
      resolver_.async_resolve(target.host, std::to_string(target.port),
                              [&found, done](const error_code& e, tcp::resolver::results_type r) {
                                // Must be stored before done(e) is reported, since the connect
                                // step below reads it once run() returns.
                                found = std::move(r);
                                done(e);
                              });
    });
    run([&](auto done) {
      asio::async_connect(socket_, found, [done](const error_code& e, const tcp::endpoint&) { done(e); });
    });
  }

  // The buffer only refers to `bytes`; that is enough because run() does not return before the
  // handler has finished.
  void send(const std::string& bytes) {
    run([&](auto done) {
      asio::async_write(socket_, asio::buffer(bytes), [done](const error_code& e, size_t) { done(e); });
    });
  }

  // Takes seven bits per byte, lowest group first, until a byte without the high bit. AC 02 gives
  // 0x2C + (2 << 7) = 300. A fifth byte that still has the high bit set is an error.
  uint32_t read_varint() {
    uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
      const auto byte = static_cast<unsigned char>(read_byte());
      value |= uint32_t(byte & 0x7f) << (7 * i);
      if (!(byte & 0x80)) return value;
    }
    throw Error("varint too long");
  }

  // Exactly `n` bytes; the buffer is allocated only for a size the caller has accepted.
  std::string read_exact(size_t n) {
    std::string out(n, '\0');
    // read_byte reads ahead, so the start of the body may already be in the buffer and has to be
    // used first. With 400 bytes buffered and n = 1000, 400 are copied and 600 come from the
    // socket.
    const size_t have = std::min(n, buffered_.size() - pos_);
    std::copy_n(buffered_.data() + pos_, have, out.data());
    pos_ += have;
    if (have < n) {
      run([&](auto done) {
        asio::async_read(socket_, asio::buffer(out.data() + have, n - have),
                         [done](const error_code& e, size_t) { done(e); });
      });
    }
    return out;
  }

  void close() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  // Refills in blocks of up to 512 bytes instead of one receive per byte. The end of the stream
  // arrives as an error and throws in run(), so at least one byte is there when the buffer is
  // indexed.
  char read_byte() {
    if (pos_ == buffered_.size()) {
      buffered_.resize(512);
      size_t got = 0;
      run([&](auto done) {
        socket_.async_read_some(asio::buffer(buffered_), [&got, done](const error_code& e, size_t n) {
          got = n;
          done(e);
        });
      });
      buffered_.resize(got);
      pos_ = 0;
    }
    return buffered_[pos_++];
  }

  // Runs one asynchronous operation to its end. `start` receives a completion callback that stores
  // the error code in `result`; a result still empty after run_until means that the deadline came
  // first. The handlers refer to locals of this frame and of the caller's, so none may be left
  // pending on return.
  template <class Start>
  void run(Start start) {
    std::optional<error_code> result;
    start([&result](const error_code& e) { result = e; });
    // An io_context that ran out of work in the previous operation stays stopped, and would return
    // at once without this.
    io_.restart();
    io_.run_until(deadline_);
    if (!result) {
      // Out of time: cancel what is pending and let its handler finish before the frame goes.
      error_code ignored;
      resolver_.cancel();
      socket_.close(ignored);
      io_.restart();
      io_.run();
      throw Error(tr("Server neodpovídá", "The server isn't responding"));
    }
    if (*result) throw Error(io_error_text(*result));
  }

  std::chrono::steady_clock::time_point deadline_;
  // Declared before the resolver and the socket: both are built on it and have to be destroyed
  // before it.
  asio::io_context io_;
  tcp::resolver resolver_{io_};
  tcp::socket socket_{io_};
  // The bytes from pos_ to the end are received but not yet consumed.
  std::string buffered_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + uint32_t(c - '0');
    // Checked after each digit, so `value` stays at or below 655359 before the test and cannot
    // overflow, however long the text. "65536" is refused, "+080" gives 80.
    if (value > 65535) return std::nullopt;
  }
  return uint16_t(value);
}

// "host:25570" gives "host" and 25570. In "host:abc" the tail is no port, so the whole text stays
// the host.
std::pair<std::string, std::optional<uint16_t>> parse_address(std::string_view address) {
  const std::string_view trimmed = text::trim(address);
  const auto colon = trimmed.rfind(':');
  if (colon != std::string_view::npos) {
    if (auto port = parse_port(trimmed.substr(colon + 1)))
      return {std::string(trimmed.substr(0, colon)), port};
  }
  return {std::string(trimmed), std::nullopt};
}

// Each failure, from a refused name to a malformed record, gives nothing instead of throwing, so
// the caller can go on with the typed host.
std::optional<HostPort> srv_lookup(const std::string& host, const std::string& resolver_base) {
  // The name goes into a query: one that could not be a DNS name is not asked about at all.
  if (!lookup_name_ok(host)) return std::nullopt;
  net::HttpRequest request;
  request.url =
      resolver_base + "/dns-query?name=" + text::percent_encode("_minecraft._tcp." + host) + "&type=SRV";
  request.headers = {{"accept", "application/dns-json"}};
  request.max_body = kMaxResolverReply;
  Json reply;
  try {
    reply = parse_json(net::http_client().send(request).body);
  } catch (...) {
    return std::nullopt;
  }
  const Json* answer = find_member(reply, "Answer");
  if (!answer || !answer->is_array()) return std::nullopt;
  for (const auto& record : *answer) {
    const Json* type = find_member(record, "type");
    // An answer may also list other record types, such as an alias on the way to the name; those
    // are passed over.
    if (!type || !type->is_number_integer() || type->get<int64_t>() != 33) continue;
    // Only the first SRV record counts, usable or not.
    auto data = string_member(record, "data");
    if (!data) return std::nullopt;
    // The record's text is priority, weight, port and target. "0 5 25570 node." gives port 25570
    // and host "node", without the dot that ends an absolute DNS name.
    const auto fields = text::split_whitespace(*data);
    if (fields.size() < 4) return std::nullopt;
    auto port = parse_port(fields[2]);
    if (!port) return std::nullopt;
    std::string target(fields[3]);
    while (!target.empty() && target.back() == '.') target.pop_back();
    return HostPort{std::move(target), *port};
  }
  return std::nullopt;
}

std::string encode_varint(int32_t value) {
  // Unsigned, so that the shift brings in zeros and the loop ends for negatives too: -1 becomes FF
  // FF FF FF 0F. 300 becomes AC 02.
  auto v = static_cast<uint32_t>(value);
  std::string out;
  do {
    auto byte = static_cast<unsigned char>(v & 0x7f);
    v >>= 7;
    if (v) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (v);
  return out;
}

// The added 1 counts the packet id byte. An empty payload therefore becomes 01 00.
std::string encode_packet(std::string_view payload) {
  std::string out = encode_varint(static_cast<int32_t>(payload.size() + 1));
  out.push_back('\0');
  out.append(payload);
  return out;
}

// Both packets are joined so that one write sends them. The host's length is counted in bytes, and
// the port goes high byte first: 25565 is sent as 63 DD.
std::string status_request_bytes(const HostPort& target) {
  std::string payload = encode_varint(-1);
  payload += encode_varint(static_cast<int32_t>(target.host.size()));
  payload += target.host;
  payload.push_back(static_cast<char>(target.port >> 8));
  payload.push_back(static_cast<char>(target.port & 0xff));
  payload += encode_varint(1);
  return encode_packet(payload) + encode_packet({});
}

std::string flatten_motd(const Json& component) {
  std::string out;
  flatten_into(component, out);
  return out;
}

// Sets the same six members whatever the status lacks: absent counts become 0, absent texts are
// empty and an unusable icon is null.
OrderedJson ping_result(const Json& status, uint64_t ping_ms) {
  const Json* description = find_member(status, "description");
  const Json* version = find_member(status, "version");
  OrderedJson r = OrderedJson::object();
  r["online"] = unsigned_of(member_or_null(status, "players"), "online").value_or(0);
  r["max"] = unsigned_of(member_or_null(status, "players"), "max").value_or(0);
  r["motd"] = description ? flatten_motd(*description) : std::string();
  r["version"] = (version ? string_member(*version, "name") : std::nullopt).value_or("");
  // The icon becomes an image source on the page: only a PNG data URL is passed on.
  auto icon = string_member(status, "favicon");
  if (icon && text::starts_with(*icon, kPngDataUrl))
    r["icon"] = *icon;
  else
    r["icon"] = nullptr;
  r["pingMs"] = ping_ms;
  return r;
}

OrderedJson ping_server(std::string_view address, const PingOptions& options) {
  auto [host, port] = parse_address(address);
  HostPort target{host, port.value_or(25565)};
  if (!port) {
    const std::string base = options.resolver.empty() ? net::endpoint("DOH") : options.resolver;
    // Replaces host and port together, so the handshake also names the SRV target and not the
    // typed host.
    if (auto srv = srv_lookup(host, base)) target = *srv;
  }
  // The deadline is set only after the SRV lookup, which therefore takes nothing from the
  // exchange's time.
  StatusConnection conn(std::chrono::steady_clock::now() + options.timeout);
  const auto started = monotonic_now();
  conn.connect(target);
  conn.send(status_request_bytes(target));
  (void)conn.read_varint();  // packet length
  (void)conn.read_varint();  // packet id
  const uint32_t size = conn.read_varint();
  // Must come before read_exact, which allocates the announced size. A negative length reads as a
  // huge unsigned number and is refused here too.
  if (size > kMaxStatusBytes) throw Error(tr("odpověď je moc velká", "the response is too large"));
  const std::string body = conn.read_exact(size);
  // Covers resolving the target, connecting, sending and receiving the whole body, so it is more
  // than one network round trip. Parsing is left out.
  const auto elapsed = monotonic_now() - started;
  const uint64_t ping_ms =
      elapsed.count() < 0 ? 0
                          : uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  const Json status = parse_json(body);
  conn.close();
  return ping_result(status, ping_ms);
}

}  // namespace cv::servers
