/*
 * Keeps a line-based JSON-RPC connection to the local Ombresca program and mirrors its state into
 * a status sent out as events. One background task, guarded by g_task_running, reads the token,
 * connects, says hello with id 0 and subscribes, then hands each incoming line to dispatch.
 * Notifications change the status and are forwarded; replies go to the ReplySlot waiting under
 * their id. Queued requests leave through the current Outbox, which a second task writes out.
 * Failures are retried after a growing pause, while a missing or refused token ends the task.
 */
#include "ombresca/link.hpp"

#include <sys/stat.h>

#include <future>

#include "core/events.hpp"
#include "core/json_members.hpp"
#include "core/runtime.hpp"
#include "ombresca/shared.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::ombresca {

namespace detail {

namespace {

std::mutex g_status_mu;
OmbrescaStatus g_status;
// Held from a change until its status is sent: statuses reach the page in the order of their
// changes, so the page never ends on an older one.
std::mutex g_emit_mu;

std::mutex g_outbox_mu;
std::shared_ptr<Outbox> g_outbox;

std::mutex g_pending_mu;
std::map<uint64_t, std::shared_ptr<ReplySlot>> g_pending;

// Starts at 1 because id 0 belongs to the hello, whose reply dispatch treats separately.
std::atomic<uint64_t> g_next_id{1};

std::mutex g_limits_mu;
Limits g_limits;

}  // namespace

// Changes the status without sending an event. `change` runs under the lock, so it must not call a
// status function itself: the mutex is not recursive.
void update_status_quietly(const std::function<void(OmbrescaStatus&)>& change) {
  std::lock_guard lock(g_status_mu);
  change(g_status);
}

// The status is copied under its own lock and sent after that lock is released, so snapshots stay
// possible meanwhile; only other senders wait. The emit lock is taken first, and that order must
// stay.
void update_status(const std::function<void(OmbrescaStatus&)>& change) {
  std::lock_guard order(g_emit_mu);
  OmbrescaStatus copy;
  {
    std::lock_guard lock(g_status_mu);
    change(g_status);
    copy = g_status;
  }
  emit_ombresca_status(copy);
}

// Test and set happen under one lock, so of two callers at the same time only one gets true.
bool claim_pending() {
  std::lock_guard lock(g_status_mu);
  if (g_status.pending) return false;
  g_status.pending = true;
  return true;
}

// False means the queue is closed and the line was not accepted, so the caller need not wait for a
// reply.
bool Outbox::put(std::string line) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  lines_.push_back(std::move(line));
  cv_.notify_one();
  return true;
}

// Blocks until there is a line or the queue is closed. Lines queued before the close are still
// handed out; nothing is returned only once the queue is both closed and empty.
std::optional<std::string> Outbox::take() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !lines_.empty(); });
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

void Outbox::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

// The caller shares ownership, so its queue stays valid when the connection ends meanwhile; put()
// then simply returns false.
std::shared_ptr<Outbox> outbox() {
  std::lock_guard lock(g_outbox_mu);
  return g_outbox;
}

void set_outbox(std::shared_ptr<Outbox> sender) {
  std::lock_guard lock(g_outbox_mu);
  g_outbox = std::move(sender);
}

void clear_outbox() { set_outbox(nullptr); }

// The first outcome stays. A second one, or one that comes after close(), is ignored.
void ReplySlot::deliver(Outcome outcome) {
  std::lock_guard lock(mu_);
  if (outcome_ || closed_) return;
  outcome_ = std::move(outcome);
  cv_.notify_all();
}

void ReplySlot::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

// Empty when the time ran out or the slot was closed without an outcome; the two look alike to the
// caller. An outcome delivered before the close is still returned.
std::optional<ReplySlot::Outcome> ReplySlot::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, limit, [&] { return outcome_ || closed_; });
  return outcome_;
}

void add_pending(uint64_t id, std::shared_ptr<ReplySlot> slot) {
  std::lock_guard lock(g_pending_mu);
  g_pending[id] = std::move(slot);
}

// Finding and removing are one step under the lock, so a second reply with the same id finds
// nothing.
std::shared_ptr<ReplySlot> take_pending(uint64_t id) {
  std::lock_guard lock(g_pending_mu);
  auto it = g_pending.find(id);
  if (it == g_pending.end()) return nullptr;
  auto slot = std::move(it->second);
  g_pending.erase(it);
  return slot;
}

void drop_all_pending() {
  std::map<uint64_t, std::shared_ptr<ReplySlot>> dropped;
  {
    std::lock_guard lock(g_pending_mu);
    // The map is emptied under the lock and the slots are closed outside it, so no slot's mutex is
    // taken while the map is locked.
    dropped.swap(g_pending);
  }
  for (auto& [id, slot] : dropped) slot->close();
}

uint64_t next_request_id() { return g_next_id.fetch_add(1); }

Limits limits() {
  std::lock_guard lock(g_limits_mu);
  return g_limits;
}

// Returns the previous limits, so a caller can put them back later.
Limits set_limits(Limits l) {
  std::lock_guard lock(g_limits_mu);
  std::swap(g_limits, l);
  return l;
}

void reset_for_tests() {
  {
    std::lock_guard lock(g_status_mu);
    g_status = OmbrescaStatus{};
  }
  clear_outbox();
  drop_all_pending();
}

}  // namespace detail

namespace {

std::atomic<bool> g_task_running{false};

// A missing member or a value that is not a boolean counts as false.
bool is_true(const Json* v) { return v && v->is_boolean() && v->get<bool>(); }

// A socket path as text for messages: an abstract name shows its leading NUL as "@".
std::string display_path(const std::string& path) {
  std::string p = text::to_valid_utf8(path);
  if (!p.empty() && p[0] == '\0') p[0] = '@';
  return p;
}

// Ends a connection. "unauthorized" stops the task; every other reason retries.
struct ConnectionEnd {
  Error reason;
};

void forward(const std::string& method, const Json& msg) {
  OrderedJson payload;
  payload["method"] = method;
  const Json* params = find_member(msg, "params");
  payload["params"] = params ? to_ordered(*params) : OrderedJson(nullptr);
  emit_event("ombresca", payload);
}

// Handles one line: with a "method" it is a notification, otherwise a reply matched by its id.
// What cannot be matched is skipped. The thrown ConnectionEnd leaves run_connection through its
// clean-up and reaches connection_task.
void dispatch(const std::string& line) {
  Json msg;
  try {
    msg = parse_json(line);
  } catch (const Error&) {
    return;  // not JSON: skipped
  }
  if (auto method = string_member(msg, "method")) {
    if (*method == "session.revoked") {
      // The token goes before the throw, so the task finds none on its next round and ends. This
      // notification is not forwarded.
      delete_ombresca_token();
      mark_ombresca_disconnected();
      throw ConnectionEnd{Error("unauthorized")};
    }
    const Json* params = find_member(msg, "params");
    if (*method == "account.changed") {
      const bool signed_in = params && is_true(find_member(*params, "signedIn"));
      detail::update_status([&](OmbrescaStatus& s) { s.signedIn = signed_in; });
    } else if (*method == "session.scopesChanged") {
      auto scopes = params ? json_string_list(find_member(*params, "grantedScopes")
                                                  ? *find_member(*params, "grantedScopes")
                                                  : Json())
                           : std::vector<std::string>{};
      detail::update_status([&](OmbrescaStatus& s) { s.grantedScopes = std::move(scopes); });
    }
    forward(*method, msg);
    return;
  }

  const Json* id_value = find_member(msg, "id");
  if (!id_value) return;
  auto id = non_negative(*id_value);
  if (!id) return;
  const Json* error = find_member(msg, "error");
  // The hello's reply. The status becomes connected here and not when the socket opens, because
  // the token may still be refused.
  if (*id == 0) {
    if (error) {
      const Json* data = find_member(*error, "data");
      auto name = data ? string_member(*data, "name") : std::nullopt;
      // These two names make connection_task delete the token and stop; any other hello error
      // leads to a retry with the same token.
      if (name == "Unauthorized" || name == "NotRegistered") throw ConnectionEnd{Error("unauthorized")};
      throw ConnectionEnd{Error(string_member(*error, "message").value_or("hello failed"))};
    }
    const Json* result = find_member(msg, "result");
    const Json r = result ? *result : Json();
    auto scopes =
        json_string_list(find_member(r, "grantedScopes") ? *find_member(r, "grantedScopes") : Json());
    const bool signed_in = is_true(find_member(r, "signedIn"));
    const std::string version = string_member(r, "appVersion").value_or("");
    detail::update_status([&](OmbrescaStatus& s) {
      s.connected = true;
      s.error.reset();
      s.grantedScopes = std::move(scopes);
      s.signedIn = signed_in;
      s.appVersion = version;
    });
    return;
  }

  // No slot means that nobody waits, as with the reply to the subscription, which run_connection
  // never registers.
  auto slot = detail::take_pending(*id);
  if (!slot) return;
  if (error) {
    const Json* data = find_member(*error, "data");
    auto name = data ? string_member(*data, "name") : std::nullopt;
    // The error's short name is preferred to its message, and "error" stands in when there is
    // neither.
    slot->deliver(name ? *name : string_member(*error, "message").value_or("error"));
  } else {
    const Json* result = find_member(msg, "result");
    slot->deliver(result ? *result : Json());
  }
}

// Writes queued lines until the queue closes or a write fails; the queue is closed afterwards so
// that later requests learn at once that nothing will be sent.
void writer_task(std::shared_ptr<detail::Outbox> queue, const UnixStream& stream) {
  while (auto line = queue->take()) {
    try {
      stream.write_all(*line);
    } catch (...) {
      break;
    }
  }
  queue->close();
}

// One connection from connect to end of stream. Returns normally at the end of the stream;
// throws ConnectionEnd (or cv::Error) for every other end.
void run_connection() {
  auto token = read_ombresca_token();
  if (!token) throw ConnectionEnd{Error("unauthorized")};
  UnixStream stream = connect_ombresca_socket();

  auto queue = std::make_shared<detail::Outbox>();
  Json hello = {{"apiVersion", kApiVersion}, {"appId", kAppId}, {"token", *token}};
  // Hello and subscription are written directly, before the queue is published, so no queued
  // request can get ahead of them.
  stream.write_all(jsonrpc_request_line("session.hello", 0, hello));
  Json subscribe = {
      {"positionHz", 1},
      {"topics", Json::array({"player.state", "player.track", "player.position", "queue", "lyrics.line"})}};
  stream.write_all(jsonrpc_request_line("events.subscribe", kSubscribeId, subscribe));
  detail::set_outbox(queue);

  auto writer_done = std::make_shared<std::promise<void>>();
  auto writer_finished = writer_done->get_future();
  spawn_task([queue, &stream, writer_done] {
    writer_task(queue, stream);
    writer_done->set_value();
  });

  // Whatever ends the connection: stop the writer (closing the queue, and shutting the socket to
  // free a write blocked on a peer that stopped reading), then wake every waiting request.
  struct Finish {
    std::shared_ptr<detail::Outbox>& queue;
    UnixStream& stream;
    std::future<void>& writer;
    ~Finish() {
      queue->close();
      stream.shutdown();
      // The writer uses `stream` by reference, so it must have finished before the stream is
      // destroyed.
      writer.wait();
      detail::drop_all_pending();
    }
  } finish{queue, stream, writer_finished};

  LineReader reader(stream);
  while (auto line = reader.next()) dispatch(*line);
}

// Spreads the pause between 0.8 and just under 1.2 times `backoff`, using the clock's last three
// nanosecond digits as a cheap random number. For 1000 ms, digits 000 give 800 ms, 500 give 1000
// ms and 999 give 1199 ms. A clock before 1970 counts as 000.
std::chrono::milliseconds jittered(std::chrono::milliseconds backoff) {
  const auto since_epoch = wall_now().time_since_epoch();
  int64_t n = 0;
  if (since_epoch.count() >= 0) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    n = (ns % 1000000000) % 1000;
  }
  const double f = 0.8 + 0.4 * (static_cast<double>(n) / 1000.0);
  return std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(backoff.count()) * f));
}

void connection_task() {
  using std::chrono::milliseconds;
  milliseconds backoff(1000);
  for (;;) {
    if (!read_ombresca_token()) {
      // Cleared before the token is read a second time; the other way round, a token saved in
      // between could be missed by both sides. If the exchange finds the flag set again, a new
      // task has already started and this one ends.
      g_task_running = false;
      // A token saved since the check found this task still running and started none: the link
      // the user just approved would wait for the next start. Take it up here instead.
      if (read_ombresca_token() && !g_task_running.exchange(true)) continue;
      return;
    }
    // Stays empty when the stream ended normally, which resets the pause to one second.
    std::optional<Error> failure;
    try {
      run_connection();
    } catch (const ConnectionEnd& end) {
      failure = end.reason;
    } catch (...) {
      failure = current_error();
    }
    if (!failure) {
      backoff = milliseconds(1000);
    } else if (failure->message() == "unauthorized") {
      delete_ombresca_token();
      detail::update_status([](OmbrescaStatus& s) {
        s.connected = false;
        s.error = "disconnected";
      });
      continue;  // no token now: the task ends at the check above
    }
    detail::update_status([](OmbrescaStatus& s) { s.connected = false; });
    // The queue is already closed by now; clearing it makes outbox() return null until the next
    // connection.
    detail::clear_outbox();
    sleep_for(jittered(backoff));
    // Doubles after each round: 1, 2, 4, 8, 16 and 32 seconds, then 60, where it stays.
    backoff = std::min(backoff * 2, milliseconds(60000));
  }
}

}  // namespace

// Unset optional values are written as null, so the object has the same keys each time.
OrderedJson ombresca_status_json(const OmbrescaStatus& s) {
  OrderedJson j;
  j["available"] = s.available;
  j["registered"] = s.registered;
  j["connected"] = s.connected;
  j["pending"] = s.pending;
  j["grantedScopes"] = s.grantedScopes;
  j["signedIn"] = s.signedIn;
  j["appVersion"] = s.appVersion;
  j["error"] = s.error ? OrderedJson(*s.error) : OrderedJson(nullptr);
  j["retryAfterMs"] = s.retryAfterMs ? OrderedJson(*s.retryAfterMs) : OrderedJson(nullptr);
  return j;
}

// Every obstacle gives the same empty result: no runtime folder, an unreadable file, bad UTF-8 or
// JSON, or no path in it.
std::optional<Discovery> read_ombresca_discovery() {
  auto runtime = paths::env("XDG_RUNTIME_DIR");
  if (!runtime) return std::nullopt;
  Json doc;
  try {
    std::string text_bytes = fs::read_file(std::filesystem::path(*runtime) / "ombresca" / "discovery.json");
    if (!text::is_valid_utf8(text_bytes)) return std::nullopt;
    doc = parse_json(text_bytes);
  } catch (const Error&) {
    return std::nullopt;
  }
  auto path = string_member(doc, "path");
  if (!path) return std::nullopt;
  Discovery d;
  d.path = *path;
  if (const Json* pid = find_member(doc, "pid")) {
    auto v = non_negative(*pid);
    // A pid that is missing or does not fit 32 bits is left at its default; ombresca_status takes
    // 0 to mean unknown.
    if (v && *v <= UINT32_MAX) d.pid = static_cast<uint32_t>(*v);
  }
  return d;
}

UnixStream connect_ombresca_socket() {
  auto d = read_ombresca_discovery();
  if (!d) {
    throw Error(tr("Ombresca neběží nebo má vypnuté API", "Ombresca isn't running or its API is off"));
  }
  return with_context("connect " + display_path(d->path), [&] {
    UnixStream s = UnixStream::connect(d->path);
    // The token goes only to a program of this user: anyone can write a socket path into the
    // runtime folder's neighbours or claim an abstract name.
    s.require_same_user();
    return s;
  });
}

std::string jsonrpc_request_line(const std::string& method, uint64_t id, const Json& params) {
  Json req = {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
  // The line feed marks the end of a request; each one is a single line.
  return dump_compact(req) + "\n";
}

namespace {

Error line_too_long(size_t max_line) { return Error(fmt::format("line longer than {} bytes", max_line)); }

}  // namespace

std::optional<std::string> LineReader::next(UnixStream::Deadline deadline) {
  for (;;) {
    // The search resumes where the last one stopped, so a long line arriving in pieces is not
    // scanned from its start each time.
    size_t pos = buf_.find('\n', scanned_);
    std::string line;
    if (pos != std::string::npos) {
      line = buf_.substr(0, pos);
      buf_.erase(0, pos + 1);
      // The rest of the buffer has not been searched yet: from "a\nb" the line is "a", and "b"
      // stays for the next call.
      scanned_ = 0;
    } else if (eof_) {
      // At the end of the stream, text without a line feed is returned as a last line; the call
      // after that returns nothing.
      if (buf_.empty()) return std::nullopt;
      line = std::move(buf_);
      buf_.clear();
      scanned_ = 0;
    } else {
      scanned_ = buf_.size();
      // Without a line feed so far, the line is too long already (one byte more is the room of a
      // carriage return before the line feed).
      if (buf_.size() > max_line_ + 1) throw line_too_long(max_line_);
      char chunk[8192];
      size_t n = stream_.read_some(chunk, sizeof(chunk), deadline);
      if (n == 0) {
        eof_ = true;
      } else {
        buf_.append(chunk, n);
      }
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Needed besides the check above, which a line arriving whole in one chunk never meets. With a
    // limit of 10, ten characters and a carriage return pass, while eleven characters do not.
    if (line.size() > max_line_) throw line_too_long(max_line_);
    if (!text::is_valid_utf8(line)) throw Error("stream did not contain valid UTF-8");
    return line;
  }
}

std::filesystem::path ombresca_token_path() { return paths::config_dir() / "ombresca.token"; }

// A file that is missing, unreadable, not UTF-8 or only white space counts as no token. Trimming
// removes a line feed at the end of the file.
std::optional<std::string> read_ombresca_token() {
  std::string bytes;
  try {
    bytes = fs::read_file(ombresca_token_path());
  } catch (const Error&) {
    return std::nullopt;
  }
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  auto token = text::trim(bytes);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

void delete_ombresca_token() {
  std::error_code ec;
  // With the error code given, remove() does not throw, and a file already gone is no error.
  std::filesystem::remove(ombresca_token_path(), ec);
}

OmbrescaStatus ombresca_status_snapshot() {
  OmbrescaStatus copy;
  detail::update_status_quietly([&](OmbrescaStatus& s) { copy = s; });
  return copy;
}

void emit_ombresca_status(const OmbrescaStatus& copy) {
  emit_event("ombresca-status", ombresca_status_json(copy));
}

void mark_ombresca_disconnected() {
  detail::update_status([](OmbrescaStatus& s) {
    s.connected = false;
    s.error = "disconnected";
  });
}

std::vector<std::string> json_string_list(const Json& v) {
  std::vector<std::string> out;
  // Anything but an array gives an empty list, and elements that are not strings are skipped:
  // ["a", 1, "b"] gives "a" and "b".
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

void autoconnect_ombresca() {
  if (!read_ombresca_token()) return;
  // Setting the flag before the spawn lets only one of several callers start a task. If the spawn
  // fails, the flag is cleared so that a later call can try again.
  if (g_task_running.exchange(true)) return;
  try {
    spawn_task(connection_task);
  } catch (...) {
    g_task_running = false;
  }
}

bool ombresca_task_running() { return g_task_running.load(); }

OrderedJson ombresca_status() {
  OmbrescaStatus s = ombresca_status_snapshot();
  auto d = read_ombresca_discovery();
  struct stat st {};
  // /proc has an entry for a pid only while that process exists, so a discovery file left behind
  // by an ended program does not count. Without a pid the file alone decides. The result goes into
  // the copy, not the shared status.
  s.available = d && (d->pid == 0 || ::stat(fmt::format("/proc/{}", d->pid).c_str(), &st) == 0);
  s.registered = read_ombresca_token().has_value();
  return ombresca_status_json(s);
}

}  // namespace cv::ombresca
