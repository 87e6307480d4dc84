#include "support/fake_server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/fake_server_cpu.hpp"

namespace cv::test {

namespace {

// The cast to unsigned char matters: tolower is undefined for the negative values a plain char may
// hold.
std::string lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes percent-encoding. A '%' without two hex digits after it is kept as it stands: "%41%4"
// becomes "A%4". A '+' becomes a space only on request, because that rule holds for queries and
// not for paths.
std::string decode_component(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
      out += char(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Guards g_cpus, which threads of any server may read while a benchmark sets it.
std::mutex g_cpus_mu;
std::vector<int> g_cpus;

// Moves the calling thread onto the CPUs a benchmark chose for its fakes, if it chose any.
void place_fake_thread() {
  std::vector<int> cpus;
  {
    std::lock_guard lock(g_cpus_mu);
    cpus = g_cpus;
  }
  if (cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  // Process id 0 means the calling thread, so each thread has to do this for itself.
  sched_setaffinity(0, sizeof set, &set);
}

// Gives 0 when the thread's clock cannot be read, so a sum over threads simply leaves it out.
double thread_cpu_seconds(pthread_t thread) {
  clockid_t id;
  timespec ts{};
  if (pthread_getcpuclockid(thread, &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Connection threads are never queued behind busy ones: tests and the benchmark open many
// keep-alive connections at once, and a fixed pool would serialise them.
// Each task is one accepted connection for its whole life, so the pool also counts them.
class GrowingPool : public httplib::TaskQueue {
 public:
  GrowingPool(std::function<void()> opened, std::function<void()> closed)
      : opened_(std::move(opened)), closed_(std::move(closed)) {}
  void enqueue(std::function<void()> fn) override {
    // Counted before the job is queued, so a connection counts as open even while its thread is
    // still starting.
    opened_();
    std::unique_lock lock(mu_);
    jobs_.push_back([this, fn = std::move(fn)] {
      fn();
      closed_();
    });
    // The new job is already in the queue, and a woken thread counts as idle until it holds the
    // lock again. With one idle thread, the first job gives 1 > 1, which is false, and wakes it; a
    // second job arriving before it wakes gives 2 > 1 and starts a new thread.
    if (jobs_.size() > idle_) {
      threads_.emplace_back([this] {
        place_fake_thread();
        work();
      });
    } else {
      cv_.notify_one();
    }
  }
  // CPU time of the pool's threads so far (they live until shutdown).
  double cpu_seconds() {
    std::lock_guard lock(mu_);
    double sum = 0;
    for (auto& t : threads_) sum += thread_cpu_seconds(t.native_handle());
    return sum;
  }
  // Joins without holding mu_, since the workers need it to finish. Connections still queued are
  // served first, because a worker leaves only when the queue is empty.
  void shutdown() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      // Counts as idle only while waiting; idle_ changes under mu_, which enqueue() holds when it
      // compares.
      ++idle_;
      cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      auto fn = std::move(jobs_.front());
      jobs_.pop_front();
      // The job runs unlocked, as it lasts as long as its connection and would otherwise block
      // enqueue() and the other workers.
      lock.unlock();
      fn();
      lock.lock();
    }
  }
  std::function<void()> opened_, closed_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stop_ = false;
};

}  // namespace

// Every running fake's count of its CPU time.
struct Running {
  // Taken before a server's own mutex when CPU time is summed. Code holding Impl::mu must
  // therefore not take this one, or the two could deadlock.
  std::mutex mu;
  std::map<const void*, std::function<double()>> servers;
};
Running& running() {
  // Never deleted, so a server destroyed during process exit can still take itself off the list.
  static Running* r = new Running;
  return *r;
}

// Everything the server's threads share. `mu` guards the routes, failures, log and counted paths;
// it is not held while a handler runs.
struct FakeServer::Impl {
  // Reaches the listening socket, to widen the library's fixed backlog of 5.
  template <class Base>
  class Server : public Base {
   public:
    using Base::Base;
    int listen_fd() const { return int(this->svr_sock_); }
  };

  std::unique_ptr<httplib::Server> svr;
  std::atomic<GrowingPool*> pool{nullptr};  // the library's, while it listens
  double cpu_seconds() {
    // stop() sets `stopped` under this same lock before it ends the library's loop, so the pool
    // pointer cannot go stale while the sum is taken.
    std::lock_guard lock(mu);
    if (stopped) return 0;
    double sum = thread.joinable() ? thread_cpu_seconds(thread.native_handle()) : 0;
    if (GrowingPool* p = pool.load()) sum += p->cpu_seconds();
    return sum;
  }
  int listen_fd = -1;
  bool tls = false;
  std::thread thread;
  int port = 0;
  std::atomic<bool> stopped{false};

  std::mutex mu;
  std::condition_variable stop_cv;
  std::map<std::pair<std::string, std::string>, FakeHandler> exact;
  std::vector<std::tuple<std::string, std::string, FakeHandler>> prefixes;
  // Statuses still to be injected, per decoded path, oldest first; 0 stands for a dropped
  // connection.
  std::map<std::string, std::deque<int>> failures;
  std::vector<FakeRequest> log;
  std::set<std::string> counted_paths;
  bool counted(const std::string& path) {
    std::lock_guard lock(mu);
    return counted_paths.count(path) > 0;
  }

  std::atomic<int> in_flight{0}, max_in_flight{0}, open_conns{0}, max_conns{0};
  std::atomic<size_t> total{0}, accepted{0};

  void opened() {
    ++accepted;
    int now = ++open_conns;
    int seen = max_conns.load();
    // Raises the maximum without a lock. A failed exchange reloads `seen`: with now = 5 and seen =
    // 3, another thread storing 6 makes seen 6 and ends the loop.
    while (now > seen && !max_conns.compare_exchange_weak(seen, now)) {
    }
  }
  void closed() { --open_conns; }

  // The library hands out no connection sockets, so they are found by address: our port on
  // the local side, and (when given) the client's port on the other.
  void shutdown_connections(int peer_port) {
    // Lists this process's open descriptors, which include files and other sockets, so each one
    // must pass the checks below. A client in the same process has our port on its far side and is
    // not matched. Matching sockets are shut down but not closed, since the library still owns the
    // descriptors.
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd == ::dirfd(d)) continue;
      sockaddr_in local{}, peer{};
      socklen_t ll = sizeof local, pl = sizeof peer;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || local.sin_family != AF_INET)
        continue;
      if (ntohs(local.sin_port) != port) continue;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;  // the listener
      // A negative peer_port matches every client, which is what stop() uses.
      if (peer_port >= 0 && ntohs(peer.sin_port) != peer_port) continue;
      ::shutdown(fd, SHUT_RDWR);
    }
    ::closedir(d);
  }

  // Waits that end early when the server stops, so a slow answer never holds up the test.
  bool pause(std::chrono::milliseconds d) {
    if (d.count() <= 0) return !stopped;
    std::unique_lock lock(mu);
    // wait_for returns the predicate's value, so the result is true when the full time passed and
    // false when the server stopped.
    return !stop_cv.wait_for(lock, d, [&] { return stopped.load(); });
  }

  // Returns a copy, so the handler can run without the lock and a route replaced meanwhile does
  // not affect it. The result is empty when nothing matches.
  FakeHandler find(const std::string& method, const std::string& path) {
    std::lock_guard lock(mu);
    if (auto it = exact.find({method, path}); it != exact.end()) return it->second;
    // Longest prefix wins among prefix routes.
    const FakeHandler* best = nullptr;
    size_t best_len = 0;
    for (const auto& [m, p, h] : prefixes) {
      if (m == method && path.compare(0, p.size(), p) == 0 && (!best || p.size() >= best_len)) {
        best = &h;
        best_len = p.size();
      }
    }
    return best ? *best : FakeHandler{};
  }

  // Uses up one queued failure. Once the queue is empty, requests for the path reach their route
  // again.
  std::optional<int> take_failure(const std::string& path) {
    std::lock_guard lock(mu);
    auto it = failures.find(path);
    if (it == failures.end() || it->second.empty()) return std::nullopt;
    int s = it->second.front();
    it->second.pop_front();
    return s;
  }

  void handle(const httplib::Request& hreq, httplib::Response& hres, std::string body,
              std::optional<uint64_t> counted_size = std::nullopt) {
    // Counts the handler and its delay. A streamed body is sent by the library after this method
    // returns, so that time is not included.
    int now = ++in_flight;
    int seen = max_in_flight.load();
    while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
    }
    // Lowers the count on every way out, exceptions included.
    struct Leave {
      std::atomic<int>& n;
      ~Leave() { --n; }
    } leave{in_flight};
    ++total;

    FakeRequest req;
    req.method = hreq.method;
    req.target = hreq.target;
    auto q = hreq.target.find('?');
    req.query = q == std::string::npos ? std::string() : hreq.target.substr(q + 1);
    // Only the path is decoded here; the query stays raw for param(). "/a%20b+c?x=1" gives path
    // "/a b+c" and query "x=1". Without a '?', q is npos and the whole target is the path.
    req.path = decode_component(std::string_view(hreq.target).substr(0, q), false);
    for (const auto& [k, v] : hreq.headers) {
      // httplib adds these itself; they were not sent by the client.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      req.headers.emplace(lower(k), v);
    }
    req.body = std::move(body);
    req.body_size = counted_size.value_or(req.body.size());
    {
      std::lock_guard lock(mu);
      // Logged before the answer is chosen, so requests that end up delayed, failed or dropped are
      // recorded too.
      log.push_back(req);
    }

    FakeHandler h = find(req.method, req.path);
    // HEAD is answered by the GET route when it has none of its own (without the body).
    if (!h && req.method == "HEAD") h = find("GET", req.path);
    FakeResponse r;
    // An injected failure wins over the route, and the handler is not called for that request.
    if (auto fail = take_failure(req.path)) {
      r.status = *fail;
      r.drop = *fail == 0;
      r.body = *fail == 0 ? "" : "injected failure";
      r.content_type = "text/plain";
    } else if (h) {
      try {
        // An exception from the handler becomes a 500 carrying its text, so the test sees the
        // reason in the response.
        r = h(req);
      } catch (const std::exception& e) {
        r = FakeResponse{};
        r.status = 500;
        r.body = std::string("fake handler threw: ") + e.what();
        r.content_type = "text/plain";
      }
    } else {
      r.status = 404;
      r.body = "no route for " + req.method + " " + req.path;
      r.content_type = "text/plain";
    }
    respond(hreq, hres, std::move(r));
  }

  void respond(const httplib::Request& hreq, httplib::Response& hres, FakeResponse r) {
    // If the server stops during the delay, the connection is dropped instead of answered.
    if (!pause(r.delay)) r.drop = true;
    if (r.drop) {
      shutdown_connections(hreq.remote_port);
      hres.status = 500;  // never reaches the client: the socket is already shut down
      return;
    }
    hres.status = r.status;
    for (const auto& [k, v] : r.headers) hres.set_header(k, v);
    // Only a chunked reply, or a non-empty body with a piece size or a cut, needs a provider;
    // other bodies are handed over whole.
    const bool streamed = r.chunked || (!r.body.empty() && (r.piece > 0 || r.cut_after != SIZE_MAX));
    if (!streamed) {
      hres.body = std::move(r.body);
      // A Content-Type among the handler's own headers takes precedence over content_type.
      if (!r.content_type.empty() && !hres.has_header("Content-Type")) {
        hres.set_header("Content-Type", r.content_type);
      }
      return;
    }
    // Shared ownership, because the provider runs after this method has returned.
    auto body = std::make_shared<std::string>(std::move(r.body));
    const size_t piece = r.piece > 0 ? r.piece : body->size();
    const size_t limit = std::min(r.cut_after, body->size());
    const auto gap = r.piece_delay;
    // Writes the body in pieces from `from`; false once it stops short (cut or server stopping).
    auto provide = [this, body, piece, limit, gap](size_t from, httplib::DataSink& sink) {
      size_t off = from;
      while (off < limit) {
        // Waits between pieces but not before the first one.
        if (off > from && !pause(gap)) return false;
        size_t n = std::min(piece, limit - off);
        if (n == 0) break;
        if (!sink.write(body->data() + off, n)) return false;
        off += n;
      }
      // A body of 100 bytes with piece 30 and cut_after 70 goes out as 30, 30 and 10; then 70
      // differs from 100 and the false makes the library give up the connection.
      return limit == body->size();
    };
    if (r.chunked) {
      hres.set_chunked_content_provider(r.content_type, [provide](size_t offset, httplib::DataSink& sink) {
        if (!provide(offset, sink)) return false;
        // Sends the closing chunk. A cut reply returns before this, so the client can tell it is
        // incomplete.
        sink.done();
        return true;
      });
    } else {
      // Announces the full size even when the body will be cut, so the client receives fewer bytes
      // than promised.
      hres.set_content_provider(
          body->size(), r.content_type,
          [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
    }
  }
};

std::optional<std::string> FakeRequest::header(const std::string& name) const {
  auto it = headers.find(lower(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// The first matching name wins. Each pair is split before decoding, so an encoded '&' or '=' stays
// part of its value. For "name=a%20b&x", "name" gives "a b", "x" gives an empty string and other
// names give nullopt.
std::optional<std::string> FakeRequest::param(const std::string& name) const {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string_view pair(query.data() + start, end - start);
    auto eq = pair.find('=');
    std::string key = decode_component(pair.substr(0, eq), true);
    if (key == name)
      return eq == std::string_view::npos ? std::string() : decode_component(pair.substr(eq + 1), true);
    start = end + 1;
  }
  return std::nullopt;
}

FakeServer::FakeServer() : impl_(std::make_unique<Impl>()) {
  impl_->svr = std::make_unique<Impl::Server<httplib::Server>>();
  start();
}

FakeServer::FakeServer(const FakeTls& tls) : impl_(std::make_unique<Impl>()) {
  auto s = std::make_unique<Impl::Server<httplib::SSLServer>>(tls.cert_file.c_str(), tls.key_file.c_str());
  if (!s->is_valid())
    throw std::runtime_error("fake server: cannot load " + tls.cert_file + " / " + tls.key_file);
  impl_->svr = std::move(s);
  impl_->tls = true;
  start();
}

// The order matters: the handlers are in place before the port is bound, the port is known before
// the accept thread starts, and the server joins the CPU registry only once it runs.
void FakeServer::start() {
  // A client that goes away mid-answer must not kill the test process.
  ::signal(SIGPIPE, SIG_IGN);
  auto& svr = *impl_->svr;
  Impl* impl = impl_.get();
  // The library owns the pool it gets here; impl keeps a plain pointer just to read its CPU time.
  svr.new_task_queue = [impl] {
    auto* pool = new GrowingPool([impl] { impl->opened(); }, [impl] { impl->closed(); });
    impl->pool = pool;
    return pool;
  };
  // High enough that a long run of requests on one connection is not ended by the library's own
  // limit.
  svr.set_keep_alive_max_count(1'000'000);
  svr.set_tcp_nodelay(true);  // headers and body go out as separate writes
  svr.set_keep_alive_timeout(30);
  svr.set_read_timeout(30);
  svr.set_write_timeout(30);
  svr.set_payload_max_length(size_t(1) << 30);
  auto plain = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res, req.body);
  };
  // Reads the body in one of three ways: multipart is rebuilt, a counted path keeps only the size,
  // and anything else is stored whole. Multipart is checked first, so it is kept even on a counted
  // path.
  auto with_body = [impl](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& reader) {
    std::string body;
    if (req.is_multipart_form_data()) {
      // The library only hands out multipart bodies as parsed parts: put them back together
      // in their wire form so tests can look at one body whatever its kind.
      std::string ct = req.get_header_value("Content-Type");
      auto b = ct.find("boundary=");
      // Skips the 9 characters of "boundary="; quotes around the value are removed next, as they
      // are not part of the delimiter.
      std::string boundary = b == std::string::npos ? "boundary" : ct.substr(b + 9);
      if (boundary.size() >= 2 && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
      bool open = false;
      reader(
          [&](const httplib::MultipartFormData& part) {
            // The line break before a delimiter ends the previous part, so the first part has
            // none.
            if (open) body += "\r\n";
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
            if (!part.filename.empty()) body += "; filename=\"" + part.filename + "\"";
            body += "\r\n";
            if (!part.content_type.empty()) body += "Content-Type: " + part.content_type + "\r\n";
            body += "\r\n";
            open = true;
            return true;
          },
          [&](const char* data, size_t n) {
            body.append(data, n);
            return true;
          });
      if (open) body += "\r\n--" + boundary + "--\r\n";
    } else if (impl->counted(req.path)) {
      // The bytes are discarded as they arrive, so a very large upload takes no memory in the log.
      uint64_t size = 0;
      reader([&](const char*, size_t n) {
        size += n;
        return true;
      });
      impl->handle(req, res, std::string(), size);
      return;
    } else {
      reader([&](const char* data, size_t n) {
        body.append(data, n);
        return true;
      });
    }
    impl->handle(req, res, std::move(body));
  };
  // These patterns match every path, so routing is left to find() and routes may be added or
  // replaced while the server runs. The library also sends HEAD requests through the GET handler.
  svr.Get(".*", plain);
  svr.Delete(".*", plain);
  svr.Options(".*", plain);
  svr.Post(".*", with_body);
  svr.Put(".*", with_body);
  svr.Patch(".*", with_body);
  impl_->port = svr.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
  // The library listens with a backlog of 5; dozens of clients connect at once here.
  if (impl_->tls) {
    // The cast must name the very class the constructor created, which the tls flag records.
    impl_->listen_fd = static_cast<Impl::Server<httplib::SSLServer>&>(svr).listen_fd();
  } else {
    impl_->listen_fd = static_cast<Impl::Server<httplib::Server>&>(svr).listen_fd();
  }
  ::listen(impl_->listen_fd, 1024);
  impl_->thread = std::thread([impl] {
    place_fake_thread();
    impl->svr->listen_after_bind();
  });
  // stop() is a no-op until the accept loop runs, so a quick test could otherwise hang in it.
  while (!svr.is_running()) std::this_thread::yield();
  Running& r = running();
  std::lock_guard lock(r.mu);
  r.servers[impl] = [impl] { return impl->cpu_seconds(); };
}

FakeServer::~FakeServer() { stop(); }

int FakeServer::port() const { return impl_->port; }
std::string FakeServer::url() const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

// Replaces an earlier handler for the same method and path. The path is compared in decoded form,
// without the query.
void FakeServer::route(const std::string& method, const std::string& path, FakeHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->exact[{method, path}] = std::move(handler);
}

void FakeServer::serve(const std::string& method, const std::string& path, FakeResponse response) {
  // The handler keeps its own copy and returns a fresh one each time, since respond() moves the
  // body out.
  route(method, path, [response](const FakeRequest&) { return response; });
}

void FakeServer::route_prefix(const std::string& method, const std::string& prefix, FakeHandler handler) {
  std::lock_guard lock(impl_->mu);
  // Registering the same method and prefix again replaces the handler in place, so no duplicates
  // build up.
  for (auto& [m, p, h] : impl_->prefixes) {
    if (m == method && p == prefix) {
      h = std::move(handler);
      return;
    }
  }
  impl_->prefixes.emplace_back(method, prefix, std::move(handler));
}

void FakeServer::count_bodies(const std::string& path) {
  std::lock_guard lock(impl_->mu);
  impl_->counted_paths.insert(path);
}

void FakeServer::fail_next(const std::string& path, int status, int times) {
  std::lock_guard lock(impl_->mu);
  // Appends to what is already queued: 503 twice and then 0 once gives two 503 answers followed by
  // a dropped connection.
  for (int i = 0; i < times; ++i) impl_->failures[path].push_back(status);
}

std::vector<FakeRequest> FakeServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

size_t FakeServer::count(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  size_t n = 0;
  // Adds 1 for each logged request with this path, whatever its method or query.
  for (const auto& r : impl_->log) n += r.path == path;
  return n;
}

size_t FakeServer::total_requests() const { return impl_->total.load(); }

void FakeServer::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
  // Only the log and the request total start over; connection counts and the recorded maxima carry
  // on.
  impl_->total = 0;
}

int FakeServer::in_flight() const { return impl_->in_flight.load(); }
int FakeServer::max_in_flight() const { return impl_->max_in_flight.load(); }
int FakeServer::max_connections() const { return impl_->max_conns.load(); }
size_t FakeServer::total_connections() const { return impl_->accepted.load(); }

void run_fake_servers_on(std::vector<int> cpus) {
  std::lock_guard lock(g_cpus_mu);
  // Threads read this list once, when they start, so it has to be set before the servers are
  // created.
  g_cpus = std::move(cpus);
}

double fake_server_cpu_seconds() {
  Running& r = running();
  std::lock_guard lock(r.mu);
  double sum = 0;
  // Covers only servers still running. The sum falls when one stops, so compare two readings while
  // the same servers are up.
  for (auto& [server, cpu] : r.servers) sum += cpu();
  return sum;
}

void FakeServer::stop() {
  {
    Running& r = running();
    std::lock_guard lock(r.mu);
    // Comes first: taking the registry lock waits out a sum in progress, and afterwards no new one
    // can reach this Impl.
    r.servers.erase(impl_.get());
  }
  {
    std::lock_guard lock(impl_->mu);  // under the lock, so no pause misses the wake-up
    // A second call, such as the destructor's after an explicit stop(), ends here.
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  impl_->stop_cv.notify_all();
  // Ends the accept loop before the connections are shut, so that clients cannot keep opening new
  // ones.
  impl_->svr->stop();
  // Idle keep-alive connections would otherwise hold their threads until the timeout.
  impl_->shutdown_connections(-1);
  // Returns only after the library's loop has ended and the pool's threads are joined, so no
  // handler is still using Impl when it is destroyed.
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace cv::test
