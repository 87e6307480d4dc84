#pragma once
// Tesmara, the mod assistant: one chat turn through the maker's web service, whose picks are
// looked up on Modrinth, and the chosen mods built into a new instance or added to one.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/services.hpp"
#include "instances/instance.hpp"

namespace cv::optimizer {

// One chat message as the page sends it.
struct Msg {
  std::string role;
  std::string content;
};

// One suggested mod: a Modrinth search hit and the reason it was picked.
struct ModbotMod {
  std::string id;
  std::string slug;
  std::string title;
  std::string description;
  std::string iconUrl;
  uint64_t downloads = 0;
  std::string reason;
};

struct ModbotReply {
  std::string reply;
  bool limited = false;  // the service answered without its language model
  std::vector<ModbotMod> mods;
};

// The messages of a request: an array of objects with text "role" and "content" (other keys
// skipped). Throws cv::Error with the reader's reason ("missing field `role`", ...).
std::vector<Msg> msgs_from_json(const Json& value);
// The rule on keys given twice in the messages' text (ParseOptions::duplicate_error_if, depth 1 the
// array): a message's "role" or "content" given twice is refused; its other keys are skipped.
bool msgs_refuse_repeated_key(int depth, std::string_view key);

// The request body sent to the service (keys in ascending order).
std::string modbot_request_body(const std::string& mc, const std::string& loader,
                                const std::vector<Msg>& messages);

// Sends the conversation to the service (without any sign-in) and turns each pick into the first
// Modrinth hit not used yet. The reply is only data: picks are search texts, nothing more. A
// status outside 2xx throws "Tesmara proxy HTTP {status}"; a failed search drops only its pick.
ModbotReply modbot_chat(const std::string& mc, const std::string& loader, const std::vector<Msg>& messages);

// A new instance ("Tesmara {mc}" when `name` is blank; loader fabric when empty) with the slugs
// installed into it; install failures are not reported. instances-changed is emitted whether or
// not the instance could be made.
instances::Instance modbot_build(const std::string& mc, const std::string& loader, const std::string& name,
                                 const std::vector<std::string>& slugs);

// Installs the slugs ("a|b" alternatives allowed) into the instance; never throws.
InstallResult modbot_add(const std::string& instance, const std::vector<std::string>& slugs);

// {"reply", "limited", "mods": [{"id", "slug", "title", "description", "iconUrl", "downloads", "reason"}]}
OrderedJson modbot_reply_to_json(const ModbotReply& reply);

}  // namespace cv::optimizer
