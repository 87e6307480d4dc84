#include "lib/core_commands.hpp"

namespace cv {

void register_core_commands(CommandRegistry& /*registry*/) {}

}  // namespace cv
