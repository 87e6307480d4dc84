#pragma once
// The hidden "--selftest" mode: one check of the whole road without a window. It prepares a test
// instance, makes sure an account exists, launches the game and watches its log for a milestone,
// then prints "SELFTEST OK" or "SELFTEST FAILED" and tidies up.
#include <optional>
#include <ostream>
#include <string>

namespace cv::launch {

// Prints its lines on `out`; throws when the test instance, the account or the launch fail.
std::string run_selftest(const std::string& version, const std::string& loader,
                         const std::optional<std::string>& pack, std::ostream& out);
void register_selftest_mode();

}  // namespace cv::launch
