/*
 * Holds the social state that sign-in, the websocket task and event readers share, in separate
 * slots each guarded by its own mutex. A generation counter ties long-lived work to one session:
 * installing or clearing a session moves it on, and work carrying an older value can tell that it
 * is stale. Outgoing messages pass through the current connection's SocialOutbox, while incoming
 * and local events are numbered into a bounded ring that readers poll or wait on. Listeners run
 * after the session lock is released.
 */
#include "social/state.hpp"

#include <atomic>

#include "core/events.hpp"
#include "core/json_members.hpp"
#include "platform/error.hpp"
#include "settings/settings.hpp"

namespace cv::social {
namespace {

// Atomic so that tasks can poll it without the session lock. From 0, a sign-in makes it 1, a
// sign-out 2 and the next sign-in 3, so a task started with 1 never matches again.
std::atomic<uint64_t> g_generation{0};

struct SessionSlot {
  std::mutex mutex;
  std::optional<SocialSession> session;
};
SessionSlot& session_slot() {
  static SessionSlot slot;
  return slot;
}

struct SessionListeners {
  std::mutex mutex;
  std::vector<std::function<void()>> fns;
};
SessionListeners& session_listeners() {
  static SessionListeners* listeners = new SessionListeners();  // outlives every thread
  return *listeners;
}

// Calls a copy of the list, with the lock released, so a listener may itself add a listener
// without deadlock; the added one first runs at the next change.
void session_changed() {
  std::vector<std::function<void()>> fns;
  {
    auto& l = session_listeners();
    std::lock_guard lock(l.mutex);
    fns = l.fns;
  }
  for (const auto& fn : fns) fn();
}

struct SenderSlot {
  std::mutex mutex;
  std::shared_ptr<SocialOutbox> outbox;
};
SenderSlot& sender_slot() {
  static SenderSlot slot;
  return slot;
}

// Kept apart from the session, so the chosen presence survives a sign-out and the next sign-in.
struct PresenceSlot {
  std::mutex mutex;
  Json value = Json{{"state", "online"}};
};
PresenceSlot& presence_slot() {
  static PresenceSlot slot;
  return slot;
}

struct EventRing {
  std::mutex mutex;
  std::condition_variable arrived;
  uint64_t counter = 0;
  std::deque<std::pair<uint64_t, Json>> entries;
};
EventRing& event_ring() {
  static EventRing ring;
  return ring;
}

Error not_signed_in() { return Error(tr("Nejsi přihlášený do přátel", "You're not signed in to friends")); }

// Call with the ring's mutex held. After 205 events the ring keeps numbers 6 to 205: a reader at
// mark 3 gets those 200 with counter 205 and has missed 4 and 5.
SocialEventBatch collect_after(const EventRing& ring, uint64_t after) {
  SocialEventBatch batch{ring.counter, {}};
  for (const auto& [seq, value] : ring.entries) {
    if (seq > after) batch.events.push_back(value);
  }
  return batch;
}

}  // namespace

SocialSession session_from_reply(const Json& reply) {
  return {text_of(reply, "token"), text_of(reply, "uuid"), text_of(reply, "name")};
}

// Checking closed_ and queueing happen under one lock, so a text accepted here is in the queue
// before any close and can still be drained.
bool SocialOutbox::push(std::string text) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    items_.push_back(std::move(text));
  }
  ready_.notify_one();
  return true;
}

std::optional<std::string> SocialOutbox::take_locked() {
  if (items_.empty()) return std::nullopt;
  std::string text = std::move(items_.front());
  items_.pop_front();
  return text;
}

std::optional<std::string> SocialOutbox::pop() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
  return take_locked();
}

// Nothing can mean a timeout or a closed and drained queue; a caller that must tell them apart
// asks closed().
std::optional<std::string> SocialOutbox::pop_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); });
  return take_locked();
}

std::optional<std::string> SocialOutbox::try_pop() { return pop_for(std::chrono::milliseconds(0)); }

// Wakes every waiting reader, since each has to notice the end; a push wakes one, as it brings
// only one text.
void SocialOutbox::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

bool SocialOutbox::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

uint64_t social_session_generation() { return g_generation.load(); }

// Listeners run only after the lock is released; one that reads the session would otherwise block
// on the mutex its own thread holds.
uint64_t install_social_session(SocialSession session) {
  uint64_t generation = 0;
  {
    auto& slot = session_slot();
    std::lock_guard lock(slot.mutex);
    slot.session = std::move(session);
    // Moved on under the slot's lock, so the generation a caller gets belongs to its own session.
    generation = g_generation.fetch_add(1) + 1;
  }
  session_changed();
  return generation;
}

void on_social_session_change(std::function<void()> fn) {
  auto& l = session_listeners();
  std::lock_guard lock(l.mutex);
  l.fns.push_back(std::move(fn));
}

SocialSession current_social_session() {
  auto& slot = session_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.session) throw not_signed_in();
  return *slot.session;
}

std::string current_social_token() { return current_social_session().token; }

std::optional<std::string> social_signed_in_uuid() {
  auto& slot = session_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.session) return std::nullopt;
  return slot.session->uuid;
}

// The order matters: the generation moves on first, then the sender slot is emptied. The other way
// round, a task of the old session could pass its generation check in between and leave its queue
// installed after the sign-out.
void clear_social_session() {
  {
    auto& slot = session_slot();
    std::lock_guard lock(slot.mutex);
    slot.session.reset();
    g_generation.fetch_add(1);
  }
  {
    auto& sender = sender_slot();
    std::lock_guard lock(sender.mutex);
    sender.outbox.reset();
  }
  session_changed();
}

void install_social_ws_sender(std::shared_ptr<SocialOutbox> outbox) {
  auto& sender = sender_slot();
  std::lock_guard lock(sender.mutex);
  sender.outbox = std::move(outbox);
}

bool install_social_ws_sender_for(uint64_t generation, std::shared_ptr<SocialOutbox> outbox) {
  auto& sender = sender_slot();
  std::lock_guard lock(sender.mutex);
  // A clear moves the generation on before it empties this slot, so a sender installed here
  // after the check is emptied by that clear.
  if (g_generation.load() != generation) return false;
  sender.outbox = std::move(outbox);
  return true;
}

std::shared_ptr<SocialOutbox> social_ws_sender() {
  auto& sender = sender_slot();
  std::lock_guard lock(sender.mutex);
  return sender.outbox;
}

// The text is built before the lock is taken, so a large value doesn't hold up other users of the
// slot.
void send_social_ws(const Json& value) {
  std::string text = dump_compact(value);
  auto& sender = sender_slot();
  std::lock_guard lock(sender.mutex);
  if (sender.outbox) sender.outbox->push(std::move(text));
}

Json current_presence() {
  auto& slot = presence_slot();
  std::lock_guard lock(slot.mutex);
  return slot.value;
}

// The value is stored even while no connection exists; the message is then dropped, but
// current_presence still returns the new value.
void set_presence(const Json& value) {
  {
    auto& slot = presence_slot();
    std::lock_guard lock(slot.mutex);
    slot.value = value;
  }
  send_social_ws(Json{{"type", "presence"}, {"presence", value}});
}

// Numbering and appending share one lock, so entries stay in ascending order. The page event is
// sent after the lock is released, so a handler may read the ring.
void emit_social_event(const Json& value) {
  auto& ring = event_ring();
  {
    std::lock_guard lock(ring.mutex);
    ring.counter += 1;
    ring.entries.emplace_back(ring.counter, value);
    while (ring.entries.size() > kSocialEventRingSize) ring.entries.pop_front();
  }
  ring.arrived.notify_all();
  emit_event("social-event", to_ordered(value));
}

SocialEventBatch social_events_after(uint64_t after) {
  auto& ring = event_ring();
  std::lock_guard lock(ring.mutex);
  return collect_after(ring, after);
}

// The condition is checked before waiting, so a reader that is already behind returns at once. A
// timeout gives no events and the unchanged counter, which the reader can use as its next mark.
SocialEventBatch wait_social_events_after(uint64_t after, std::chrono::milliseconds timeout) {
  auto& ring = event_ring();
  std::unique_lock lock(ring.mutex);
  ring.arrived.wait_for(lock, timeout, [&] { return ring.counter > after; });
  return collect_after(ring, after);
}

// Writes the presence slot directly instead of through set_presence, so nothing is queued for a
// websocket.
void reset_social_state_for_tests() {
  clear_social_session();
  auto& slot = presence_slot();
  std::lock_guard lock(slot.mutex);
  slot.value = Json{{"state", "online"}};
}

}  // namespace cv::social
