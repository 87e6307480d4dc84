// Start-up benchmark: time from process start to the page's first command reaching the native
// side, and the memory of the whole process tree (UI plus web processes) after 5 s idle, for the
// launcher and for WebKitGTK's MiniBrowser showing the same built page. In MiniBrowser a small
// stand-in page client sends each command to this program, which answers "not found" and notes
// the first. Prints both and their ratios.
// Then the time the user waits for a usable home page: the launcher with a data folder holding
// some instances, every outside service answered by this program after a set latency, and a
// WebDriver session (WebKitWebDriver) watching the page from the first frame it can: when the
// splash leaves, when the home shows the instances, the version art and the friends card, and
// when all of that is painted, each against the splash's own end.
// Run under an X server and a session bus (run.sh).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Each run starts a program in a fresh home folder, waits for its first command, lets it idle,
// adds up the memory of its process tree and ends its whole process group. main does this for the
// launcher, then for MiniBrowser, then starts the launcher again under a WebDriver session, and
// prints medians once the runs are over. The launcher's first command is read from its standard
// error, while MiniBrowser's is a time that PageServer's connection threads leave in an atomic,
// which has to be reset before each start. The same server plays the outside services in the
// watched run.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads to end of file instead of asking for a size, which also suits /proc files, whose reported
// size is zero. A file that cannot be opened gives an empty string, and the /proc readers below
// rely on that when a process ends between listing and reading.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// MiniBrowser's stand-in page client: every command goes to the bench server, which refuses it.
constexpr const char* kShim = R"JS(window.__CV__ = {
  invoke: (name) => fetch('/cmd/' + encodeURIComponent(name), { method: 'POST' })
    .then((r) => r.text()).then((t) => Promise.reject(t)),
  listen: () => Promise.resolve(() => {}),
  convertFileSrc: (p) => p,
};)JS";

// With no dot in the path, rfind gives npos and adding 1 wraps to 0, so the whole path is compared
// and falls through to the binary type.
std::string mime(const std::string& path) {
  auto ext = path.substr(path.rfind('.') + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

// The plain browser's "native side": serves the page and notes when its first command arrives.
class PageServer {
 public:
  // The port is left at zero in the address, so bind picks a free one and getsockname reads it
  // back. The thread starts last because serve uses the listening socket at once.
  explicit PageServer(const fs::path& dir) : dir_(dir) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ is set before the shutdown so that the accept it wakes finds the loop condition already
  // false. The join also waits for open connections, because serve does not return until open_ is
  // zero, and their threads use this object's members.
  ~PageServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  // A default-made time point stands for "no command yet". Call this before starting the browser,
  // or the time of the run before would be taken for the new one.
  void reset() { first_command_ = Clock::time_point{}; }
  // Loads the atomic once, so the value tested and the value returned are the same even if a
  // command arrives in between.
  std::optional<Clock::time_point> first_command() const {
    auto t = first_command_.load();
    return t == Clock::time_point{} ? std::nullopt : std::optional(t);
  }
  // Answers of the outside services (patch notes, news, art list) wait this long, as a network would.
  void set_latency(int ms) { latency_ms_ = ms; }
  static constexpr const char* kArtName = "Bench Drop";

 private:
  // Each connection is answered on its own detached thread, so a service answer held back by the
  // latency does not delay page files or commands.
  void serve() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      // Counted before the thread exists, so the wait at the end of serve cannot miss a connection
      // that was accepted but has not begun.
      ++open_;
      std::thread([this, c] {
        answer(c);
        --open_;
      }).detach();
    }
    while (open_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  void answer(int c) {
    std::string req;
    char buf[4096];
    // Reads up to the blank line that ends the headers, however many reads that takes. Only the
    // method and path are used, so a request body is not waited for.
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
    }
    std::istringstream line(req);
    std::string method, path;
    line >> method >> path;
    // A peer that connects and closes without sending a request line ends up here, and there is
    // nothing to answer.
    if (path.empty()) {
      close(c);
      return;
    }
    std::string body, type = "text/plain";
    int status = 200;
    if (path.rfind("/cmd/", 0) == 0) {
      // The time is taken before the reply is built, and a time already set is left alone, so
      // later commands do not move the measurement.
      if (first_command_.load() == Clock::time_point{}) first_command_ = Clock::now();
      status = 404;
      body = "Command " + path.substr(5) + " not found";
    } else if (path.rfind("/svc/", 0) == 0) {
      // The delay runs on the connection's own thread, so requests sent in parallel wait side by
      // side: three at 100 ms take about 100 ms together, not 300.
      std::this_thread::sleep_for(std::chrono::milliseconds(latency_ms_.load()));
      type = "application/json";
      if (path == "/svc/v2/javaPatchNotes.json") {
        // The text is shaped for the launcher's name patterns: from "Bench Drop is out now!" the
        // first one captures "Bench Drop", which is kArtName and the text the page watcher
        // compares with.
        body = std::string(R"({"entries":[{"type":"release","version":"26.3","shortText":")") + kArtName +
               R"( is out now!","image":{"url":"/img/26.3.jpg"}}]})";
      } else if (path == "/svc/v2/news.json") {
        body = R"({"entries":[]})";
      } else if (path == "/svc/art/art.json") {
        body = "{}";
      } else {
        // The other service paths are refused too, but after the same delay, so the launcher meets
        // a slow refusal and not an instant one.
        status = 404;
        body = "{}";
      }
    } else if (path == "/cv-shim.js") {
      body = kShim, type = "text/javascript";
    } else {
      // The query is cut off before the file lookup, so "/app.js?v=1" is looked up as "/app.js".
      auto rel = path.substr(0, path.find('?'));
      if (rel == "/") rel = "/index.html";
      // The leading slash is dropped because joining a filesystem path with an absolute one would
      // discard dir_.
      auto file = dir_ / rel.substr(1);
      std::error_code ec;
      if (rel.find("..") == std::string::npos && fs::is_regular_file(file, ec)) {
        body = read_file(file);
        type = mime(rel);
        // The stand-in page client runs before the page's own modules.
        if (rel == "/index.html") {
          auto at = body.find("<head>");
          // The 6 is the length of "<head>", so the script lands directly after the tag. A page
          // without that exact tag is served unchanged.
          if (at != std::string::npos) body.insert(at + 6, "<script src=\"/cv-shim.js\"></script>");
        }
      } else {
        status = 404;
      }
    }
    // The length is taken after the script tag has been inserted, so it covers the added bytes.
    std::string head = "HTTP/1.1 " + std::to_string(status) + " OK\r\nContent-Type: " + type +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    std::string out = head + body;
    (void)!write(c, out.data(), out.size());
    close(c);
  }
  fs::path dir_;
  // Atomic because main sets it while the server thread is already running and connection threads
  // read it.
  std::atomic<int> latency_ms_{0};
  std::atomic<int> open_{0};
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<Clock::time_point> first_command_{};
  std::thread thread_;
};

// pid is also the id of the child's process group, which end_group depends on. err_fd is the read
// end of its standard error and belongs to the caller until drain_in_background takes it over.
struct Child {
  pid_t pid = -1;
  int err_fd = -1;
};

Child spawn_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env) {
  int pipefd[2];
  if (pipe(pipefd) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard error becomes the write end of the pipe; its standard output stays that
  // of the bench.
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group, so the whole tree can be ended
  // Group 0 means a new group numbered after the child itself, so a signal to -pid reaches the
  // child and the descendants that stayed in its group.
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // An inherited variable that extra_env also sets is left out, so each overridden name occurs
    // once. For "HOME=/root" the key compared is "HOME".
    if (!extra_env.count(kv.substr(0, kv.find('=')))) env_store.push_back(kv);
  }
  for (const auto& [k, v] : extra_env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  // The pointers refer into the strings of env_store, so it must be complete by now; adding to it
  // later could move the strings and leave the pointers dangling.
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  // args[0] is used as a path and not searched for in PATH, so callers pass the full or relative
  // path of the binary.
  if (posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data()) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0].c_str());
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent gives up its own write end, otherwise reads from the pipe would never report end of
  // file after the child and its descendants are gone.
  close(pipefd[1]);
  return {pid, pipefd[0]};
}

// Waits for a line holding `marker` on the child's standard error; keeps draining afterwards.
std::optional<Clock::time_point> wait_for_line(int fd, const std::string& marker,
                                               std::chrono::seconds limit) {
  // Output is gathered across reads, because the marker may be split between two of them.
  std::string seen;
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    // Waits at most 100 ms at a time so that the overall limit is still checked while the child is
    // silent. select may change the set and the timeout, so both are built anew for each pass.
    timeval tv{0, 100000};
    if (select(fd + 1, &set, nullptr, nullptr, &tv) > 0) {
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      // End of file means nobody holds the pipe's write end any more, so the marker can no longer
      // come and the full limit need not be waited out.
      if (n <= 0) return std::nullopt;
      seen.append(buf, static_cast<size_t>(n));
      if (seen.find(marker) != std::string::npos) return Clock::now();
    }
  }
  return std::nullopt;
}

// A child whose standard error pipe is full would block in its next write, which would upset the
// timing and memory figures. The thread owns fd from here on and closes it at end of file, so the
// caller must have finished its own reading.
void drain_in_background(int fd) {
  std::thread([fd] {
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
    close(fd);
  }).detach();
}

std::vector<pid_t> tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& e : fs::directory_iterator("/proc")) {
    auto name = e.path().filename().string();
    if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    auto stat = read_file(e.path() / "stat");
    // The process name stands in parentheses and may itself hold spaces or parentheses, so parsing
    // starts after the last one. In "42 (a b) c) S 7" the text after it is "S 7", giving state S
    // and parent 7.
    auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(close_paren + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::vector<pid_t> out = {root};
  // Goes by index because out grows during the loop; each process added is later searched for
  // children of its own. With 120 under 100 and 130 under 120, root 100 yields 100, 120, 130.
  for (size_t i = 0; i < out.size(); ++i) {
    for (const auto& [pid, pp] : parent) {
      if (pp == out[i]) out.push_back(pid);
    }
  }
  return out;
}

// Proportional set size of the process and every descendant, in KiB.
uint64_t tree_pss_kib(pid_t root) {
  // Proportional size divides a shared page among the processes that map it, so adding up the tree
  // does not count shared libraries once per process. A process that has ended or cannot be read
  // adds nothing.
  uint64_t total = 0;
  for (pid_t p : tree(root)) {
    std::istringstream in(read_file("/proc/" + std::to_string(p) + "/smaps_rollup"));
    std::string key;
    uint64_t value;
    std::string unit;
    while (in >> key) {
      // The first word of each line is compared whole, so "Pss_Anon:" and similar lines do not
      // match; for other keys the rest of the line is skipped.
      if (key == "Pss:") {
        in >> value >> unit;
        total += value;
        break;
      }
      std::string skip;
      std::getline(in, skip);
    }
  }
  return total;
}

void end_group(pid_t pid) {
  // The negative number addresses the whole group. The leader then has 50 checks, 100 ms apart,
  // about 5 s, to end by itself.
  kill(-pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      kill(-pid, SIGKILL);  // web processes left behind
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The leader outlasted the wait, so the group is killed outright, and the blocking waitpid
  // collects the leader so that no zombie stays behind.
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Binds to port 0 to have the system choose, then closes the socket, because the process that is
// to listen there must bind the port itself. Nothing holds the number in the meantime.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

struct HttpReply {
  int status = 0;
  std::string body;
};

// One request to a loopback HTTP server; status 0 when it cannot be reached.
HttpReply http(int port, const std::string& method, const std::string& path, const std::string& body = "") {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return {};
  }
  // "Connection: close" asks the server to hang up after its reply, which lets the read loop below
  // treat end of file as the end of the answer.
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body;
  (void)!write(fd, req.data(), req.size());
  std::string raw;
  char buf[8192];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) raw.append(buf, static_cast<size_t>(n));
  close(fd);
  HttpReply r;
  if (raw.rfind("HTTP/1.", 0) != 0) return r;
  // "HTTP/1.1 " is 9 characters long, so the number starts at offset 9 and atoi stops at the space
  // after it.
  r.status = std::atoi(raw.c_str() + 9);
  auto head_end = raw.find("\r\n\r\n");
  r.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
  // A chunked answer: join the chunks.
  if (raw.substr(0, head_end).find("chunked") != std::string::npos) {
    std::string joined;
    size_t at = 0;
    while (at < r.body.size()) {
      size_t eol = r.body.find("\r\n", at);
      if (eol == std::string::npos) break;
      size_t n = std::stoul(r.body.substr(at, eol - at), nullptr, 16);
      if (n == 0) break;
      joined += r.body.substr(eol + 2, n);
      // Steps over the size line, the data and the line break after it. For "5\r\nhello\r\n0\r\n",
      // eol is 1, so at becomes 1 + 2 + 5 + 2 = 10, where the closing "0" stands.
      at = eol + 2 + n + 2;
    }
    r.body = joined;
  }
  return r;
}

// Watches the launcher's page from the first moment a WebDriver session holds it, each frame: the
// splash leaving (its fade starting), the home's instance cards, its version art, its friends card
// and all of them together, as wall-clock milliseconds since the epoch. A mark already true when
// the watch began is noted as late (its time is then only an upper bound).
constexpr const char* kWatch = R"JS(
const [cards, art] = arguments;
if (!window.__cvHome) {
  const w = (window.__cvHome = { marks: {}, late: [] });
  const now = () => performance.timeOrigin + performance.now();
  let first = true;
  const mark = (k, ok) => {
    if (w.marks[k] || !ok) return;
    w.marks[k] = now();
    if (first) w.late.push(k);
  };
  const check = () => {
    const splash = document.querySelector('.splash');
    mark('splash', !!document.querySelector('.shell') && (!splash || splash.classList.contains('out')));
    const home = document.querySelector('.page-inner.home');
    if (home) {
      mark('cards', home.querySelectorAll('.home-main .icard:not(.icard-new)').length >= cards);
      mark('art', home.querySelector('.hero-sub')?.textContent === art);
      const f = home.querySelector('.friends-card');
      mark('friends', !!f && ![...f.querySelectorAll('.muted')].some((e) => e.textContent === '…'));
    }
    const m = w.marks;
    if (m.splash && m.cards && m.art && m.friends) m.home = Math.max(m.splash, m.cards, m.art, m.friends);
    else requestAnimationFrame(check);
    first = false;
  };
  check();
}
return JSON.stringify(window.__cvHome);)JS";

struct HomeSample {
  // Milliseconds from the launcher's start. home_ms is the largest of the four page marks, so it
  // is not below splash_ms within a run.
  double first_command_ms = 0, splash_ms = 0, cards_ms = 0, art_ms = 0, friends_ms = 0, home_ms = 0;
  std::string late;
};

// The page watcher sets its cards mark only when at least this many cards are shown, so the data
// folder needs at least seven instances for a watched run to finish.
constexpr int kHomeCards = 7;  // the home shows at most seven of the user's instances

// A data folder with instances as a user's holds them.
void write_instances(const fs::path& home, int count) {
  // The config and data subfolders match the XDG_CONFIG_HOME and XDG_DATA_HOME values main puts in
  // the environment.
  fs::create_directories(home / "config" / "CorvaneClient");
  std::ofstream(home / "config" / "CorvaneClient" / "settings.json") << R"({"onboarded":true})";
  for (int i = 0; i < count; ++i) {
    auto dir = home / "data" / "CorvaneClient" / "instances" / ("bench-" + std::to_string(i));
    // Creating the subfolder also creates the instance folder above it, which must exist before
    // instance.json can be opened for writing.
    fs::create_directories(dir / "minecraft");
    std::ofstream(dir / "instance.json")
        << R"({"name":"Bench )" << i << R"(","icon":"box","group":"","mcVersion":"1.21.1","loader":"fabric",)"
        << R"("created":)" << 1700000000 + i << "}";
  }
}

const char* const kEndpoints[] = {
    "SITE",        "SOCIAL",        "VERSION_MANIFEST", "LIBRARIES",  "RESOURCES",      "FORGE_MAVEN",
    "FORGE_FILES", "MAVEN_CENTRAL", "FABRIC_META",      "QUILT_META", "NEOFORGE_MAVEN", "LAUNCHER_CONTENT",
    "ADOPTIUM",    "MS_LOGIN",      "XBL_AUTH",         "XSTS_AUTH",  "MC_SERVICES",    "SESSION_SERVER",
    "MOJANG_API",  "MODRINTH",      "CURSEFORGE",       "AVATARS",    "SKINS"};

// Starts the launcher and the driver, waits for the first command, opens a session and polls the
// page until its home mark is set. Every failure falls through to the two end_group calls and
// returns nothing. env is a copy, so the variables added here do not reach main's other runs.
std::optional<HomeSample> measure_home(const std::string& launcher, const std::string& driver,
                                       std::map<std::string, std::string> env, int server_port) {
  for (const char* name : kEndpoints)
    env[std::string("CV_ENDPOINT_") + name] = "http://127.0.0.1:" + std::to_string(server_port) + "/svc";
  const int inspector = free_port(), wd_port = free_port();
  // The launcher is told to open its inspector at this address, and the session request names the
  // same one as its target, so the driver attaches to the running launcher.
  env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector);
  // Two clocks are read together just before the start: the steady one for the first command, the
  // wall clock because the page reports its marks as milliseconds since the epoch.
  auto wall0 = std::chrono::system_clock::now();
  auto t0 = Clock::now();
  auto app = spawn_child({launcher, "--automation"}, env);
  auto wd = spawn_child({driver, "--port=" + std::to_string(wd_port)}, env);
  drain_in_background(wd.err_fd);
  std::optional<HomeSample> out;
  std::string session;
  auto t1 = wait_for_line(app.err_fd, "first page command", std::chrono::seconds(60));
  // Started only once wait_for_line is done, since both read the same pipe and the drain would
  // swallow the marker.
  drain_in_background(app.err_fd);
  using nlohmann::json;
  const json caps = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions", {{"targetAddress", "127.0.0.1:" + std::to_string(inspector)}}}}}}}};
  // Tried again every 20 ms, because the driver may not be listening yet or the launcher may not
  // be ready to be attached to. Without a first command the loop is skipped and session stays
  // empty.
  for (auto end = Clock::now() + std::chrono::seconds(60); t1 && session.empty() && Clock::now() < end;) {
    auto r = http(wd_port, "POST", "/session", caps.dump());
    // The last argument makes bad or empty text give a discarded value instead of an exception,
    // and is_object then rejects it.
    auto reply = json::parse(r.body, nullptr, false);
    if (r.status == 200 && reply.is_object()) session = reply["value"].value("sessionId", "");
    if (session.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!session.empty()) {
    // The same call is sent at each poll: the first installs the watcher in the page, later ones
    // find it there and just return its state.
    const std::string call = json{{"script", kWatch}, {"args", {kHomeCards, PageServer::kArtName}}}.dump();
    const double wall0_ms = std::chrono::duration<double, std::milli>(wall0.time_since_epoch()).count();
    for (auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end;) {
      auto r = http(wd_port, "POST", "/session/" + session + "/execute/sync", call);
      // The answer's value is the page's JSON text.
      auto reply = json::parse(r.body, nullptr, false);
      // Parsed twice: the driver's reply is JSON, and its value is a string that holds the page's
      // own JSON. Anything else becomes null and the polling goes on.
      auto watch = r.status == 200 && reply.is_object() && reply["value"].is_string()
                       ? json::parse(reply["value"].get<std::string>(), nullptr, false)
                       : json();
      if (watch.is_object() && watch["marks"].contains("home")) {
        const auto& m = watch["marks"];
        // Turns an epoch time into time since start: a mark of 1700000001500 with a start at
        // 1700000000000 gives 1500 ms.
        auto at = [&](const char* key) { return m.value(key, 0.0) - wall0_ms; };
        HomeSample h;
        h.first_command_ms = std::chrono::duration<double, std::milli>(*t1 - t0).count();
        h.splash_ms = at("splash");
        h.cards_ms = at("cards");
        h.art_ms = at("art");
        h.friends_ms = at("friends");
        h.home_ms = at("home");
        for (const auto& k : watch["late"]) h.late += (h.late.empty() ? "" : ", ") + k.get<std::string>();
        out = h;
        break;
      }
      // The page keeps its own times; asking seldom keeps the driver off the page's thread.
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    http(wd_port, "DELETE", "/session/" + session);
  }
  // Reached on success and failure alike, so neither process outlives the run.
  end_group(app.pid);
  end_group(wd.pid);
  return out;
}

struct Sample {
  double first_command_ms = 0;
  double memory_mib = 0;
};

// Sorts its own copy. With an even count it takes the upper of the two middle values, so 1, 2, 3,
// 4 gives 3; an empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string launcher, minibrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
                        driver = "/usr/bin/WebKitWebDriver";
  fs::path page_dir = CV_BENCH_PAGE_DIR;
  int runs = 3, idle_s = 5, latency_ms = 100, instances = 12;
  // Options are read in pairs, so a last option without a value is ignored, as is a pair with an
  // unknown name.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--launcher") launcher = v;
    if (k == "--minibrowser") minibrowser = v;
    if (k == "--runs") runs = std::stoi(v);
    if (k == "--idle") idle_s = std::stoi(v);
    if (k == "--driver") driver = v;
    if (k == "--latency") latency_ms = std::stoi(v);
    if (k == "--instances") instances = std::stoi(v);
  }
  if (launcher.empty()) {
    std::fprintf(
        stderr,
        "usage: startup_bench --launcher <binary> [--minibrowser <binary>] [--driver <binary>] [--runs N] "
        "[--idle S] [--latency MS] [--instances N]\n");
    return 2;
  }
  // One server, on one port, serves all runs; it is made before any child starts because its port
  // goes into their arguments and environment.
  PageServer server(page_dir);
  server.set_latency(latency_ms);
  std::vector<double> ours_ms, ours_mem, mini_ms, mini_mem;
  std::vector<HomeSample> homes;
  for (int r = 0; r < runs; ++r) {
    // The process id and run number keep the folders of parallel benches and successive runs
    // apart.
    auto home = fs::temp_directory_path() /
                ("cv-startup-bench-" + std::to_string(getpid()) + "-" + std::to_string(r));
    fs::create_directories(home);
    std::map<std::string, std::string> env = {{"HOME", home.string()},
                                              {"XDG_CONFIG_HOME", (home / "config").string()},
                                              {"XDG_DATA_HOME", (home / "data").string()},
                                              {"XDG_CACHE_HOME", (home / "cache").string()}};
    // The launcher.
    auto t0 = Clock::now();
    auto ours = spawn_child({launcher}, env);
    auto t1 = wait_for_line(ours.err_fd, "first page command", std::chrono::seconds(60));
    drain_in_background(ours.err_fd);
    if (!t1) {
      std::fprintf(stderr, "the launcher's first command did not arrive\n");
      end_group(ours.pid);
      return 1;
    }
    // The idle time counts from the moment the first command was seen, and memory is read only
    // after it.
    std::this_thread::sleep_for(std::chrono::seconds(idle_s));
    ours_ms.push_back(std::chrono::duration<double, std::milli>(*t1 - t0).count());
    ours_mem.push_back(static_cast<double>(tree_pss_kib(ours.pid)) / 1024.0);
    end_group(ours.pid);

    // MiniBrowser with the same page from the local server.
    server.reset();
    auto url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    auto m0 = Clock::now();
    auto mini = spawn_child({minibrowser, url}, env);
    drain_in_background(mini.err_fd);
    std::optional<Clock::time_point> m1;
    // The 5 ms pause does not blur the result, since the time used is the one the server noted on
    // arrival, not the moment this loop sees it.
    for (auto end = Clock::now() + std::chrono::seconds(60); !m1 && Clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      m1 = server.first_command();
    }
    if (!m1) {
      std::fprintf(stderr, "MiniBrowser's first request did not arrive\n");
      end_group(mini.pid);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(idle_s));
    mini_ms.push_back(std::chrono::duration<double, std::milli>(*m1 - m0).count());
    mini_mem.push_back(static_cast<double>(tree_pss_kib(mini.pid)) / 1024.0);
    end_group(mini.pid);
    std::error_code ec;
    // Wiped before the watched run so that it does not start with files left by the first two. The
    // error code form keeps a failed removal from throwing.
    fs::remove_all(home, ec);

    // The launcher again, watched until its home page shows its data.
    fs::create_directories(home);
    write_instances(home, instances);
    auto h = measure_home(launcher, driver, env, server.port());
    // The folder is removed before the result is checked, so a failed watch leaves none behind
    // either.
    fs::remove_all(home, ec);
    if (!h) {
      std::fprintf(stderr, "the home page with its data was not seen\n");
      return 1;
    }
    homes.push_back(*h);
  }
  double a = median(ours_ms), b = median(mini_ms), c = median(ours_mem), d = median(mini_mem);
  std::printf(
      "startup bench: median of %d runs, memory = PSS of the process and its web processes after %d s idle\n",
      runs, idle_s);
  std::printf("%-34s %12s %12s %8s\n", "", "launcher", "MiniBrowser", "ratio");
  // A ratio below 1 means the launcher took less than MiniBrowser; a zero divisor prints as 0.
  std::printf("%-34s %12.1f %12.1f %8.2f\n", "start to first page command (ms)", a, b, b > 0 ? a / b : 0.0);
  std::printf("%-34s %12.1f %12.1f %8.2f\n", "memory after idle (MiB)", c, d, d > 0 ? c / d : 0.0);
  // Takes a pointer to a member, so one helper serves all the time columns.
  auto med = [&](double HomeSample::*field) {
    std::vector<double> v;
    for (const auto& h : homes) v.push_back(h.*field);
    return median(v);
  };
  std::printf(
      "\nhome page: %d instances, outside services answering after %d ms, median of %d runs (ms from "
      "start)\n",
      instances, latency_ms, runs);
  std::printf("%-34s %12.1f\n", "first page command", med(&HomeSample::first_command_ms));
  std::printf("%-34s %12.1f\n", "splash leaves (fade starts)", med(&HomeSample::splash_ms));
  std::printf("%-34s %12.1f\n", "instance cards shown", med(&HomeSample::cards_ms));
  std::printf("%-34s %12.1f\n", "version art shown", med(&HomeSample::art_ms));
  std::printf("%-34s %12.1f\n", "friends card answered", med(&HomeSample::friends_ms));
  std::printf("%-34s %12.1f\n", "home painted with its data", med(&HomeSample::home_ms));
  // This subtracts two medians that were taken separately, so they may stem from different runs;
  // the list below gives the values run by run.
  std::printf("%-34s %12.1f   (aim: at most 300)\n", "  of which after the splash left",
              med(&HomeSample::home_ms) - med(&HomeSample::splash_ms));
  std::printf("%-34s %12.1f   (the splash's own minimum is %d)\n", "  splash shown after first command",
              med(&HomeSample::splash_ms) - med(&HomeSample::first_command_ms), 1200);
  for (size_t i = 0; i < homes.size(); ++i) {
    const auto& h = homes[i];
    std::printf(
        "run %zu: first command %.0f, splash %.0f, cards %.0f, art %.0f, friends %.0f, home %.0f%s%s\n",
        i + 1, h.first_command_ms, h.splash_ms, h.cards_ms, h.art_ms, h.friends_ms, h.home_ms,
        h.late.empty() ? "" : "; already true when first seen (upper bounds): ", h.late.c_str());
  }
  return 0;
}
