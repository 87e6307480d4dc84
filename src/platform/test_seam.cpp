#include "platform/test_seam.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace cv {

void test_pause_point(std::string_view name) {
#if CV_TEST_SEAMS
  static const char* const wanted = std::getenv("CV_TEST_PAUSE_AT");
  if (!wanted || name != wanted) return;
  const std::string line = "paused at " + std::string(name) + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  for (;;) ::pause();
#else
  (void)name;
#endif
}

bool test_switch(std::string_view name) {
#if CV_TEST_SEAMS
  static const char* const wanted = std::getenv("CV_TEST_SWITCH");
  return wanted && name == wanted;
#else
  (void)name;
  return false;
#endif
}

}  // namespace cv
