#pragma once
// Named points where a test can hold the process, to end it there as a user or the system would
// (closing the window, SIGTERM) and look at what the next start makes of it, and named switches
// that send the process down a path this machine would not take by itself.
//
// Only builds configured with CV_TEST_SEAM (the test command's) honour them: with
// CV_TEST_PAUSE_AT=<name> in the environment, the thread reaching the point <name> writes
// "paused at <name>" as a line of its own to standard error and then waits until the process ends,
// or, with CV_TEST_RESUME=<file> as well, until that file exists (so a test can let the held job
// end); with CV_TEST_SWITCH=<name>, test_switch(<name>) is true. Elsewhere, and in every other
// build, a point does nothing and a switch is off: such a build reads none of these variables, so
// nothing from outside can turn the seam on. Its calls stay, each an empty function, and with them
// the names of the points, switches and steps, as text at the places that name them.
//
// Steps are the in-process kind: a test of such a build puts a function at a named step, and the
// thread reaching test_step(<name>, detail) runs it there (what another program does meanwhile, or
// a throw standing for the process ending at that point). In every other build no step is kept.
#include <functional>
#include <string_view>

namespace cv {

void test_pause_point(std::string_view name);
bool test_switch(std::string_view name);

using TestStep = std::function<void(std::string_view detail)>;
// Puts `step` at the step `name` (nothing: takes it away), waiting for a call of the one it
// replaces to end. False in a build without the seam, where nothing is kept.
bool set_test_step(std::string_view name, TestStep step);
void test_step(std::string_view name, std::string_view detail = {});

}  // namespace cv
