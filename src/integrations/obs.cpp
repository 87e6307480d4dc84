#include "integrations/obs.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "net/websocket.hpp"
#include "platform/error.hpp"
#include "platform/hash.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::integrations {

using Clock = std::chrono::steady_clock;

namespace {

std::mutex g_limits_mu;
ObsLimits g_limits;

ObsLimits current_limits() {
  std::lock_guard lock(g_limits_mu);
  return g_limits;
}

std::string sha256_base64(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return hash::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof(digest)));
}

Error not_responding() {
  return Error(tr("OBS neodpovídá — je spuštěný a má zapnutý WebSocket server?",
                  "OBS isn't responding — is it running with the WebSocket server enabled?"));
}
Error didnt_respond() { return Error(tr("OBS neodpověděl", "OBS didn't respond")); }
Error refused() {
  return Error(
      tr("OBS odmítl připojení — zkontroluj heslo.", "OBS refused the connection — check the password."));
}

// ws://host[:port][/path]; OBS on the local machine speaks plain WebSocket only.
void check_address(const std::string& url) {
  if (!text::starts_with(url, "ws://")) {
    throw Error(fmt::format("invalid WebSocket address {}: only ws:// addresses are supported", url));
  }
  try {
    net::parse_ws_address(url);
  } catch (const Error& e) {
    // An address with credentials is not repeated (the text is logged, and the part before "@"
    // may be a password); any other is, to show what is wrong with it.
    if (e.text() != "invalid WebSocket address") throw;
    throw Error(fmt::format("invalid WebSocket address {}", url));
  }
}

// One conversation with OBS over the launcher's WebSocket client, every step bounded by a
// deadline.
class Session {
 public:
  void open(const std::string& url, Clock::time_point deadline) {
    net::WebSocketOptions options;
    options.open_timeout = remaining(deadline);
    options.send_timeout = options.open_timeout;
    // OBS answers a close at once; one that does not must not hold a launch for long.
    options.close_timeout = std::chrono::milliseconds(1000);
    try {
      ws_ = std::make_unique<net::WebSocket>(url, options);
    } catch (const net::WebSocketTimeout&) {
      throw not_responding();
    } catch (const Error& e) {
      throw Error(e.chain().back());  // the system's own words, as OBS users know them
    }
  }

  // False when the connection ended under the send (OBS may close at any moment): what OBS
  // sent before its close is still to be read, and the close is reported as a read finds it.
  bool send(const Json& msg, Clock::time_point deadline) {
    if (Clock::now() >= deadline) throw didnt_respond();
    try {
      ws_->send_text(dump_compact(msg));
      return true;
    } catch (const net::WebSocketTimeout&) {
      throw didnt_respond();
    } catch (const Error& e) {
      send_failure_ = e.chain().back();
      return false;
    }
  }

  enum class Got { Text, Other, Closed, TimedOut };

  // The next message: its text in `text` for a text message.
  Got receive(Clock::time_point deadline, std::string& text) {
    // Checked first, so a listener that keeps talking cannot outlast the deadline.
    if (Clock::now() >= deadline) return Got::TimedOut;
    std::optional<net::WsMessage> m;
    try {
      m = ws_->read(remaining(deadline));
    } catch (const Error& e) {
      throw Error(e.chain().back());
    }
    // After a failed send, a connection that stays silent has failed: its own words, not a wait.
    if (!m && send_failure_) throw Error(*send_failure_);
    if (!m) return Got::TimedOut;
    if (m->kind == net::WsMessage::Kind::Close || m->kind == net::WsMessage::Kind::End) return Got::Closed;
    if (m->kind != net::WsMessage::Kind::Text) return Got::Other;
    text = std::move(m->data);
    return Got::Text;
  }

  // A close message with the normal code; its failure does not matter.
  void close() { ws_->close(); }

 private:
  static std::chrono::milliseconds remaining(Clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  }

  std::unique_ptr<net::WebSocket> ws_;
  std::optional<std::string> send_failure_;
};

}  // namespace

ObsLimits set_obs_limits(ObsLimits limits) {
  std::lock_guard lock(g_limits_mu);
  std::swap(g_limits, limits);
  return limits;
}

std::string obs_authentication(const std::string& password, const std::string& salt,
                               const std::string& challenge) {
  return sha256_base64(sha256_base64(password + salt) + challenge);
}

std::vector<Json> obs_request(const std::vector<ObsRequest>& requests) {
  const Settings settings = current_settings();
  const std::string url(text::trim(settings.obsUrl));
  const std::string& password = settings.obsPassword;
  const ObsLimits limits = current_limits();

  check_address(url);
  // Every wait ends by its own limit or by the end of the whole exchange, whichever comes first.
  const auto end = Clock::now() + limits.exchange;
  auto within = [&](std::chrono::milliseconds limit) { return std::min(Clock::now() + limit, end); };
  Session session;
  session.open(url, within(limits.open));

  // The Hello: the first text message. The protocol sets no limit here; a listener that never
  // sends one must not hold a launch, so it gets the same bound as every later wait.
  std::string text;
  for (;;) {
    auto got = session.receive(within(limits.message), text);
    if (got == Session::Got::Text) break;
    if (got == Session::Got::Closed) throw Error(tr("OBS ukončil spojení", "OBS closed the connection"));
    if (got == Session::Got::TimedOut) throw didnt_respond();
  }
  const Json hello = parse_json(text);

  Json identify = {{"op", 1}, {"d", {{"rpcVersion", 1}}}};
  const Json* d = hello.is_object() && hello.contains("d") ? &hello["d"] : nullptr;
  if (d && d->is_object() && d->contains("authentication") && (*d)["authentication"].is_object()) {
    const Json& auth = (*d)["authentication"];
    auto str = [&](const char* key) {
      return auth.contains(key) && auth[key].is_string() ? auth[key].get<std::string>() : std::string();
    };
    identify["d"]["authentication"] = obs_authentication(password, str("salt"), str("challenge"));
  }
  const bool identify_sent = session.send(identify, within(limits.message));

  std::vector<Json> results;
  bool identified = false;
  // A failed send leaves nothing more to send; the reads below find how the connection ended.
  bool sent = !identify_sent;
  for (;;) {
    if (identify_sent && results.size() >= requests.size()) {
      session.close();
      return results;
    }
    if (identified && !sent) {
      for (size_t i = 0; i < requests.size(); ++i) {
        Json msg = {{"op", 6},
                    {"d",
                     {{"requestData", requests[i].data},
                      {"requestId", std::to_string(i)},
                      {"requestType", requests[i].type}}}};
        if (!session.send(msg, within(limits.message))) break;
      }
      sent = true;
    }
    auto got = session.receive(within(limits.message), text);
    if (got == Session::Got::TimedOut) throw didnt_respond();
    if (got == Session::Got::Closed) throw refused();
    if (got == Session::Got::Other) continue;
    const Json msg = parse_json(text);
    const Json* op = msg.is_object() && msg.contains("op") ? &msg["op"] : nullptr;
    if (!op || !op->is_number_integer() || op->get<int64_t>() < 0) continue;
    const int64_t code = op->get<int64_t>();
    if (code == 2) {
      identified = true;
    } else if (code == 7) {
      results.push_back(msg.contains("d") ? msg["d"] : Json());
    }
  }
}

std::vector<std::string> obs_test() {
  auto results = obs_request({{"GetSceneList", Json::object()}});
  std::vector<std::string> names;
  if (results.empty() || !results[0].is_object()) return names;
  const Json& first = results[0];
  if (!first.contains("responseData") || !first["responseData"].is_object()) return names;
  const Json& data = first["responseData"];
  if (!data.contains("scenes") || !data["scenes"].is_array()) return names;
  const Json& scenes = data["scenes"];
  for (auto it = scenes.rbegin(); it != scenes.rend(); ++it) {
    if (it->is_object() && it->contains("sceneName") && (*it)["sceneName"].is_string()) {
      names.push_back((*it)["sceneName"].get<std::string>());
    }
  }
  return names;
}

}  // namespace cv::integrations
