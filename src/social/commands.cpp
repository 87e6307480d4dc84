#include "social/commands.hpp"

#include <fcntl.h>

#include <chrono>
#include <ostream>

#include "core/commands.hpp"
#include "core/modes.hpp"
#include "core/print.hpp"
#include "core/runtime.hpp"
#include "core/services.hpp"
#include "core/user_paths.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "social/api.hpp"
#include "social/presence.hpp"
#include "social/signin.hpp"
#include "social/state.hpp"
#include "social/uploads.hpp"

namespace cv::social {
namespace {

OrderedJson get_cmd(const Args& a, const CommandContext&) {
  return to_ordered(social_request("GET", a.text("path")));
}

OrderedJson post_cmd(const Args& a, const CommandContext&) {
  const std::string path = a.text("path");
  return to_ordered(social_request("POST", path, a.value("body")));
}

OrderedJson put_cmd(const Args& a, const CommandContext&) {
  const std::string path = a.text("path");
  Json reply = social_request("PUT", path, a.value("body"));
  // A new profile may wear another cape: the in-game mod reads the capes again.
  if (path == "/me") drop_social_cache("/capes");
  return to_ordered(reply);
}

// A sign-in reply as the page gets it: the session token stays on this side, every call made with
// it goes through the commands.
OrderedJson for_page(Json reply) {
  if (reply.is_object()) reply.erase("token");
  return to_ordered(reply);
}

OrderedJson login_cmd(const Args&, const CommandContext&) { return for_page(social_sign_in()); }

OrderedJson login_password_cmd(const Args& a, const CommandContext&) {
  const std::string password = a.text("password");
  return for_page(social_login_password(password, a.boolean("register")));
}

OrderedJson logout_cmd(const Args&, const CommandContext&) {
  social_logout();
  return nullptr;
}

OrderedJson status_cmd(const Args&, const CommandContext&) { return social_status(); }

// The page sends clips of the library, or a file the user picked to send; any other path it names
// (the accounts file, the session store, a hard link to one in the clips folder) never leaves the
// machine. The file checked is the file read: a clip is judged on its open descriptor.
OrderedJson upload_cmd(const Args& a, const CommandContext&) {
  const std::string path = a.text("path");
  Fd file;
  if (is_user_path(PickPurpose::Upload, path)) {
    file = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) throw os_error(errno);
  } else {
    file = services().clips.open_library_clip(path);
  }
  if (file.get() < 0) {
    const std::string shown = text::to_valid_utf8(path);
    throw Error(
        tr(fmt::format("Poslat jde jen klip ze složky s klipy nebo soubor, který jsi vybral k odeslání: {}",
                       shown),
           fmt::format("Only a clip from the clips folder or a file you picked to send can be sent: {}",
                       shown)));
  }
  return to_ordered(upload_to_social(std::move(file), path));
}

OrderedJson open_clip_cmd(const Args& a, const CommandContext&) {
  open_shared_clip(a.text("url"));
  return nullptr;
}

std::string result_of(const char* path) {
  try {
    return print::result(social_request("GET", path));
  } catch (const Error& e) {
    return print::result(e);
  } catch (...) {
    return print::result(current_error());
  }
}

std::string social_test(const ModeArgs&, std::ostream& out) {
  const Json reply = social_sign_in();  // a failure is the frame's "login failed: {}"
  auto member = [&](const char* key) -> std::optional<Json> {
    if (reply.is_object() && reply.contains(key)) return reply[key];
    return std::nullopt;
  };
  out << "login ok: " << print::json_text(member("name")) << ' ' << print::json_text(member("uuid")) << '\n';
  out << "me: " << result_of("/me") << '\n';
  out << "friends: " << result_of("/friends") << '\n';
  out.flush();
  // The presence connection gets its moment before the mode ends.
  sleep_for(std::chrono::seconds(3));
  return {};
}

}  // namespace

void register_commands(CommandRegistry& r) {
  r.add("social_get", RunsOn::Task, get_cmd);
  r.add("social_post", RunsOn::Task, post_cmd);
  r.add("social_put", RunsOn::Task, put_cmd);
  r.add("social_login", RunsOn::Task, login_cmd);
  r.add("social_login_password", RunsOn::Task, login_password_cmd);
  r.add("social_logout", RunsOn::Main, logout_cmd);
  r.add("social_status", RunsOn::Main, status_cmd);
  r.add("social_upload", RunsOn::Task, upload_cmd);
  r.add("social_open_clip", RunsOn::Task, open_clip_cmd);
  register_presence_commands(r);
}

void register_services() {
  update_services([](Services& s) {
    s.social.signed_in_uuid = [] { return social_signed_in_uuid(); };
    s.social.sign_in_at_startup = [] { social_sign_in_at_startup(); };
    s.social.sign_in = [] { social_sign_in(); };
    s.social.clear_session = [] { clear_social_session(); };
    s.social.emit_event = [](const OrderedJson& event) { emit_social_event(to_sorted(event)); };
    s.social.upload_skin = [](const std::string& account_id) {
      try {
        mirror_skin_of(account_id);
      } catch (...) {
        // The mirror is a courtesy to friends; a skin change never fails because of it.
      }
    };
    s.social.set_presence = [](const Json& presence) { set_presence(presence); };
  });
}

void register_modes() { register_hidden_mode("--social-test", social_test); }

}  // namespace cv::social
