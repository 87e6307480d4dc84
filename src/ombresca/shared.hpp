#pragma once
// State shared by the link and the registration: the status record, the outgoing queue of the
// current connection, the replies awaited, the request counter and the time limits. Each is held
// only for a few reads or writes, never two at a time and never across a wait or socket I/O.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/json.hpp"
#include "ombresca/link.hpp"

namespace cv::ombresca::detail {

// Changes the stored status under its lock, then pushes a copy (after the lock is released).
void update_status(const std::function<void(OmbrescaStatus&)>& change);
// Changes the stored status without pushing it.
void update_status_quietly(const std::function<void(OmbrescaStatus&)>& change);
// Sets `pending` and answers true, unless a registration is pending already (false); the test
// and the change are one step under the lock, so two quick registrations send one request.
bool claim_pending();

// The outgoing queue of one connection: complete request lines, unbounded, first in first out.
class Outbox {
 public:
  // False when the queue is closed (its writer has ended).
  bool put(std::string line);
  // The next line, or none once the queue is closed and empty.
  std::optional<std::string> take();
  void close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

std::shared_ptr<Outbox> outbox();
void set_outbox(std::shared_ptr<Outbox> sender);
void clear_outbox();

// A one-shot reply: a JSON result or an error text; closed without either when no reply will come.
class ReplySlot {
 public:
  using Outcome = std::variant<Json, std::string>;
  void deliver(Outcome outcome);
  void close();
  // The outcome, or none when the slot was closed or `limit` passed.
  std::optional<Outcome> wait(std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Outcome> outcome_;
  bool closed_ = false;
};

void add_pending(uint64_t id, std::shared_ptr<ReplySlot> slot);
std::shared_ptr<ReplySlot> take_pending(uint64_t id);
// Closes and forgets every slot (the connection ended).
void drop_all_pending();
uint64_t next_request_id();

// Waits on the companion app (test seams; defaults as the app's users expect).
struct Limits {
  std::chrono::milliseconds registration{330000};
  std::chrono::milliseconds call{30000};
  std::chrono::milliseconds disconnect{3000};
};
Limits limits();
Limits set_limits(Limits l);  // returns the previous limits

// Test seam: the status, outbox and awaited replies back to their start (no task may run).
void reset_for_tests();

}  // namespace cv::ombresca::detail
