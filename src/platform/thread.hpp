#pragma once
// Long-lived threads made through a starter that the code starting them takes as an argument, so
// that a test can refuse the thread.
#include <functional>
#include <string>
#include <thread>

namespace cv {

// Makes a thread that runs `body`; throws std::system_error when the system gives none, as
// std::thread does.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// std::thread itself.
std::thread plain_thread(std::function<void()> body);

// `start(body)`; a thread that cannot be made is thrown as cv::Error `what` over the system's
// error ("{what}: Resource temporarily unavailable (os error 11)").
std::thread start_thread(const ThreadStarter& start, const std::string& what, std::function<void()> body);

}  // namespace cv
