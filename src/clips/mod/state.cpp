/*
 * Holds the process-wide clips state behind one mutex, and the blocking queue for thumbnail jobs.
 * Callers get a shared pointer, so the state outlives a later replacement while they use it;
 * before installation it is null, which require_clips_state turns into a PlainError.
 */
#include "clips/mod/state.hpp"

#include <unistd.h>

#include <utility>

#include "platform/error.hpp"

namespace cv::clips {

void ThumbQueue::push(ThumbJob job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

std::optional<ThumbJob> ThumbQueue::pop() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
  // Closing does not drop queued jobs: with two left, two pops still return them and the third
  // returns nullopt.
  if (jobs_.empty()) return std::nullopt;
  ThumbJob job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

void ThumbQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

// The recorder shares the settings object, so `settings` must be declared before `recorder` in the
// class.
ClipsState::ClipsState(ClipsSettings s)
    : settings(std::make_shared<SharedSettings>(std::move(s))),
      recorder(std::make_shared<Recorder>(settings)) {}

namespace {
std::mutex g_mu;
std::shared_ptr<ClipsState> g_state;
}  // namespace

std::shared_ptr<ClipsState> clips_state() {
  std::lock_guard lock(g_mu);
  return g_state;
}

void install_clips_state(std::shared_ptr<ClipsState> state) {
  std::lock_guard lock(g_mu);
  g_state = std::move(state);
}

std::shared_ptr<ClipsState> require_clips_state() {
  if (auto s = clips_state()) return s;
  throw PlainError("state not managed: the clip recorder is not set up");
}

}  // namespace cv::clips
