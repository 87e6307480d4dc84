#include "servers/commands.hpp"

#include "core/commands.hpp"
#include "servers/ping.hpp"
#include "servers/server_list.hpp"

namespace cv::servers {
namespace {

OrderedJson list_cmd(const Args&, const CommandContext&) {
  OrderedJson out = OrderedJson::array();
  for (const auto& s : load_servers()) out.push_back(server_to_json(s));
  return out;
}

OrderedJson save_cmd(const Args& a, const CommandContext&) {
  Server server;
  try {
    server = server_from_json(a.record("server", server_refuse_repeated_key));
  } catch (const Error& e) {
    throw ArgError("server", a.command(), e.text());
  }
  return server_to_json(save_server(std::move(server)));
}

OrderedJson remove_cmd(const Args& a, const CommandContext&) {
  remove_server(a.text("id"));
  return nullptr;
}

OrderedJson ping_cmd(const Args& a, const CommandContext&) { return ping_server(a.text("address")); }

}  // namespace

void register_commands(CommandRegistry& r) {
  // The list's commands are one read and one write each, run in turn on the dispatching thread.
  r.add("list_servers", RunsOn::Main, list_cmd);
  r.add("save_server", RunsOn::Main, save_cmd);
  r.add("remove_server", RunsOn::Main, remove_cmd);
  // Each ping is a task of its own, so a silent server holds no other.
  r.add("ping_server", RunsOn::Task, ping_cmd);
}

}  // namespace cv::servers
