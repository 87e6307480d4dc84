#pragma once
// Events to the page. The desktop shell installs the application handle (the event sink) once,
// in its set-up step; until then, and in the hidden command-line modes, emitters fall back.
#include <cstdint>
#include <functional>
#include <string>

#include "core/json.hpp"

namespace cv {

// Delivers one named event with its payload to every window.
using EventSink = std::function<void(const std::string& name, const OrderedJson& payload)>;

// Installs the application handle. Tests may install a recording sink and clear it afterwards.
void set_event_sink(EventSink sink);
void clear_event_sink();
bool has_app_handle();

// Broadcasts to every window; a no-op without an application handle.
void emit_event(const std::string& name, const OrderedJson& payload);
// The `progress` event {task, label, done, total}. Without an application handle it prints
// "[{task}] {label} {done}/{total}" to standard output when done is 0 or done equals total.
void emit_progress(const std::string& task, const std::string& label, uint64_t done, uint64_t total);

}  // namespace cv
