// Start-up benchmark: time from process start to the page's first command reaching the native
// side, and the memory of the whole process tree (UI plus web processes) after 5 s idle, for the
// launcher and for WebKitGTK's MiniBrowser showing the same built page. In MiniBrowser a small
// stand-in page client sends each command to this program, which answers "not found" and notes
// the first. Prints both and their ratios. Run under an X server and a session bus (run.sh).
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
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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
  ~PageServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  void reset() { first_command_ = Clock::time_point{}; }
  std::optional<Clock::time_point> first_command() const {
    auto t = first_command_.load();
    return t == Clock::time_point{} ? std::nullopt : std::optional(t);
  }

 private:
  void serve() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      std::istringstream line(req);
      std::string method, path;
      line >> method >> path;
      std::string body, type = "text/plain";
      int status = 200;
      if (path.rfind("/cmd/", 0) == 0) {
        if (first_command_.load() == Clock::time_point{}) first_command_ = Clock::now();
        status = 404;
        body = "Command " + path.substr(5) + " not found";
      } else if (path == "/cv-shim.js") {
        body = kShim, type = "text/javascript";
      } else {
        auto rel = path.substr(0, path.find('?'));
        if (rel == "/") rel = "/index.html";
        auto file = dir_ / rel.substr(1);
        std::error_code ec;
        if (rel.find("..") == std::string::npos && fs::is_regular_file(file, ec)) {
          body = read_file(file);
          type = mime(rel);
          // The stand-in page client runs before the page's own modules.
          if (rel == "/index.html") {
            auto at = body.find("<head>");
            if (at != std::string::npos) body.insert(at + 6, "<script src=\"/cv-shim.js\"></script>");
          }
        } else {
          status = 404;
        }
      }
      std::string head = "HTTP/1.1 " + std::to_string(status) + " OK\r\nContent-Type: " + type +
                         "\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n";
      std::string out = head + body;
      (void)!write(c, out.data(), out.size());
      close(c);
    }
  }
  fs::path dir_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<Clock::time_point> first_command_{};
  std::thread thread_;
};

struct Child {
  pid_t pid = -1;
  int err_fd = -1;
};

Child spawn_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env) {
  int pipefd[2];
  if (pipe(pipefd) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group, so the whole tree can be ended
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (!extra_env.count(kv.substr(0, kv.find('=')))) env_store.push_back(kv);
  }
  for (const auto& [k, v] : extra_env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data()) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0].c_str());
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(pipefd[1]);
  return {pid, pipefd[0]};
}

// Waits for a line holding `marker` on the child's standard error; keeps draining afterwards.
std::optional<Clock::time_point> wait_for_line(int fd, const std::string& marker,
                                               std::chrono::seconds limit) {
  std::string seen;
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{0, 100000};
    if (select(fd + 1, &set, nullptr, nullptr, &tv) > 0) {
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      seen.append(buf, static_cast<size_t>(n));
      if (seen.find(marker) != std::string::npos) return Clock::now();
    }
  }
  return std::nullopt;
}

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
    auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(close_paren + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::vector<pid_t> out = {root};
  for (size_t i = 0; i < out.size(); ++i) {
    for (const auto& [pid, pp] : parent) {
      if (pp == out[i]) out.push_back(pid);
    }
  }
  return out;
}

// Proportional set size of the process and every descendant, in KiB.
uint64_t tree_pss_kib(pid_t root) {
  uint64_t total = 0;
  for (pid_t p : tree(root)) {
    std::istringstream in(read_file("/proc/" + std::to_string(p) + "/smaps_rollup"));
    std::string key;
    uint64_t value;
    std::string unit;
    while (in >> key) {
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
  kill(-pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      kill(-pid, SIGKILL);  // web processes left behind
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

struct Sample {
  double first_command_ms = 0;
  double memory_mib = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string launcher, minibrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
  fs::path page_dir = CV_BENCH_PAGE_DIR;
  int runs = 3, idle_s = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--launcher") launcher = v;
    if (k == "--minibrowser") minibrowser = v;
    if (k == "--runs") runs = std::stoi(v);
    if (k == "--idle") idle_s = std::stoi(v);
  }
  if (launcher.empty()) {
    std::fprintf(stderr,
                 "usage: startup_bench --launcher <binary> [--minibrowser <binary>] [--runs N] [--idle S]\n");
    return 2;
  }
  PageServer server(page_dir);
  std::vector<double> ours_ms, ours_mem, mini_ms, mini_mem;
  for (int r = 0; r < runs; ++r) {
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
    fs::remove_all(home, ec);
  }
  double a = median(ours_ms), b = median(mini_ms), c = median(ours_mem), d = median(mini_mem);
  std::printf(
      "startup bench: median of %d runs, memory = PSS of the process and its web processes after %d s idle\n",
      runs, idle_s);
  std::printf("%-34s %12s %12s %8s\n", "", "launcher", "MiniBrowser", "ratio");
  std::printf("%-34s %12.1f %12.1f %8.2f\n", "start to first page command (ms)", a, b, b > 0 ? a / b : 0.0);
  std::printf("%-34s %12.1f %12.1f %8.2f\n", "memory after idle (MiB)", c, d, d > 0 ? c / d : 0.0);
  return 0;
}
