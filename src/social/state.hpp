#pragma once
// The social session's process-wide state: the signed-in session and its generation counter, the
// presence websocket's outgoing queue slot, the player's own presence, and the ring of recent
// social events that the page and the in-game mod's bridge read. Each piece has its own lock; no
// lock is held while another is taken or across a wait.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace cv::social {

// The session with which the player is signed in to the maker's web service.
struct SocialSession {
  std::string token;  // the bearer token; never logged or shown
  std::string uuid;
  std::string name;
};

// Reads a session from a sign-in reply: a member that is missing or not a string becomes "".
SocialSession session_from_reply(const Json& reply);

// One websocket connection's outgoing queue: unbounded, first in first out, closable. Pushing
// never waits; a closed queue refuses new texts and its reader drains what is left, then sees end.
class SocialOutbox {
 public:
  // False (and the text dropped) once the queue is closed.
  bool push(std::string text);
  // The next text; waits until one arrives or the queue is closed and empty (then nothing).
  std::optional<std::string> pop();
  // As pop, but gives up after `timeout` (nothing) even while the queue stays open.
  std::optional<std::string> pop_for(std::chrono::milliseconds timeout);
  // The next text if one is queued now; never waits.
  std::optional<std::string> try_pop();
  void close();
  bool closed() const;

 private:
  std::optional<std::string> take_locked();  // with mutex_ held
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> items_;
  bool closed_ = false;
};

// The current session's generation: 0 at start, moved on by every establish and every clear.
// Long-lived tasks carry the value current at their start and end once it differs.
uint64_t social_session_generation();

// Puts `session` into the slot (replacing any) and moves the generation on; returns the new
// generation. Only the sign-in's establish step calls this.
uint64_t install_social_session(SocialSession session);

// A copy of the signed-in session; throws "You're not signed in to friends" when there is none.
SocialSession current_social_session();
// The same guard, returning only the token.
std::string current_social_token();
// The signed-in uuid, or nothing.
std::optional<std::string> social_signed_in_uuid();
// Forgets the session, moves the generation on and empties the websocket sender slot. Emits no
// event and leaves the session store alone; callers emit {"type":"signed-out"} themselves.
void clear_social_session();

// Runs `fn` after every change of the session slot (a new session or a clear), on the thread
// that made it and outside every lock of this file. Listeners are added at start-up and kept.
void on_social_session_change(std::function<void()> fn);

// The sending end of the current websocket connection's queue (the presence task installs a new
// one on every connect; a clear empties it). Installing does not close the previous queue: the
// task that made it closes it when its connection ends.
void install_social_ws_sender(std::shared_ptr<SocialOutbox> outbox);
// The same, only while `generation` is still current (checked under the slot's lock); false and
// nothing installed otherwise, so a task of an older session never takes a newer one's slot.
bool install_social_ws_sender_for(uint64_t generation, std::shared_ptr<SocialOutbox> outbox);
std::shared_ptr<SocialOutbox> social_ws_sender();
// Queues one message (compact JSON) for the current connection; dropped silently when there is
// no connection or its queue is closed. Never fails and never waits.
void send_social_ws(const Json& value);

// The player's own presence, {"state":"online"} until first set.
Json current_presence();
// Replaces the presence and announces it on the websocket ({"type":"presence","presence": value}).
void set_presence(const Json& value);

// The number of entries the event ring keeps.
inline constexpr size_t kSocialEventRingSize = 200;

// What a reader of the ring gets: the ring's counter (the number of the newest event, 0 before the
// first) and the values, oldest first, of the kept entries numbered above the reader's mark.
struct SocialEventBatch {
  uint64_t counter = 0;
  std::vector<Json> events;
};

// Numbers and stores one event, wakes every waiting reader, then sends the page event
// "social-event" with the value.
void emit_social_event(const Json& value);
// The kept events numbered above `after`; never waits.
SocialEventBatch social_events_after(uint64_t after);
// As social_events_after, but when none is there yet waits up to `timeout` for one to arrive.
SocialEventBatch wait_social_events_after(uint64_t after, std::chrono::milliseconds timeout);

// For tests: signed out with the websocket slot empty and the presence back to online. The
// generation and the ring are kept (they only ever grow), as in a running launcher.
void reset_social_state_for_tests();

}  // namespace cv::social
