#include "lib/modes.hpp"

namespace cv {

std::optional<int> run_hidden_mode(const std::vector<std::string>& /*args*/) { return std::nullopt; }

}  // namespace cv
