#pragma once
// Fakes of the identity services: one fake server that plays every outside account service
// (the identity platform, Xbox Live, XSTS, the Minecraft services, the session server, the
// profile lookup), tokens and skins to feed them, recorded social services, and the accounts
// fixture that puts them together over an isolated data folder and a test clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "auth/account.hpp"
#include "auth/offline_skin.hpp"
#include "core/json.hpp"
#include "core/services.hpp"
#include "logger/log.hpp"
#include "platform/error.hpp"
#include "platform/hash.hpp"
#include "settings/settings.hpp"
#include "support/fake_server.hpp"
#include "support/log_lines.hpp"
#include "support/test_support.hpp"

namespace cv::test {

inline const char* const kAccountEndpoints[] = {"MS_LOGIN",       "XBL_AUTH",   "XSTS_AUTH", "MC_SERVICES",
                                                "SESSION_SERVER", "MOJANG_API", "SITE"};

// A JSON Web Token with the given payload (header and signature are not looked at).
inline std::string make_jwt(const Json& payload) {
  return "eyJhbGciOiJub25lIn0." + hash::base64url_encode(dump_compact(payload)) + ".c2ln";
}
inline std::string java_token(const std::string& tag = "t1") {
  return make_jwt({{"profiles", {{"mc", "profile-" + tag}}}, {"tag", tag}});
}

// Only the 24 header bytes are read; the rest pads the file to `size`.
inline std::string make_png(uint32_t w, uint32_t h, size_t size = 100, char fill = 'x') {
  std::string b = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0d", 4) + "IHDR";
  for (uint32_t v : {w, h}) {
    b += char(v >> 24);
    b += char(v >> 16);
    b += char(v >> 8);
    b += char(v);
  }
  if (b.size() < size) b += std::string(size - b.size(), fill);
  return b;
}

// Form fields in the order they were sent.
inline std::vector<std::pair<std::string, std::string>> form_fields(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> out;
  auto decode = [](std::string s) {
    std::string o;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size()) {
        o += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        o += s[i] == '+' ? ' ' : s[i];
      }
    }
    return o;
  };
  size_t start = 0;
  while (start <= body.size()) {
    size_t amp = body.find('&', start);
    std::string pair = body.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    auto eq = pair.find('=');
    out.emplace_back(decode(pair.substr(0, eq)), eq == std::string::npos ? "" : decode(pair.substr(eq + 1)));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

inline FakeResponse json_reply(const Json& v, int status = 200) {
  FakeResponse r;
  r.status = status;
  r.body = dump_compact(v);
  return r;
}

// Counts the calls into the social service.
struct SocialRecorder {
  std::atomic<int> cleared{0};
  std::mutex mu;
  std::vector<OrderedJson> events;
  std::vector<auth::Account> mirrored;  // as stored when the mirror was asked
  std::unique_ptr<ScopedServices> installed;

  void install() {
    installed = std::make_unique<ScopedServices>([this](Services& s) {
      s.social.clear_session = [this] { ++cleared; };
      s.social.emit_event = [this](const OrderedJson& e) {
        std::lock_guard lock(mu);
        events.push_back(e);
      };
      s.social.upload_skin = [this](const std::string& account_id) {
        const auto stored = auth::load_accounts();
        std::lock_guard lock(mu);
        for (const auto& a : stored.accounts)
          if (a.id == account_id) mirrored.push_back(a);
      };
    });
  }
};

inline void change_settings(const std::function<void(Settings&)>& f) {
  Settings s = current_settings();
  f(s);
  store_settings(s);
}

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kAccountEndpoints)
      overrides_.push_back(std::make_unique<EndpointOverride>(name, server.url()));
    change_settings([](Settings& s) { s.msClientId = "test-client-id"; });
    social.install();
  }
  void TearDown() override { social.installed.reset(); }

  void english() {
    change_settings([](Settings& s) { s.language = "en"; });
  }

  static auth::Account msa(const std::string& tag, int64_t expires_at, std::string token = {}) {
    auth::Account a;
    a.id = "msa-" + tag;
    a.kind = "msa";
    a.username = "Player" + tag;
    a.uuid = tag;
    a.accessToken = token.empty() ? java_token(tag) : token;
    a.refreshToken = "refresh-" + tag;
    a.expiresAt = expires_at;
    a.xuid = "xuid-" + tag;
    return a;
  }
  static void seed(const std::vector<auth::Account>& accounts, const std::string& active) {
    auth::save_accounts(auth::AccountStore{active, accounts});
  }

  // Answers the Xbox Live, XSTS, Minecraft login and profile requests with success.
  void serve_chain(const std::string& mc_token, const Json& profile_skins = Json::array()) {
    server.serve("POST", "/user/authenticate", json_reply({{"Token", "xbl-token"}}));
    server.serve("POST", "/xsts/authorize",
                 json_reply({{"Token", "xsts-token"},
                             {"DisplayClaims", {{"xui", {{{"uhs", "uhs-1"}, {"xid", "xid-1"}}}}}}}));
    server.serve("POST", "/authentication/login_with_xbox",
                 json_reply({{"access_token", mc_token}, {"expires_in", 86400}}));
    server.serve(
        "GET", "/minecraft/profile",
        json_reply(
            {{"id", "0123456789abcdef0123456789abcdef"}, {"name", "Steve"}, {"skins", profile_skins}}));
  }

  IsolatedHome home;
  FakeServer server;
  std::vector<std::unique_ptr<EndpointOverride>> overrides_;
  SocialRecorder social;
};

}  // namespace cv::test
