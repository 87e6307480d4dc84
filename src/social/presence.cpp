#include "social/presence.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "core/commands.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/task.hpp"
#include "logger/log.hpp"
#include "net/endpoints.hpp"
#include "net/websocket.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"

namespace cv::social {

namespace {

using namespace std::chrono_literals;

constexpr auto kFirstDelay = 2s;
constexpr auto kLongestDelay = 60s;

std::atomic<int64_t> g_check_ms{5000};

bool current(uint64_t generation) { return social_session_generation() == generation; }

// One connection, from its connect to its end. Returns normally when it ended without an error
// (a close frame, the end of the stream, or a session change noticed while quiet); throws the
// error otherwise. Sets `stale` when the session had moved on by the time the connect completed.
void run_connection(const SocialSession& session, uint64_t generation, bool& stale) {
  net::WebSocket ws(presence_url(session.token));
  auto outbox = std::make_shared<SocialOutbox>();
  outbox->push(dump_compact(Json{{"type", "presence"}, {"presence", current_presence()}}));
  // Only while this task's session is still the current one: a newer session's task owns the
  // sending slot, and an older task that connects late must not take it.
  if (!install_social_ws_sender_for(generation, outbox)) {
    stale = true;
    ws.close();
    return;
  }
  emit_social_event(Json{{"type", "connected"}});
  log::debug("social", "social: connected");

  // The outgoing queue is drained by a thread of its own, so a message goes out as soon as it is
  // queued while this thread waits on the connection. A failed send ends the connection.
  std::optional<Error> send_error;
  std::mutex send_error_mu;
  std::thread sender([&] {
    while (auto text = outbox->pop()) {
      try {
        ws.send_text(*text);
      } catch (const TaskCancelled&) {
        return;  // the connection is being ended
      } catch (...) {
        {
          std::lock_guard lock(send_error_mu);
          if (!send_error) send_error = current_error();
        }
        ws.cancel();
        return;
      }
    }
  });
  auto finish = [&](bool clean) {
    // Messages still queued are lost with the connection.
    outbox->close();
    if (clean) ws.close();
    ws.cancel();
    sender.join();
  };

  try {
    for (;;) {
      std::optional<net::WsMessage> m = ws.read(std::chrono::milliseconds(g_check_ms.load()));
      if (!m) {
        if (!current(generation)) break;
        continue;
      }
      if (m->kind == net::WsMessage::Kind::Close || m->kind == net::WsMessage::Kind::End) break;
      if (m->kind != net::WsMessage::Kind::Text) continue;
      Json value;
      try {
        value = parse_json(m->data);
      } catch (...) {
        continue;  // not JSON: dropped
      }
      emit_social_event(value);
    }
  } catch (...) {
    finish(false);
    std::lock_guard lock(send_error_mu);
    if (send_error) throw *send_error;
    throw;
  }
  finish(true);
}

}  // namespace

std::chrono::milliseconds set_presence_check_interval(std::chrono::milliseconds interval) {
  return std::chrono::milliseconds(g_check_ms.exchange(interval.count()));
}

std::string social_ws_origin() {
  std::string origin = net::endpoint("SOCIAL");
  if (text::starts_with(origin, "https://")) {
    origin = "wss://" + origin.substr(8);
  } else if (text::starts_with(origin, "http://") && net::is_overridden_origin(origin)) {
    // Plain only for an address pointed elsewhere on purpose (tests, a local service).
    origin = "ws://" + origin.substr(7);
  } else {
    throw Error("the social service's address must be https");
  }
  return origin;
}

std::string presence_url(const std::string& token) {
  // The token is percent-encoded so that no character of it changes the query's meaning.
  return social_ws_origin() + "/social/ws?token=" + text::percent_encode(token);
}

void run_presence(const SocialSession& session, uint64_t generation) {
  auto delay = std::chrono::milliseconds(kFirstDelay);
  for (;;) {
    if (!current(generation)) return;
    bool stale = false;
    try {
      run_connection(session, generation, stale);
      delay = kFirstDelay;
    } catch (...) {
      // Error texts of the WebSocket client never carry the address, so the token stays out.
      log::warn("social", "social: connection lost: {}", current_error().text());
    }
    if (stale || !current(generation)) return;
    emit_social_event(Json{{"type", "offline"}});
    sleep_for(delay);
    delay = std::min<std::chrono::milliseconds>(delay * 2, kLongestDelay);
  }
}

void start_presence(const SocialSession& session, uint64_t generation) {
  spawn_task([session, generation] {
    try {
      run_presence(session, generation);
    } catch (...) {
      log::warn("social", "social: presence task failed: {}", current_error().text());
    }
  });
}

void register_presence_commands(CommandRegistry& r) {
  r.add("social_typing", RunsOn::Main, [](const Args& a, const CommandContext&) {
    send_social_ws(Json{{"to", a.text("to")}, {"type", "typing"}});
    return OrderedJson();
  });
}

}  // namespace cv::social
