/*
 * Connects the account, Microsoft sign-in and skin commands to the functions that do the work,
 * unpacking their arguments and answering null where there is nothing to report. Plain store edits
 * run on Main, while sign-in requests and skin work run as tasks. The three commands that can
 * change the active account share a wrapper that hands the social session over afterwards.
 */
#include "auth/commands.hpp"

#include "auth/account.hpp"
#include "auth/ms_login.hpp"
#include "auth/skins.hpp"
#include "instances/instance.hpp"

namespace cv::auth {

namespace {

// Runs a store change and hands the social session over when the active account changed.
template <class F>
void changing_active(F&& change) {
  // Compares ids instead of trusting the kind of command: removing an account that is not active,
  // or choosing the one already active, leaves the id equal and the social session alone. If the
  // change throws, the hand-over is skipped and the error reaches the caller.
  const std::string before = load_accounts().active;
  change();
  if (load_accounts().active != before) after_account_change();
}

}  // namespace

void register_commands(CommandRegistry& registry) {
  registry.add("list_accounts", RunsOn::Main, [](const Args&, const CommandContext&) -> OrderedJson {
    OrderedJson out = OrderedJson::array();
    for (auto& s : list_account_summaries()) out.push_back(std::move(s));
    return out;
  });
  registry.add("add_offline_account", RunsOn::Main, [](const Args& a, const CommandContext&) -> OrderedJson {
    const std::string name = a.text("name");
    changing_active([&] { make_offline_account(name); });
    return nullptr;
  });
  registry.add("set_active_account", RunsOn::Main, [](const Args& a, const CommandContext&) -> OrderedJson {
    const std::string id = a.text("id");
    changing_active([&] { set_active_account_id(id); });
    return nullptr;
  });
  registry.add("remove_account", RunsOn::Main, [](const Args& a, const CommandContext&) -> OrderedJson {
    const std::string id = a.text("id");
    changing_active([&] { remove_account_entry(id); });
    return nullptr;
  });

  registry.add("ms_login_start", RunsOn::Task,
               [](const Args&, const CommandContext&) -> OrderedJson { return to_json(ms_login_start()); });
  // Must stay a task, since the poll sleeps between requests for up to about fifteen minutes. It
  // is not wrapped in changing_active because ms_login_poll hands the session over itself.
  registry.add("ms_login_poll", RunsOn::Task, [](const Args& a, const CommandContext&) -> OrderedJson {
    const std::string device_code = a.text("deviceCode");
    const uint64_t interval = a.u64("interval");
    return ms_login_poll(device_code, interval);
  });
  // Only sets a flag, so it returns at once and can run on Main while the poll is still waiting in
  // its task.
  registry.add("ms_login_cancel", RunsOn::Main, [](const Args&, const CommandContext&) -> OrderedJson {
    ms_login_cancel();
    return nullptr;
  });

  registry.add("get_capes", RunsOn::Task,
               [](const Args& a, const CommandContext&) -> OrderedJson { return get_capes(a.text("id")); });
  registry.add("set_cape", RunsOn::Task, [](const Args& a, const CommandContext&) -> OrderedJson {
    const std::string id = a.text("id");
    const auto cape = a.opt_text("cape");
    set_cape(id, cape);
    return nullptr;
  });
  registry.add("upload_skin", RunsOn::Task, [](const Args& a, const CommandContext&) -> OrderedJson {
    const std::string id = a.text("id");
    const std::string path = a.text("path");
    const std::string variant = a.text("variant");
    // The page names the file; only one the user handed over (or the data folder's) is read.
    instances::check_user_file(path, PickPurpose::Skin);
    apply_skin(id, read_skin_file(path), variant);
    return nullptr;
  });
  registry.add("skin_from_player", RunsOn::Task, [](const Args& a, const CommandContext&) -> OrderedJson {
    const std::string id = a.text("id");
    const std::string name = a.text("name");
    // The lookup comes first, so a failure there leaves the account's skin as it was. The variant
    // comes from the found skin, not from the page.
    const PlayerSkin skin = lookup_player_skin(name);
    apply_skin(id, skin.png, skin.variant);
    return nullptr;
  });
  registry.add("reset_skin", RunsOn::Task, [](const Args& a, const CommandContext&) -> OrderedJson {
    reset_skin(a.text("id"));
    return nullptr;
  });
}

}  // namespace cv::auth
