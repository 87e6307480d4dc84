#pragma once
// The maker's web service as the social client sees it (REST under /social), and the game
// vendor's session-server join, on one fake server on 127.0.0.1. Accounts, tokens and the
// replies of every route are the real service's shapes; switches below give the variants that
// tests of failures need. Requests are recorded (bodies and queries) for the tests to read.
//
// The presence socket (/social/ws) is served by `sockets`, which also passes every other request
// on to the REST routes: point SOCIAL at front_url() to have both on one address. `sockets` also
// serves the world relay (/social/relay/host, /join, /data): a join is announced on the world's
// control socket as {"type":"open","conn":…,"guest":{…}}, paired with the data connection that
// names that conn, and binary frames are forwarded both ways until either side ends.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/fake_server.hpp"
#include "support/ws_server.hpp"

namespace cv::test {

struct FakeSocialUser {
  std::string uuid;
  std::string name;
  std::string password;  // empty: a Microsoft player, signed in through the session server only
};

class FakeSocial {
 public:
  FakeSocial();
  // Stops serving first: a late request (a background task of the code under test) must not
  // meet the fake half taken down.
  ~FakeSocial();
  FakeSocial(const FakeSocial&) = delete;
  FakeSocial& operator=(const FakeSocial&) = delete;

  std::string url() const { return server.url(); }
  // The endpoints to point here: the service and the vendor's session server.
  static std::vector<std::string> endpoints() { return {"SOCIAL", "SESSION_SERVER"}; }

  FakeSocialUser add_user(const std::string& name, const std::string& uuid, const std::string& password = "");
  // A valid token for the player (as a sign-in would give).
  std::string issue_token(const std::string& name);
  // Later calls with the token answer 401 {"error":"session expired"}.
  void expire_token(const std::string& token);
  std::optional<FakeSocialUser> user_for_token(const std::string& token) const;

  // Variants.
  struct Variants {
    bool challenge_without_server_id = false;
    int join_status = 204;  // the session server's answer to a join
    bool password_reply_without_token = false;
    bool me_fails_with_html = false;     // GET /me answers 500 with an HTML page
    std::optional<std::string> me_name;  // GET /me names the player so (another case, another name)
    int skin_status = 200;               // PUT /skin; 413 answers {"error":"file is over 300 MB"}
    int upload_status = 200;             // POST /upload
    bool world_id_is_number = false;     // POST /worlds answers {"id": 1}
    Json world_online = true;            // GET /worlds/<id> answers {"online": this}
    int modbot_status = 200;             // POST /modbot: 429 and 502 are the service's refusals
    bool relay_guest_offline = false;    // the "guest" of an announced join plays in offline mode
    long long relay_cut_after = -1;      // a relay pipe ends once this many bytes reached the guest
    bool upload_without_url = false;     // POST /upload answers {"size": n} only
  };
  Variants variants() const;
  void set_variants(const Variants& v);

  // What the lists answer (GET /friends {friends, incoming, outgoing} and GET /party {party,
  // invites} start empty).
  void set_reply(const std::string& route, const Json& reply);  // "/friends", "/party", "/capes", ...
  // The next request to `route` (method and path as the service sees it, e.g. "POST /friends/request")
  // fails with `status` and {"error": text}.
  void fail_next(const std::string& route, int status, const std::string& error_text);

  // The clip feed: POST /clips/publish adds a clip, GET /clips/feed pages through them newest
  // first (kFeedPage a page; hashtag, player and mine filter), POST /clips/like toggles the
  // caller's like, POST /clips/report records, POST /clips/delete removes the caller's own clip.
  static constexpr size_t kFeedPage = 20;
  // A published clip as the service stores it ({id, url, thumb, title, description, tags,
  // hashtags, durationMs, height, captured, created}), owned by `owner` (a known player's name);
  // answers its id.
  std::string add_feed_clip(const std::string& owner, const Json& clip);
  // Reports received, {id, reason, by}, oldest first.
  std::vector<Json> feed_reports() const;

  // Bodies received on `route` ("POST /messages"), parsed as JSON (null when not JSON).
  std::vector<Json> bodies(const std::string& route) const;
  // Requests received on `route`, as the fake server recorded them.
  std::vector<FakeRequest> requests(const std::string& route) const;

  // The relay. The host control socket of `world` (the latest one), waiting up to `timeout`.
  std::shared_ptr<FakeWsConnection> relay_control(
      const std::string& world, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends `message` on the world's control socket; false when no host is connected.
  bool relay_announce(const std::string& world, const Json& message);
  // A data connection for `conn` that no join took (after relay_announce), for the test to drive.
  std::shared_ptr<FakeWsConnection> relay_data(const std::string& conn,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Relay upgrade requests seen so far (path and query as sent), refused ones included.
  std::vector<std::string> relay_targets() const;
  // Pipes (a join paired with its data connection) forwarding now.
  size_t relay_pipes() const;

 private:
  // What the servers' threads read is declared before the servers, so it is destroyed after them
  // and no late request or upgrade meets it freed.
  struct Relay;
  struct FeedClip {
    Json record;  // what the service stores, without the viewer's view
    std::string owner_uuid;
    std::string owner_name;
    std::vector<std::string> liked_by;  // player uuids
  };

  mutable std::mutex mu_;
  std::vector<FakeSocialUser> users_;
  std::vector<std::pair<std::string, std::string>> tokens_;  // token, player name
  std::vector<std::string> expired_;
  std::vector<std::string> joined_server_ids_;
  std::vector<std::pair<std::string, std::pair<int, std::string>>> failures_;
  std::vector<std::pair<std::string, Json>> replies_;
  std::vector<std::pair<std::string, Json>> profiles_;  // player uuid, what PUT /me stored
  std::vector<Json> messages_;                          // every POST /messages, oldest first
  std::vector<FeedClip> feed_;                          // oldest first
  std::vector<Json> reports_;
  Variants variants_;
  int counter_ = 0;
  std::shared_ptr<Relay> relay_;  // shared with the relay's connection threads

 public:
  FakeServer server;
  // Upgrades on /social/ws with a token the fake issued are accepted (the test takes the
  // connection with next_connection()); any other is refused with 401.
  FakeWsServer sockets;
  std::string front_url() const { return sockets.http_url(); }

 private:
  FakeResponse answer(const FakeRequest& req);
  FakeResponse authed(const FakeRequest& req, const std::string& route, const FakeSocialUser& user);
  Json own_record(const FakeSocialUser& user, const std::optional<std::string>& name);
  FakeResponse feed_route(const FakeRequest& req, const std::string& route, const FakeSocialUser& user);
};

}  // namespace cv::test
