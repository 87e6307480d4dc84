/*
 * Routes named events to one process-wide sink. Emitters copy its shared pointer under a read lock
 * and call it unlocked, so a sink may itself replace or clear the handle. Progress without a sink
 * goes to standard output instead.
 */
#include "core/events.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace cv {

namespace {

struct Handle {
  std::shared_mutex mu;
  std::shared_ptr<const EventSink> sink;
  std::mutex stdout_mu;
};

Handle& handle() {
  static Handle* h = new Handle;  // never destroyed: emitters may run while the process exits
  return *h;
}

// The returned copy keeps the sink alive through a call even if it is cleared meanwhile.
std::shared_ptr<const EventSink> current_sink() {
  std::shared_lock lock(handle().mu);
  return handle().sink;
}

}  // namespace

void set_event_sink(EventSink sink) {
  auto p = std::make_shared<const EventSink>(std::move(sink));
  std::unique_lock lock(handle().mu);
  handle().sink = std::move(p);
}

void clear_event_sink() {
  std::unique_lock lock(handle().mu);
  handle().sink.reset();
}

bool has_app_handle() { return current_sink() != nullptr; }

void emit_event(const std::string& name, const OrderedJson& payload) {
  auto sink = current_sink();
  // An installed but empty function counts as a handle, yet delivers nothing.
  if (!sink || !*sink) return;
  try {
    (*sink)(name, payload);
  } catch (...) {
    // Delivery failures are dropped: the sender carries on.
  }
}

void emit_progress(const std::string& task, const std::string& label, uint64_t done, uint64_t total) {
  auto sink = current_sink();
  if (!sink) {
    // With total 5, only 0/5 and 5/5 print; 1 to 4 are skipped.
    if (done != 0 && done != total) return;
    std::string line = fmt::format("[{}] {} {}/{}\n", task, label, done, total);
    std::lock_guard lock(handle().stdout_mu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return;
  }
  OrderedJson payload = OrderedJson::object();
  payload["task"] = task;
  payload["label"] = label;
  payload["done"] = done;
  payload["total"] = total;
  emit_event("progress", payload);
}

}  // namespace cv
