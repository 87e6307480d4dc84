#pragma once
// The one shared HTTP client of the process (libcurl underneath; DNS answers and TLS sessions
// shared, connections kept per thread). Requests are blocking calls, made from task threads; any number may
// run at once. Transport failures throw cv::Error with the client's own description.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "platform/error.hpp"

namespace cv::net {

inline constexpr const char* kUserAgent = "CorvaneClient/0.1.0 (+https://corvane-client.invalid)";

struct MultipartPart {
  std::string name;
  std::string data;
  std::string filename;      // empty: a plain field
  std::string content_type;  // empty: the library's default
};

struct HttpResponse;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // added to the defaults
  std::string body;
  // A body streamed from its source instead of `body`: called for the next piece with a buffer of
  // `size` bytes, it returns how many it filled (0 ends the body early, which fails the transfer
  // short of `body_length`); a throw aborts the transfer with its text. `body_length` is sent as
  // Content-Length. No content type is added.
  std::function<size_t(char* buffer, size_t size)> body_source;
  uint64_t body_length = 0;
  std::vector<MultipartPart> multipart;  // non-empty: a multipart/form-data body
  bool follow_redirects = true;
  // Accept a plain http URL that is not an overridden endpoint (page-given addresses).
  bool allow_plain_http = false;
  // Page-given addresses: connect only to public addresses (net/address.hpp). Every connection's
  // resolved address is checked, redirects included, and none is reused; through a proxy the names
  // of the address and of each redirect target are resolved and checked here instead. A refusal
  // fails with "refused to connect to {address}: not a public address".
  bool public_only = false;
  // Streaming: called for every piece of a 2xx response's body as it arrives instead of
  // collecting it (other statuses' bodies are collected into `body`); returning false aborts
  // the transfer with the error "aborted".
  std::function<bool(std::string_view piece)> on_body;
  // Called once the final response's head is complete (status and headers, no body yet), so a
  // streaming caller can learn the announced length before the first piece.
  std::function<void(const HttpResponse& head)> on_head;
  // Cap on a collected body; a larger one fails with "response body too large".
  std::optional<uint64_t> max_body;
  // A file download: no limit on the whole request while bytes keep coming, but the transfer
  // fails with "transfer stalled: nothing received for {n} s" once none has come for the stall
  // limit (30 s), from the request on, head and body alike.
  bool file_transfer = false;
};

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;                                          // empty when streamed
  std::string effective_url;
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
  bool ok() const { return status >= 200 && status <= 299; }
};

// "404 Not Found"; a code without a standard phrase: "599 <unknown status code>".
std::string status_text(int status);

// Thrown by send when the final response's head arrived but its body could not be read
// (time-out, cut connection); the message is the client's own description.
class ResponseBodyError : public Error {
 public:
  ResponseBodyError(int status, std::string message);
  int status() const { return status_; }

 private:
  int status_;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends one request; throws cv::Error when no response arrives (connection, TLS, time-out,
  // too many redirects). Any status is a response.
  virtual HttpResponse send(const HttpRequest& request) = 0;
};

// A request with a JSON body (text the caller has dumped) and its content type.
HttpRequest json_request(std::string method, std::string url, std::string json);

// The shared client, built once on first use.
HttpClient& http_client();

// GET of one JSON value: errors "GET {url}: {cause}" (WARN logged),
// "GET {url} -> {status}", "error decoding response body: {reason}".
Json get_json(const std::string& url);

// Test seam: time-outs (defaults 15 s connect, 300 s whole request).
void set_http_timeouts_for_tests(std::chrono::milliseconds connect, std::chrono::milliseconds total);

// Test seam: how long a file transfer may go without receiving a byte (default 30 s).
void set_stall_limit_for_tests(std::chrono::milliseconds limit);

}  // namespace cv::net
