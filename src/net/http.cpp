#include "net/http.hpp"

#include <curl/curl.h>
#include <netdb.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "logger/log.hpp"
#include "net/address.hpp"
#include "net/endpoints.hpp"
#include "net/tls_roots.hpp"
#include "platform/error.hpp"

namespace cv::net {

extern const std::string_view kBuiltinRoots;

namespace {

std::atomic<long> g_connect_ms{15'000};
std::atomic<long> g_total_ms{300'000};
std::atomic<long> g_stall_ms{30'000};

// Body pre-allocation from Content-Length is capped so that a lying server cannot make us
// reserve absurd amounts up front; larger bodies still grow as they arrive.
constexpr uint64_t kMaxReserve = 256ull << 20;

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == prefix;
}

std::string env_value(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// curl reads only the lower-case http_proxy (the upper-case one is a CGI hazard), but the
// launcher honours both spellings of every proxy variable, lower case first.
std::string env_either(const char* lower_name, const char* upper_name) {
  std::string v = env_value(lower_name);
  return v.empty() ? env_value(upper_name) : v;
}

std::string proxy_for(std::string_view url) {
  std::string p = starts_with_ci(url, "https://") ? env_either("https_proxy", "HTTPS_PROXY")
                                                  : env_either("http_proxy", "HTTP_PROXY");
  if (p.empty()) p = env_either("all_proxy", "ALL_PROXY");
  return p;
}

// DNS answers and TLS sessions are shared by every easy handle in the process. Connections are
// not: libcurl does not support one connection cache used by transfers running at once, so each
// thread's handle keeps its own.
class Share {
 public:
  Share() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw Error("curl_global_init failed");
    sh_ = curl_share_init();
    if (!sh_) throw Error("curl_share_init failed");
    curl_share_setopt(sh_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(sh_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(sh_, CURLSHOPT_USERDATA, this);
    for (auto d : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
      if (curl_share_setopt(sh_, CURLSHOPT_SHARE, d) != CURLSHE_OK) throw Error("curl share option refused");
    }
  }
  CURLSH* get() const { return sh_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->mu_[size_t(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->mu_[size_t(data) % kLocks].unlock();
  }
  static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* sh_ = nullptr;
  std::array<std::mutex, kLocks> mu_;
};

// One easy handle per thread, reset after each request; it dies with its thread.
struct EasyHandle {
  CURL* h = nullptr;
  ~EasyHandle() {
    if (h) curl_easy_cleanup(h);
  }
};

struct Transfer {
  const HttpRequest* req = nullptr;
  HttpResponse* res = nullptr;
  // A public-only request: the address a connection was refused to, and, through a proxy, the
  // address of the hop being read (redirect targets are resolved against it).
  std::string refused;
  bool via_proxy = false;
  std::string hop_url;
  int status = 0;  // of the response head being read
  bool head_done = false;
  bool has_location = false;
  bool body_started = false;  // the final response's head is complete
  bool aborted = false;
  bool too_large = false;
  bool callback_failed = false;
  std::string callback_error;
  // Stall watch of a file transfer: when bytes last came, and the counts seen then.
  bool stalled = false;
  long stall_ms = 0;
  std::chrono::steady_clock::time_point last_activity;
  curl_off_t seen_down = 0;
  curl_off_t seen_up = 0;
};

void note_activity(Transfer* t) { t->last_activity = std::chrono::steady_clock::now(); }

std::string refusal(const std::string& address) {
  return "refused to connect to " + address + ": not a public address";
}

// Through a proxy the proxy resolves the name; the address the page gave is resolved here as well
// and refused unless all its addresses are public. Relative addresses are resolved against `base`.
std::string check_public_host(const std::string& base, const std::string& url) {
  struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u) throw Error("out of memory parsing an address");
  if ((!base.empty() && curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) ||
      curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    throw Error("malformed address " + url);
  char* full = nullptr;
  char* host = nullptr;
  curl_url_get(u.get(), CURLUPART_URL, &full, 0);
  curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
  std::string out = full ? full : url;
  std::string name = host ? host : "";
  curl_free(full);
  curl_free(host);
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0)
    throw Error("Could not resolve host: " + name);
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> hold(found, ::freeaddrinfo);
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (!is_public_address(a->ai_addr)) throw Error(refusal(address_text(a->ai_addr)));
  }
  return out;
}

// Every connection of a public-only request is opened here, after the name was resolved.
curl_socket_t on_open_socket(void* ud, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(ud);
  if (purpose == CURLSOCKTYPE_IPCXN && !t->via_proxy && !may_connect_publicly(&address->addr)) {
    t->refused = address_text(&address->addr);
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// libcurl calls this at least once a second while a transfer waits, and after every read.
int on_progress(void* ud, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(ud);
  if (dlnow != t->seen_down || ulnow != t->seen_up) {
    t->seen_down = dlnow;
    t->seen_up = ulnow;
    note_activity(t);
    return 0;
  }
  if (std::chrono::steady_clock::now() - t->last_activity >= std::chrono::milliseconds(t->stall_ms)) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

size_t on_header(char* data, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  const size_t len = size * n;
  std::string_view line(data, len);
  note_activity(t);
  try {
    if (line.substr(0, 5) == "HTTP/") {
      // A new response head (after a redirect or a 1xx): forget the previous one's headers.
      t->res->headers.clear();
      t->status = 0;
      t->head_done = false;
      t->has_location = false;
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) t->status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
      return len;
    }
    std::string_view body = trim_ws(line);
    if (body.empty()) {
      t->head_done = true;
      const bool informational = t->status >= 100 && t->status < 200;
      const bool followed =
          t->req->follow_redirects && t->status >= 300 && t->status < 400 && t->has_location;
      if (!informational && !followed) {
        t->body_started = true;
        if (t->req->on_head) {
          t->res->status = t->status;
          t->req->on_head(*t->res);
        }
        const bool streamed = t->req->on_body && t->status >= 200 && t->status <= 299;
        if (!streamed && t->req->method != "HEAD") {
          if (auto cl = t->res->header("content-length")) {
            uint64_t want = std::strtoull(cl->c_str(), nullptr, 10);
            if (t->req->max_body && want > *t->req->max_body) want = 0;
            t->res->body.reserve(size_t(std::min(want, kMaxReserve)));
          }
        }
      }
      return len;
    }
    auto colon = body.find(':');
    if (colon == std::string_view::npos) return len;
    std::string name = lower(trim_ws(body.substr(0, colon)));
    if (name == "location") {
      t->has_location = true;
      if (t->req->public_only && t->via_proxy && t->req->follow_redirects && t->status >= 300 &&
          t->status < 400)
        t->hop_url = check_public_host(t->hop_url, std::string(trim_ws(body.substr(colon + 1))));
    }
    t->res->headers.emplace_back(std::move(name), std::string(trim_ws(body.substr(colon + 1))));
    return len;
  } catch (...) {
    t->callback_failed = true;
    t->callback_error = current_error().text();
    return 0;
  }
}

size_t on_write(char* data, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  const size_t len = size * n;
  try {
    // Only a successful body is streamed; an error page is collected for the caller to read.
    if (t->req->on_body && t->status >= 200 && t->status <= 299) {
      if (!t->req->on_body(std::string_view(data, len))) {
        t->aborted = true;
        return CURL_WRITEFUNC_ERROR;
      }
      return len;
    }
    if (t->req->max_body && t->res->body.size() + len > *t->req->max_body) {
      t->too_large = true;
      return CURL_WRITEFUNC_ERROR;
    }
    t->res->body.append(data, len);
    return len;
  } catch (...) {
    t->callback_failed = true;
    t->callback_error = current_error().text();
    return CURL_WRITEFUNC_ERROR;
  }
}

size_t on_read(char* buffer, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  try {
    return t->req->body_source(buffer, size * n);
  } catch (...) {
    t->callback_failed = true;
    t->callback_error = current_error().text();
    return CURL_READFUNC_ABORT;
  }
}

CURLcode use_root_store(CURL*, void* ssl_ctx, void*) {
  // The context takes the store. Without one the context's own stays empty and every certificate
  // is refused.
  if (X509_STORE* store = root_store()) SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

class CurlClient final : public HttpClient {
 public:
  CurlClient() {
    if (kBuiltinRoots.empty()) {
      log::warn("net", "no built-in root certificates; the system store is used instead");
    }
  }

  HttpResponse send(const HttpRequest& req) override {
    const bool https = starts_with_ci(req.url, "https://");
    const bool plain = starts_with_ci(req.url, "http://");
    if (plain && !req.allow_plain_http && !is_overridden_origin(req.url)) {
      throw Error("plain http is refused for " + req.url);
    }
    if (!https && !plain) throw Error("unsupported URL scheme in " + req.url);

    thread_local EasyHandle easy;
    if (!easy.h) {
      easy.h = curl_easy_init();
      if (!easy.h) throw Error("curl_easy_init failed");
    }
    CURL* h = easy.h;
    // Whatever happens below, the next request starts from clean options, and the handle
    // keeps no pointers to this call's buffers.
    struct ResetOnExit {
      CURL* h;
      ~ResetOnExit() { curl_easy_reset(h); }
    } reset_on_exit{h};

    HttpResponse res;
    Transfer t;
    t.req = &req;
    t.res = &res;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_SHARE, share_.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // A redirect may not leave https, except for a request that was allowed plain http itself.
    const char* protocols = plain ? "http,https" : "https";
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Fewer, larger reads for big bodies (the default is 16 KiB).
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 128L * 1024);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, g_connect_ms.load());
    if (req.file_transfer) {
      // No limit on the whole transfer: a slow but steady one must finish.
      t.stall_ms = g_stall_ms.load();
      note_activity(&t);
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 0L);
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    } else {
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, g_total_ms.load());
    }
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    // Each connection's TLS context gets a store of the roots parsed once: handing libcurl the roots
    // as text made it copy them into every connection and parse them again for every handshake.
    if (!kBuiltinRoots.empty() || !test_roots().empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &use_root_store);
      // libcurl's own store cache would put its first store in place of the one given here.
      curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    }
    const std::string proxy = proxy_for(req.url);
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());  // "" turns curl's own lookup off
    // A tunnel's "200 Connection established" is not the response.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // A public-only request goes through the proxy whole, so the proxy check covers all of it.
    // ("" also keeps curl from reading no_proxy itself.)
    const std::string no_proxy = req.public_only ? std::string() : env_either("no_proxy", "NO_PROXY");
    if (!no_proxy.empty() || req.public_only) curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
    if (req.public_only) {
      t.via_proxy = !proxy.empty();
      if (t.via_proxy) t.hop_url = check_public_host("", req.url);
      curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
      curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
      // A kept connection skips the socket check: each request connects anew and keeps nothing.
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

    struct SlistFree {
      void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    };
    std::unique_ptr<curl_slist, SlistFree> headers;
    auto add_header = [&](const std::string& line) {
      curl_slist* l = curl_slist_append(headers.get(), line.c_str());
      if (!l) throw Error("out of memory building request headers");
      headers.release();
      headers.reset(l);
    };
    bool has_accept = false;
    for (const auto& [name, value] : req.headers) {
      if (lower(name) == "accept") has_accept = true;
      add_header(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!has_accept) add_header("Accept: */*");
    add_header("Expect:");  // no 100-continue round trip before bodies
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    struct MimeFree {
      void operator()(curl_mime* m) const { curl_mime_free(m); }
    };
    std::unique_ptr<curl_mime, MimeFree> mime;
    if (!req.multipart.empty()) {
      mime.reset(curl_mime_init(h));
      for (const auto& p : req.multipart) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        curl_mime_name(part, p.name.c_str());
        curl_mime_data(part, p.data.data(), p.data.size());
        if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
        if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
      }
      curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
      if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    } else if (req.body_source) {
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(req.body_length));
      curl_easy_setopt(h, CURLOPT_READFUNCTION, &on_read);
      curl_easy_setopt(h, CURLOPT_READDATA, &t);
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    } else if (req.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      if (!req.body.empty()) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
      }
    } else if (req.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      const bool send_body =
          !req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
      if (send_body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
      }
      if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }

    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
      std::string why;
      if (t.stalled) {
        why = fmt::format("transfer stalled: nothing received for {:g} s", double(t.stall_ms) / 1000.0);
      } else if (t.aborted) {
        why = "aborted";
      } else if (!t.refused.empty()) {
        why = refusal(t.refused);
      } else if (t.too_large) {
        why = "response body too large";
      } else if (t.callback_failed) {
        why = t.callback_error;
      } else {
        why = errbuf[0] ? std::string(trim_ws(errbuf)) : std::string(curl_easy_strerror(rc));
      }
      if (t.body_started) throw ResponseBodyError(t.status, why);
      throw Error(why);
    }
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    res.status = int(code);
    char* eff = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) res.effective_url = eff;
    return res;
  }

 private:
  Share share_;
};

std::unique_ptr<HttpClient> build_http_client() { return std::make_unique<CurlClient>(); }

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const std::string want = lower(name);
  for (const auto& [k, v] : headers) {
    if (k == want) return v;
  }
  return std::nullopt;
}

ResponseBodyError::ResponseBodyError(int status, std::string message)
    : Error(std::move(message)), status_(status) {}

std::string status_text(int status) {
  static const std::pair<int, const char*> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return std::to_string(status) + " " + phrase;
  }
  return std::to_string(status) + " <unknown status code>";
}

HttpClient& http_client() {
  static std::once_flag once;
  static HttpClient* client = nullptr;
  std::call_once(once, [] {
    try {
      client = build_http_client().release();  // lives until the process ends
    } catch (...) {
      std::fprintf(stderr, "http client: %s\n", current_error().text().c_str());
      std::abort();
    }
  });
  return *client;
}

HttpRequest json_request(std::string method, std::string url, std::string json) {
  HttpRequest req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = std::move(json);
  return req;
}

Json get_json(const std::string& url) {
  HttpRequest req;
  req.url = url;
  HttpResponse res;
  try {
    res = http_client().send(req);
  } catch (const ResponseBodyError& e) {
    // The response arrived but its body could not be read: the client's error as it stands.
    log::debug("net", "GET {} -> {}", url, status_text(e.status()));
    if (e.status() < 200 || e.status() > 299)
      throw Error(fmt::format("GET {} -> {}", url, status_text(e.status())));
    throw Error(static_cast<const Error&>(e));
  } catch (const Error& e) {
    Error err("GET " + url, e);
    log::warn("net", "{}", err.text());
    throw err;
  }
  log::debug("net", "GET {} -> {}", url, status_text(res.status));
  if (!res.ok()) throw Error(fmt::format("GET {} -> {}", url, status_text(res.status)));
  try {
    return parse_json(res.body);
  } catch (const Error& e) {
    throw Error("error decoding response body", e);
  }
}

void set_http_timeouts_for_tests(std::chrono::milliseconds connect, std::chrono::milliseconds total) {
  g_connect_ms = long(connect.count());
  g_total_ms = long(total.count());
}

void set_stall_limit_for_tests(std::chrono::milliseconds limit) { g_stall_ms = long(limit.count()); }

}  // namespace cv::net
