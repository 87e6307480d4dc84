/*
 * Plays a media player on a D-Bus session bus from a thread of its own. A filter takes incoming
 * calls off the connection and queues them in inbox; drain then runs on the player thread, where
 * handle counts or records the call and answers it from the property table. The constructor
 * returns only once the name request has finished, and the destructor quits the loop and joins the
 * thread. Tests and player thread share options, calls and reads under mu.
 */
#include "support/peers/fake_mpris.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/peers/private_bus.hpp"

namespace cv::test {

struct FakePlayer::Impl {
  std::string name;
  Options options;
  mutable std::mutex mu;
  std::vector<std::string> calls;
  int reads = 0;
  // Each message here holds the reference the filter took over; drain or the cleanup in run
  // releases it.
  std::deque<GDBusMessage*> inbox;
  // Property name to the text last parsed and its value.
  std::map<std::string, std::pair<std::string, GVariant*>> cache;

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* conn = nullptr;
  guint filter = 0;
  std::thread thread;
  std::condition_variable ready_cv;
  bool ready = false;
  // Written before ready is set; empty means the connection and the RequestName call went through
  // without an error.
  std::string failure;

  // Calls are taken before GDBus dispatches them, so that the player can answer property values
  // of any type (as buggy real players do) or never answer at all.
  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    // Outgoing messages, replies and calls to other paths go back to GDBus untouched. Returning
    // nullptr for the rest tells GDBus the message is consumed, so its reference passes to inbox.
    auto* self = static_cast<Impl*>(data);
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_path(message), "/org/mpris/MediaPlayer2") != 0) {
      return message;
    }
    {
      std::lock_guard lock(self->mu);
      self->inbox.push_back(message);
    }
    // The filter runs on GDBus's worker thread; invoking on the player's context moves the work to
    // the player thread, which owns that context while run is active.
    g_main_context_invoke(self->context, &Impl::drain, self);
    return nullptr;
  }

  static gboolean drain(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    for (;;) {
      GDBusMessage* msg = nullptr;
      {
        // Held just for the pop: handle locks mu itself, and std::mutex is not recursive.
        std::lock_guard lock(self->mu);
        if (self->inbox.empty()) break;
        msg = self->inbox.front();
        self->inbox.pop_front();
      }
      self->handle(msg);
      g_object_unref(msg);
    }
    return G_SOURCE_REMOVE;
  }

  void reply(GDBusMessage* call, GVariant* body) {
    GDBusMessage* r = g_dbus_message_new_method_reply(call);
    // The message sinks a floating body, so callers pass g_variant_new results without releasing
    // them. A null body makes an empty reply.
    if (body) g_dbus_message_set_body(r, body);
    g_dbus_connection_send_message(conn, r, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(r);
  }

  void reply_error(GDBusMessage* call, const char* name, const std::string& text) {
    GDBusMessage* r = g_dbus_message_new_method_error(call, name, "%s", text.c_str());
    g_dbus_connection_send_message(conn, r, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(r);
  }

  void handle(GDBusMessage* msg) {
    // A message may lack an interface, and building a string_view from nullptr is undefined.
    const std::string_view iface = g_dbus_message_get_interface(msg) ? g_dbus_message_get_interface(msg) : "";
    const std::string_view member = g_dbus_message_get_member(msg) ? g_dbus_message_get_member(msg) : "";
    GVariant* body = g_dbus_message_get_body(msg);
    std::unique_lock lock(mu);
    if (iface == "org.freedesktop.DBus.Properties" && member == "Get" && body &&
        g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)"))) {
      // Counted before an answer is chosen, so unanswered and failing reads count too.
      ++reads;
      if (options.never_reply) return;
      const gchar* prop = nullptr;
      // The interface argument is skipped: properties are looked up by name alone. prop points
      // into body, which stays valid while drain holds the message.
      g_variant_get(body, "(&s&s)", nullptr, &prop);
      auto it = options.properties.find(prop);
      if (it == options.properties.end()) {
        lock.unlock();
        return reply_error(msg, "org.freedesktop.DBus.Error.InvalidArgs", "No such property");
      }
      // Parsed once per text: a test may serve a value of megabytes many times.
      auto& [text, parsed] = cache[prop];
      // After a change from "0.5" to "0.7" the texts differ, so the old value is released and the
      // new one parsed. A text that does not parse leaves nullptr and is tried again on the next
      // read.
      if (!parsed || text != it->second) {
        if (parsed) g_variant_unref(parsed);
        text = it->second;
        parsed = g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, nullptr);
      }
      // The cache is this thread's alone; the reply takes a reference of its own.
      GVariant* value = parsed;
      lock.unlock();
      if (!value) return reply_error(msg, "org.freedesktop.DBus.Error.Failed", "bad test value");
      return reply(msg, g_variant_new("(v)", value));
    }
    if (iface == "org.mpris.MediaPlayer2.Player") {
      // Arguments are printed with type annotations; a call without arguments, such as Pause, is
      // recorded as the bare name.
      std::string entry(member);
      if (body && g_variant_n_children(body) > 0) {
        gchar* text = g_variant_print(body, TRUE);
        entry += " ";
        entry += text;
        g_free(text);
      }
      calls.push_back(entry);
      if (options.never_reply) return;
      // Copied under the lock and called after it is released, so the callback can use calls() or
      // set() without deadlock.
      auto notify = options.on_call;
      lock.unlock();
      reply(msg, nullptr);
      if (notify) notify(entry);
      return;
    }
    lock.unlock();
    reply_error(msg, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
  }

  void run() {
    g_main_context_push_thread_default(context);
    GError* err = nullptr;
    conn = g_dbus_connection_new_for_address_sync(
        options.bus_address.empty() ? private_session_bus().c_str() : options.bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (conn) {
      g_dbus_connection_set_exit_on_close(conn, FALSE);
      filter = g_dbus_connection_add_filter(conn, &Impl::on_message, this, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
          nullptr, &err);
      if (reply) g_variant_unref(reply);
    }
    {
      std::lock_guard lock(mu);
      if (err) {
        failure = err->message;
        g_error_free(err);
      }
      ready = true;
    }
    ready_cv.notify_all();
    // After a failed start the loop is skipped, but the cleanup below still runs.
    if (failure.empty()) g_main_loop_run(loop);
    if (conn) {
      g_dbus_connection_remove_filter(conn, filter);
      // Answer what was queued before the filter went away.
      while (g_main_context_iteration(context, FALSE)) {
      }
      // Give the name back and wait for the bus to confirm, so that a listing made after this
      // player is gone never shows it.
      GVariant* released = g_dbus_connection_call_sync(
          conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
          nullptr);
      if (released) g_variant_unref(released);
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    std::lock_guard lock(mu);
    for (auto* m : inbox) g_object_unref(m);
    inbox.clear();
    for (auto& [prop, entry] : cache) {
      if (entry.second) g_variant_unref(entry.second);
    }
    cache.clear();
    g_main_context_pop_thread_default(context);
  }
};

FakePlayer::FakePlayer(std::string bus_name, Options options) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(bus_name);
  impl_->options = std::move(options);
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  impl_->thread = std::thread([this] { impl_->run(); });
  std::unique_lock lock(impl_->mu);
  impl_->ready_cv.wait(lock, [&] { return impl_->ready; });
  if (!impl_->failure.empty()) {
    std::string f = impl_->failure;
    lock.unlock();
    impl_->thread.join();
    throw std::runtime_error("fake player " + impl_->name + ": " + f);
  }
}

FakePlayer::~FakePlayer() {
  // Quit goes through the context because a direct g_main_loop_quit before g_main_loop_run had
  // begun would be lost, and the join would wait forever.
  g_main_context_invoke(
      impl_->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

const std::string& FakePlayer::name() const { return impl_->name; }

// Takes effect on the next Get; no change signal is sent.
void FakePlayer::set(const std::string& property, const std::string& gvariant_text) {
  std::lock_guard lock(impl_->mu);
  impl_->options.properties[property] = gvariant_text;
}

void FakePlayer::unset(const std::string& property) {
  std::lock_guard lock(impl_->mu);
  impl_->options.properties.erase(property);
}

std::vector<std::string> FakePlayer::calls() const {
  std::lock_guard lock(impl_->mu);
  return impl_->calls;
}

int FakePlayer::property_reads() const {
  std::lock_guard lock(impl_->mu);
  return impl_->reads;
}

}  // namespace cv::test
