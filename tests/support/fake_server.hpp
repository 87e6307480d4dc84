#pragma once
// An in-process HTTP server on 127.0.0.1 (port 0) that plays an outside service in tests:
// routes, a record of every request, injected failures and a count of requests in flight.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cv::test {

struct FakeRequest {
  std::string method;
  std::string path;                                 // decoded path, without the query
  std::string target;                               // raw path and query as sent
  std::string query;                                // raw query, without "?"
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  uint64_t body_size = 0;  // bytes received (also for a body only counted, see count_bodies)
  std::optional<std::string> header(const std::string& name) const;  // case-insensitive
  std::optional<std::string> param(const std::string& name) const;   // decoded query parameter
};

// Every member has a default, so designated initializers may name only what a test needs.
struct FakeResponse {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};
  std::chrono::milliseconds delay{0};        // before the answer starts
  bool drop = false;                         // close the connection without an answer (curl sends the
                                             // request again once when that connection was reused)
  bool chunked = false;                      // send without Content-Length
  size_t piece = 0;                          // >0: send the body in pieces of this size...
  std::chrono::milliseconds piece_delay{0};  // ...with this pause between them
  size_t cut_after = SIZE_MAX;               // close the connection after this many body bytes
};

using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;

// PEM files of the certificate (and its key) an https fake presents.
struct FakeTls {
  std::string cert_file;
  std::string key_file;
};

class FakeServer {
 public:
  FakeServer();  // listens at once
  // The same over TLS; url() then starts with "https://". The shared client trusts only its
  // built-in roots, so this serves tests of refused certificates.
  explicit FakeServer(const FakeTls& tls);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const;
  std::string url() const;  // "http://127.0.0.1:<port>"

  // Exact path (no query). A later route for the same method and path replaces the earlier one.
  // HEAD requests use the GET route unless they have their own.
  void route(const std::string& method, const std::string& path, FakeHandler handler);
  void serve(const std::string& method, const std::string& path, FakeResponse response);
  // Any path starting with `prefix`; exact routes win, then the longest prefix.
  void route_prefix(const std::string& method, const std::string& prefix, FakeHandler handler);
  // Bodies sent to `path` are counted, not kept (FakeRequest::body stays empty): large uploads
  // pass through without the fake holding them.
  void count_bodies(const std::string& path);
  // The next `times` requests for `path` answer `status` (or drop, with status 0) before the route.
  void fail_next(const std::string& path, int status, int times = 1);

  std::vector<FakeRequest> requests() const;
  size_t count(const std::string& path) const;
  size_t total_requests() const;
  void clear_requests();
  // A request is in flight while its handler runs (delay included), not while its body is sent.
  int in_flight() const;
  int max_in_flight() const;
  // Connections are counted from accept to close (each one holds a server thread meanwhile).
  int max_connections() const;       // most connections open at once
  size_t total_connections() const;  // connections accepted since the start

  void stop();

 private:
  void start();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cv::test
