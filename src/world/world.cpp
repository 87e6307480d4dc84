#include "world/world.hpp"

#include "platform/error.hpp"

namespace cv::world {

Json host_world(const std::string&, const std::string&, const std::string&, uint16_t) {
  throw Error("not ready");
}

void stop_hosting_world() {}

std::optional<HostedWorld> hosted_world_state() { return std::nullopt; }

OfflineGuests& offline_guests() {
  static OfflineGuests* guests = new OfflineGuests();
  return *guests;
}

uint16_t join_world(const std::string&) { throw Error("not ready"); }

Json warp_party() { throw Error("not ready"); }

void register_commands(CommandRegistry&) {}
void register_modes() {}
void register_services() {}

}  // namespace cv::world
