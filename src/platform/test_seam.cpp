/*
 * Each environment variable is looked up once, on first use, and the result kept for the process.
 * Steps live in one map shared by the process: test_step runs a step under the shared lock, and
 * set_test_step changes the map under the exclusive one.
 */
#include "platform/test_seam.hpp"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace cv {

void test_pause_point(std::string_view name) {
#if CV_TEST_SEAMS
  static const char* const wanted = std::getenv("CV_TEST_PAUSE_AT");
  if (!wanted || name != wanted) return;
  // Built whole so that one unbuffered write carries the line.
  const std::string line = "paused at " + std::string(name) + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  static const char* const resume = std::getenv("CV_TEST_RESUME");
  if (!resume || !*resume) {
    for (;;) ::pause();
  }
  while (::access(resume, F_OK) != 0) ::usleep(10000);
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

#if CV_TEST_SEAMS
namespace {

// Held shared while a step runs, so that replacing one waits for its calls in flight.
struct Steps {
  std::shared_mutex mutex;
  // The transparent comparator lets find take a string_view without building a string.
  std::map<std::string, TestStep, std::less<>> by_name;
};
Steps& steps() {
  static Steps* s = new Steps;  // steps may run in tasks still going while the process exits
  return *s;
}

}  // namespace
#endif

bool set_test_step(std::string_view name, TestStep step) {
#if CV_TEST_SEAMS
  Steps& s = steps();
  const std::unique_lock lock(s.mutex);
  if (step) {
    s.by_name.insert_or_assign(std::string(name), std::move(step));
  } else if (auto it = s.by_name.find(name); it != s.by_name.end()) {
    s.by_name.erase(it);
  }
  return true;
#else
  (void)name;
  (void)step;
  return false;
#endif
}

void test_step(std::string_view name, std::string_view detail) {
#if CV_TEST_SEAMS
  Steps& s = steps();
  // Threads may run steps side by side, but a step must not call set_test_step, which would wait
  // for the lock its own thread holds.
  const std::shared_lock lock(s.mutex);
  if (auto it = s.by_name.find(name); it != s.by_name.end()) it->second(detail);
#else
  (void)name;
  (void)detail;
#endif
}

}  // namespace cv
